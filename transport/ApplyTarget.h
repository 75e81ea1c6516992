// Which channel the operator's sends go through, and where they go.
#pragma once

#include <cstdint>
#include <string>

class TNMUDP;

// Item 0 of the terminal-type group selects the GPRS channel, any other value the Ethernet one.
TNMUDP &SelectedChannel(int itemIndex, TNMUDP &nmudp1, TNMUDP &nmudp2);

// The selected channel takes hostText unchanged as its RemoteHost and portText through
// StrToIntDef as its RemotePort, with 1024 (GPRS) or 8024 (Ethernet) when it holds no integer.
void ApplyTarget(int itemIndex, const std::string &hostText, const std::string &portText,
                 TNMUDP &nmudp1, TNMUDP &nmudp2);
