// Whether a received datagram came from one of the program's own channels.
//
// On one host a channel may well send to its own port or to the other channel's: the operator's
// typed datagram to 127.0.0.1, or an answer at a "Port terminala" that is a channel's own port.
// Answering such a datagram would send it back to the program itself, and a text report, which
// is answered unchanged, would circle for ever. So it is shown but never answered.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// This host's IPv4 addresses, as the system last announced them. Reading the interfaces costs a
// netlink dump, and a terminal that sends from a channel's own port (8024, as Ethernet terminals
// do) has every datagram looked at; so the list is read once and again only after the system has
// announced a change. The announcements come on a netlink socket opened before the first reading,
// so that none is missed. Without that socket every Update reads the list afresh.
class HostAddresses
{
public:
    HostAddresses();
    ~HostAddresses();
    HostAddresses(const HostAddresses &) = delete;
    HostAddresses &operator=(const HostAddresses &) = delete;

    // Takes the announcements made since the last call and reads the list again if there were
    // any. One system call when nothing changed.
    void Update();
    // True for a dotted IPv4 address of this host as of the last Update: any address of
    // 127.0.0.0/8, all of which is the loopback's, or an address of one of the host's interfaces.
    // False for anything else, a text that is no dotted address included. No system call.
    bool Contains(const std::string &dotted) const;

private:
    bool announced();

    int m_watch = -1;
    bool m_read = false; // m_addresses holds what the system had at the last Update
    std::vector<std::uint32_t> m_addresses; // network byte order
};

// HostAddresses brought up to date and asked, in one call.
bool IsHostAddress(const std::string &dotted);

// The sender is one of the program's own channels when its source port is one that a channel's
// socket holds (ownPorts; 0 stands for a channel that holds none) and its source address belongs
// to this host. The address is looked at only when the port matches, so that the datagrams of a
// terminal cost no system call.
bool IsOwnSender(int sourcePort, const std::string &fromIP, std::initializer_list<int> ownPorts,
                 const std::function<bool(const std::string &)> &isHostAddress = IsHostAddress);
