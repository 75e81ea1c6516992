// Whether a received datagram came from one of the program's own channels.
//
// On one host a channel may well send to its own port or to the other channel's: the operator's
// typed datagram to 127.0.0.1, or an answer at a "Port terminala" that is a channel's own port.
// Answering such a datagram would send it back to the program itself, and a text report, which
// is answered unchanged, would circle for ever. So it is shown but never answered.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

// True for a dotted IPv4 address of this host: any address of 127.0.0.0/8, all of which is the
// loopback's, or an address of one of the host's interfaces. False for anything else, a text that
// is no dotted address included.
bool IsHostAddress(const std::string &dotted);

// The sender is one of the program's own channels when its source port is one that a channel's
// socket holds (ownPorts; 0 stands for a channel that holds none) and its source address belongs
// to this host. The address is looked at only when the port matches, so that the datagrams of a
// terminal cost no system call.
bool IsOwnSender(int sourcePort, const std::string &fromIP, std::initializer_list<int> ownPorts,
                 const std::function<bool(const std::string &)> &isHostAddress = IsHostAddress);
