/*
 * Wraps one IPv4 UDP socket and converts between Endpoint, which keeps address and port in host
 * byte order, and the system's sockaddr_in, which keeps them in network order. ParseEndpoint reads
 * the "a.b.c.d:port" text form, and ToString with AddressText writes it. The constructor creates
 * and binds the descriptor and closes it again if bind fails; the destructor closes it, and
 * SendTo, Receive and Local all use that one descriptor in between. System failures become
 * std::runtime_error with the strerror text, while a receive that runs out of time returns false.
 */
#include "Socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// Joins what and the system's text for error as "what: reason"; the caller passes the errno it
// saw, so the message names that failure.
std::runtime_error SystemError(const std::string &what, int error)
{
    return std::runtime_error(what + ": " + std::strerror(error));
}

sockaddr_in ToSockaddr(const Endpoint &endpoint)
{
    // Zeroing first leaves sin_zero cleared; htonl and htons turn the host-order Endpoint fields
    // into network order, and FromSockaddr turns them back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Endpoint FromSockaddr(const sockaddr_in &address)
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

} // namespace

bool ParseEndpoint(const std::string &text, Endpoint &endpoint)
{
    // rfind takes the last colon, so the port is whatever follows it; text with no colon is
    // refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    in_addr address {};
    // inet_pton with AF_INET accepts only the dotted IPv4 form, so a host name fails here.
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) != 1)
        return false;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
        return false;
    const unsigned long value = std::stoul(port);
    if (value > 65535)
        return false;
    endpoint = {ntohl(address.s_addr), static_cast<std::uint16_t>(value)};
    return true;
}

std::string AddressText(std::uint32_t address)
{
    char text[16];
    // The octets are taken from high to low, so 0x7F000001 prints as 127.0.0.1.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

std::string ToString(const Endpoint &endpoint)
{
    return AddressText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

// SOCK_CLOEXEC keeps the descriptor out of any program started by exec.
UdpSocket::UdpSocket(const Endpoint &bindTo)
    : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (m_fd < 0)
        throw SystemError("cannot create a UDP socket", errno);
    const sockaddr_in address = ToSockaddr(bindTo);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // errno is saved before close, which could overwrite it.
        const int error = errno;
        ::close(m_fd);
        throw SystemError("cannot bind " + ToString(bindTo), error);
    }
}

UdpSocket::~UdpSocket()
{
    ::close(m_fd);
}

Endpoint UdpSocket::Local() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
    return FromSockaddr(address);
}

void UdpSocket::SendTo(const std::vector<std::uint8_t> &datagram, const Endpoint &to)
{
    const sockaddr_in address = ToSockaddr(to);
    const ssize_t sent = ::sendto(m_fd, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (sent < 0)
        throw SystemError("cannot send to " + ToString(to), errno);
}

bool UdpSocket::Receive(std::vector<std::uint8_t> &datagram, Endpoint &from,
                        std::chrono::milliseconds timeout)
{
    // One deadline covers the whole call, so going round again after EINTR or a refused receive
    // does not lengthen the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready {m_fd, POLLIN, 0};
        // Once no time is left, poll is asked not to block, so it returns at once and a datagram
        // already waiting is still taken.
        const int polled = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            throw SystemError("cannot wait for a datagram", errno);
        if (polled == 0)
            return false;
        // recvfrom cuts a longer datagram to MaxDatagram bytes, and count is then that cut length.
        std::uint8_t buffer[MaxDatagram];
        sockaddr_in address {};
        socklen_t length = sizeof address;
        const ssize_t count = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr *>(&address), &length);
        // An ICMP "port unreachable" from an earlier send shows up as a failed receive; it is
        // no datagram, so keep waiting.
        if (count < 0 && (errno == EINTR || errno == ECONNREFUSED || errno == EAGAIN))
            continue;
        if (count < 0)
            throw SystemError("cannot receive", errno);
        datagram.assign(buffer, buffer + count);
        from = FromSockaddr(address);
        return true;
    }
}

} // namespace sim
