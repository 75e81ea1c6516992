/*
 * Keeps a list of this host's IPv4 addresses and rereads it with getifaddrs only after a netlink
 * socket has announced an address change, or when no list has been read yet. IsHostAddress keeps
 * one HostAddresses for the whole process, locks it behind a mutex, updates it and then asks it.
 * IsOwnSender checks the source port first and asks about the address only when the port matches.
 */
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

HostAddresses::HostAddresses()
{
    m_watch = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_watch < 0)
        return;
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    // Subscribes only to IPv4 address announcements. If the socket or bind fails, m_watch stays -1
    // and announced always reports a change, so every Update rereads the list.
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(m_watch, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(m_watch);
        m_watch = -1;
    }
}

HostAddresses::~HostAddresses()
{
    if (m_watch >= 0)
        ::close(m_watch);
}

bool HostAddresses::announced()
{
    if (m_watch < 0)
        return true;
    bool any = false;
    for (;;) {
        char message[8192];
        // Empties the queue without blocking; only the fact that something arrived counts, not
        // what it says.
        if (::recv(m_watch, message, sizeof message, MSG_DONTWAIT) >= 0) {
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
        // Any other errno, EAGAIN for an empty queue included, ends the drain.
        return any;
    }
}

void HostAddresses::Update()
{
    // Announcements first: a change made while the list is read is then taken next time.
    if (!announced() && m_read)
        return;
    m_read = false;
    m_addresses.clear();
    ifaddrs *interfaces = nullptr;
    // On failure m_read stays false, so the next Update tries again even without an announcement.
    if (::getifaddrs(&interfaces) != 0)
        return;
    for (const ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            m_addresses.push_back(
                reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
    }
    ::freeifaddrs(interfaces);
    m_read = true;
}

bool HostAddresses::Contains(const std::string &dotted) const
{
    in_addr address {};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        return false;
    if ((ntohl(address.s_addr) >> 24) == 127)
        return true;
    return std::find(m_addresses.begin(), m_addresses.end(), address.s_addr) != m_addresses.end();
}

bool IsHostAddress(const std::string &dotted)
{
    static std::mutex guard;
    static HostAddresses host;
    const std::lock_guard<std::mutex> lock(guard);
    host.Update();
    return host.Contains(dotted);
}

bool IsOwnSender(int sourcePort, const std::string &fromIP, std::initializer_list<int> ownPorts,
                 const std::function<bool(const std::string &)> &isHostAddress)
{
    // For example, with ownPorts {8024, 0}, a sender on port 5000 returns false without a system
    // call. A port of 0 or less never matches, so the 0 entry for a portless channel never
    // matches.
    if (sourcePort <= 0
        || std::find(ownPorts.begin(), ownPorts.end(), sourcePort) == ownPorts.end())
        return false;
    return isHostAddress && isHostAddress(fromIP);
}
