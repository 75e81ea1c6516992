// One datagram as it passed a channel's socket, whole, for an observer such as the recorder; or
// the ICMP error that the system reported for one the program sent. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Addresses and ports in host byte order.
struct WireDatagram
{
    enum Direction {
        Received,
        Sent,
        // An ICMP error about a datagram the channel sent: remoteAddress and remotePort are that
        // datagram's destination, bytes as much of it as the system returned.
        Unreachable,
    };
    Direction direction = Received;
    // Received: the address the datagram was sent to (0 when the system did not say). Sent and
    // Unreachable: 0, for the system picks the source address by its routes.
    std::uint32_t localAddress = 0;
    // The channel's port on the wire.
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddress = 0;
    std::uint16_t remotePort = 0;
    const std::uint8_t *bytes = nullptr;
    std::size_t size = 0;
    // Received and Unreachable: when the system took it in (its own receive time). Sent: when
    // it was handed to the system to send, read right before, so that a report of its fate never
    // seems to come before it. Zero when the observer is to take the time itself.
    timespec time {};
    // Unreachable: the ICMP message's type and code, and the address that reported it (0 when
    // the system named none).
    std::uint8_t icmpType = 0;
    std::uint8_t icmpCode = 0;
    std::uint32_t reporter = 0;
};

// The time now as the system stamps the datagrams it receives (CLOCK_REALTIME): the one clock of
// arrival times, the merge's settled times and the records' times.
inline timespec WireTimeNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// a before b.
inline bool Earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
