#include "ApplyTarget.h"

#include "Conventions.h"
#include "TNMUDP.h"

namespace {

constexpr std::int32_t GprsDefaultPort = 1024;
constexpr std::int32_t EthernetDefaultPort = 8024;

} // namespace

TNMUDP &SelectedChannel(int itemIndex, TNMUDP &nmudp1, TNMUDP &nmudp2)
{
    return itemIndex == 0 ? nmudp1 : nmudp2;
}

void ApplyTarget(int itemIndex, const std::string &hostText, const std::string &portText,
                 TNMUDP &nmudp1, TNMUDP &nmudp2)
{
    TNMUDP &channel = SelectedChannel(itemIndex, nmudp1, nmudp2);
    channel.RemoteHost = hostText;
    channel.RemotePort
        = StrToIntDef(portText, itemIndex == 0 ? GprsDefaultPort : EthernetDefaultPort);
}
