#include "OwnSender.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

    // A terminal that sends from a channel's own port (Ethernet terminals send from 8024) brings
    // every datagram here, so the interfaces' addresses are kept and read again at most once a
    // second: an address that has just been added or removed counts as it was for that second.
    using Clock = std::chrono::steady_clock;
    static std::vector<in_addr_t> addresses;
    static Clock::time_point readAt;
    static bool read = false;
    const Clock::time_point now = Clock::now();
    if (!read || now - readAt >= std::chrono::seconds(1)) {
        ifaddrs *interfaces = nullptr;
        if (::getifaddrs(&interfaces) != 0)
            return false;
        addresses.clear();
        for (const ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
                addresses.push_back(
                    reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        }
        ::freeifaddrs(interfaces);
        readAt = now;
        read = true;
    }
    return std::find(addresses.begin(), addresses.end(), address.s_addr) != addresses.end();
}

bool IsOwnSender(int sourcePort, const std::string &fromIP, std::initializer_list<int> ownPorts,
                 const std::function<bool(const std::string &)> &isHostAddress)
{
    if (sourcePort <= 0
        || std::find(ownPorts.begin(), ownPorts.end(), sourcePort) == ownPorts.end())
        return false;
    return isHostAddress && isHostAddress(fromIP);
}
