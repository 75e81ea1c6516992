#include "OwnSender.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This host's IPv4 addresses, read from the system once and again only after the system has
// announced a change of them: a terminal that sends from a channel's own port (8024, as Ethernet
// terminals do) has every datagram looked at, and reading the interfaces costs a netlink dump.
//
// The announcements come on a netlink socket that is opened before the first reading, so that no
// change is missed; each look first takes whatever was announced, so the answer is never older
// than the last change. Without the socket every look reads the interfaces afresh.
class HostAddresses
{
public:
    HostAddresses()
    {
        m_watch = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (m_watch < 0)
            return;
        sockaddr_nl local {};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR;
        if (::bind(m_watch, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(m_watch);
            m_watch = -1;
        }
    }
    ~HostAddresses()
    {
        if (m_watch >= 0)
            ::close(m_watch);
    }
    HostAddresses(const HostAddresses &) = delete;
    HostAddresses &operator=(const HostAddresses &) = delete;

    bool Contains(in_addr_t address)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (changed() && !read())
            return false;
        return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
    }

private:
    // Takes every announcement waiting; true when the list must be read again.
    bool changed()
    {
        const bool announced = drain();
        return announced || !m_current;
    }

    bool drain()
    {
        if (m_watch < 0)
            return false;
        bool any = false;
        for (;;) {
            char message[8192];
            const ssize_t got = ::recv(m_watch, message, sizeof message, MSG_DONTWAIT);
            if (got >= 0) {
                any = true;
                continue;
            }
            if (errno == EINTR)
                continue;
            // ENOBUFS: more was announced than the socket held; read the list again all the same.
            if (errno == ENOBUFS) {
                any = true;
                continue;
            }
            return any;
        }
    }

    bool read()
    {
        m_current = false;
        ifaddrs *interfaces = nullptr;
        if (::getifaddrs(&interfaces) != 0)
            return false;
        m_addresses.clear();
        for (const ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
                m_addresses.push_back(
                    reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        }
        ::freeifaddrs(interfaces);
        m_current = m_watch >= 0;
        return true;
    }

    std::mutex m_mutex;
    int m_watch = -1;
    bool m_current = false; // m_addresses holds what the system has now
    std::vector<in_addr_t> m_addresses; // network byte order
};

} // namespace

bool IsHostAddress(const std::string &dotted)
{
    in_addr address {};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        return false;
    if ((ntohl(address.s_addr) >> 24) == 127)
        return true;
    static HostAddresses host;
    return host.Contains(address.s_addr);
}

bool IsOwnSender(int sourcePort, const std::string &fromIP, std::initializer_list<int> ownPorts,
                 const std::function<bool(const std::string &)> &isHostAddress)
{
    if (sourcePort <= 0
        || std::find(ownPorts.begin(), ownPorts.end(), sourcePort) == ownPorts.end())
        return false;
    return isHostAddress && isHostAddress(fromIP);
}
