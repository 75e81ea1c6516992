// The source address this host gives a datagram to a destination: the one the route there names.
// Learned per destination by connecting a UDP socket of its own, which sends nothing: the system
// only picks the route, and with it the source address, which the socket then shows as its own.
// The socket is had once, when recording starts, so that running out of descriptors later costs
// no address. Plain C++ over the net library, used from one thread.
#pragma once

#include "UdpSocket.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class SourceAddress
{
public:
    // Kept per destination at most; more (answers to a flood from many addresses) start afresh.
    static constexpr std::size_t RememberedRoutes = 1024;

    // Gets the socket to ask with; false with error set when the system has none to give.
    bool Open(int &error);
    // The source address (host byte order) towards destination, or 0 when the system has no
    // route there now: asked again next time.
    std::uint32_t For(std::uint32_t destination);

private:
    std::unordered_map<std::uint32_t, std::uint32_t> m_sources;
    // The destination asked for last, which m_sources always holds: mostly the next one too
    // (answers to one terminal), found without a look-up.
    bool m_hasLast = false;
    std::uint32_t m_lastDestination = 0;
    std::uint32_t m_lastSource = 0;
    net::UdpSocket m_probe;
};
