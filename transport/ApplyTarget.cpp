/*
 * Maps the terminal-type item to GPRS or Ethernet and to that type's channel, then points that
 * channel at the operator's host and port, with the type's own port as the fallback.
 */
#include "ApplyTarget.h"

#include "Conventions.h"
#include "TNMUDP.h"

TerminalType SelectedType(int itemIndex)
{
    return itemIndex == 0 ? TerminalType::GPRS : TerminalType::Ethernet;
}

TNMUDP &SelectedChannel(int itemIndex, TNMUDP &nmudp1, TNMUDP &nmudp2)
{
    // GPRS uses nmudp1; every other item, including -1 for no selection, uses nmudp2.
    return SelectedType(itemIndex) == TerminalType::GPRS ? nmudp1 : nmudp2;
}

void ApplyTarget(int itemIndex, const std::string &hostText, const std::string &portText,
                 TNMUDP &nmudp1, TNMUDP &nmudp2)
{
    TNMUDP &channel = SelectedChannel(itemIndex, nmudp1, nmudp2);
    channel.RemoteHost = hostText;
    channel.RemotePort = StrToIntDef(portText, PortOf(SelectedType(itemIndex)));
}
