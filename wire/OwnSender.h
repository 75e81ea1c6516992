// Whether a received datagram came from one of the program's own channels.
//
// On one host a channel may well send to its own port or to the other channel's: the operator's
// typed datagram to 127.0.0.1, or an answer at a "Port terminala" that is a channel's own port.
// Answering such a datagram would send it back to the program itself, and a text report, which
// is answered unchanged, would circle for ever. So it is shown but never answered.
//
// A datagram that this host sends to one of its own addresses takes that address as its source
// (the route to a local address names it as the source), or a loopback address for one sent to
// 127.0.0.0/8. A datagram from another host never carries one of this host's addresses as its
// source: the system drops such a datagram on arrival. So the datagram itself tells whether it
// came from this host, by the system's addresses as they are at that moment, and no list of the
// host's addresses is kept or read. Plain C++.
#pragma once

#include <cstdint>
#include <initializer_list>

// Whether a datagram from source to destination (host byte order; destination 0 when the system
// did not say) was sent by this host to itself.
bool SentByThisHost(std::uint32_t source, std::uint32_t destination);

// The sender is one of the program's own channels when its source port is one that a channel's
// socket holds (ownPorts; 0 stands for a channel that holds none) and this host sent it.
bool IsOwnSender(int sourcePort, std::uint32_t source, std::uint32_t destination,
                 std::initializer_list<int> ownPorts);
