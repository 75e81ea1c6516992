// Which channel the operator's sends go through, and where they go.
#pragma once

#include "Protocol.h"

#include <cstdint>
#include <string>

class TNMUDP;

// Item 0 of the terminal-type group selects GPRS and its channel, any other value Ethernet.
TerminalType SelectedType(int itemIndex);
TNMUDP &SelectedChannel(int itemIndex, TNMUDP &nmudp1, TNMUDP &nmudp2);

// The selected channel takes hostText unchanged as its RemoteHost and portText through
// StrToIntDef as its RemotePort, with the selected type's port when it holds no integer.
void ApplyTarget(int itemIndex, const std::string &hostText, const std::string &portText,
                 TNMUDP &nmudp1, TNMUDP &nmudp2);
