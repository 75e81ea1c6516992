// One IPv4 UDP socket, bound for the whole run: the terminal's own address and port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Endpoint
{
    std::uint32_t address = 0; // host byte order
    std::uint16_t port = 0;

    bool operator==(const Endpoint &other) const
    {
        return address == other.address && port == other.port;
    }
};

// "a.b.c.d:port"; false for anything else (host names are not looked up).
bool ParseEndpoint(const std::string &text, Endpoint &endpoint);
std::string ToString(const Endpoint &endpoint);
std::string AddressText(std::uint32_t address);

class UdpSocket
{
public:
    // The largest datagram taken whole; a longer one is cut to this size.
    static constexpr int MaxDatagram = 2048;

    // Throws std::runtime_error with the system's reason when the socket cannot be made or bound.
    explicit UdpSocket(const Endpoint &bindTo);
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    // The bound address and port (the port the system chose when 0 was asked for).
    Endpoint Local() const;

    // Throws std::runtime_error with the system's reason when the system refuses the datagram.
    void SendTo(const std::vector<std::uint8_t> &datagram, const Endpoint &to);

    // Waits at most timeout for one datagram; false when none came in time.
    bool Receive(std::vector<std::uint8_t> &datagram, Endpoint &from,
                 std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

} // namespace sim
