#include "OwnSender.h"

#include <algorithm>
#include <cstdint>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

bool IsHostAddress(const std::string &dotted)
{
    in_addr address {};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        return false;
    if ((ntohl(address.s_addr) >> 24) == 127)
        return true;

    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    bool found = false;
    for (const ifaddrs *entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr
                    == address.s_addr;
    }
    ::freeifaddrs(interfaces);
    return found;
}

bool IsOwnSender(int sourcePort, const std::string &fromIP, std::initializer_list<int> ownPorts,
                 const std::function<bool(const std::string &)> &isHostAddress)
{
    if (sourcePort <= 0
        || std::find(ownPorts.begin(), ownPorts.end(), sourcePort) == ownPorts.end())
        return false;
    return isHostAddress && isHostAddress(fromIP);
}
