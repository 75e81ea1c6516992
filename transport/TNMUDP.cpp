#include "TNMUDP.h"

#include "AnswerQueue.h"
#include "AnswerRoute.h"
#include "SystemReason.h"
#include "UdpBatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The socket's receive queue; the system caps it at its own maximum.
constexpr int ReceiveBufferBytes = 4 << 20;

net::UdpSocket NewSocket()
{
    try {
        return net::UdpSocket(net::UdpSocket::Waiting::NonBlocking);
    } catch (const std::system_error &error) {
        throw UDPSockError("Unknown Error No. " + std::to_string(error.code().value()));
    }
}

} // namespace

TNMUDP::TNMUDP(int localPort, int remotePort, const std::string &remoteHost, AnswerRoute *route,
               QObject *parent)
    : QObject(parent)
    , RemoteHost(remoteHost)
    , RemotePort(remotePort)
    , LocalPort(localPort)
    , m_socket(NewSocket())
    , m_route(route)
{
    // Room for bursts: a terminal bench may deliver thousands of datagrams in one display frame.
    m_socket.SetOption(SOL_SOCKET, SO_RCVBUF, ReceiveBufferBytes);

    if (localPort < 0 || localPort > 0xFFFF) {
        m_bindError = SystemReason(EINVAL);
        return;
    }
    if (m_socket.Bind({net::AnyAddress, static_cast<std::uint16_t>(localPort)}) != 0) {
        // Nothing addressed to LocalPort can reach this socket. It still sends.
        m_bindError = SystemReason(errno);
        return;
    }
    // For a LocalPort of 0 the system has just chosen the port; asking it serves both cases.
    m_boundPort = m_socket.Local().port;
}

TNMUDP::~TNMUDP() = default;

std::optional<std::uint32_t> TNMUDP::resolve()
{
    return m_lookup.Find(RemoteHost, Resolve, [this](bool waiting) { Q_EMIT LookupWait(waiting); });
}

void TNMUDP::prepare(const std::uint8_t *buffer, int bound, int length, Outgoing &out)
{
    std::vector<std::uint8_t> &copy = out.bytes;
    copy.clear();
    if (buffer != nullptr && bound >= 0)
        copy.assign(buffer, buffer + bound + 1);

    if (length == 0) {
        bool handled = false;
        Q_EMIT BufferInvalid(handled, copy, length);
        if (!handled || length == 0)
            throw Exception("Invalid buffer");
    }

    std::optional<std::uint32_t> address = resolve();
    if (!address) {
        bool handled = false;
        Q_EMIT InvalidHost(handled);
        if (handled)
            address = resolve();
        if (!address)
            throw UDPSockError("Host Lookup Canceled");
    }
    if (*address == htonl(INADDR_ANY))
        throw UDPSockError("Null Remote Address");

    out.fd = m_socket.Fd();
    out.address = *address;
    out.port = static_cast<std::uint16_t>(RemotePort & 0xFFFF);
    // Never more than the copy holds, whatever length the caller or the handler gave.
    out.size = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(copy.size())));
}

void TNMUDP::SendDatagram(const std::uint8_t *buffer, int bound, int length)
{
    // Answers given before this datagram leave before it.
    if (m_route != nullptr)
        m_route->SendQueuedAnswers();

    Outgoing out;
    prepare(buffer, bound, length, out);
    send(out);
}

void TNMUDP::send(const Outgoing &out)
{
    const net::Endpoint to {ntohl(out.address), out.port};
    const auto deadline = std::chrono::steady_clock::now() + SendRoomWait;
    // Read right before the system takes it: a report of its fate comes back later.
    timespec at {};
    if (m_route != nullptr && m_route->Observer())
        at = WireTimeNow();
    while (m_socket.SendTo(out.bytes.data(), out.size, to) < 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        // A report the system had pending for an earlier datagram fails this send once.
        if (TakeReports() > 0)
            continue;
        if (!WaitForRoom(m_socket.Fd(), error, deadline)) {
            noteBoundPort();
            throw UDPSockError(SystemReason(error));
        }
    }
    sent(out, at);
}

void TNMUDP::SendAnswer(const std::uint8_t *buffer, int bound, int length)
{
    if (m_route == nullptr || !m_route->Handling()) {
        SendDatagram(buffer, bound, length);
        return;
    }
    Outgoing out;
    prepare(buffer, bound, length, out);
    m_route->Answer(*this, out.bytes.data(), out.size, ntohl(out.address), out.port);
}

void TNMUDP::SendAnswerTo(std::uint32_t address, std::uint16_t port,
                          const std::vector<std::uint8_t> &bytes)
{
    if (bytes.empty()) {
        SendAnswer(nullptr, -1, 0);
        return;
    }
    if (address == INADDR_ANY)
        throw UDPSockError("Null Remote Address");
    if (m_route != nullptr && m_route->Handling()) {
        m_route->Answer(*this, bytes.data(), bytes.size(), address, port);
        return;
    }
    // Answers given before this one leave before it.
    if (m_route != nullptr)
        m_route->SendQueuedAnswers();
    Outgoing out;
    out.fd = m_socket.Fd();
    out.bytes = bytes;
    out.size = bytes.size();
    out.address = htonl(address);
    out.port = port;
    send(out);
}

void TNMUDP::sent(const Outgoing &out, const timespec &at)
{
    noteBoundPort();
    if (m_route != nullptr && m_route->Observer()) {
        WireDatagram datagram;
        datagram.direction = WireDatagram::Sent;
        datagram.localAddress = ntohl(out.source);
        datagram.localPort = static_cast<std::uint16_t>(m_boundPort);
        datagram.remoteAddress = ntohl(out.address);
        datagram.remotePort = out.port;
        datagram.bytes = out.bytes.data();
        datagram.size = out.size;
        datagram.time = at;
        m_route->Observer()(datagram);
    }
    Q_EMIT DataSend(this);
}

void TNMUDP::noteBoundPort()
{
    // An unbound socket gets a port of the system's choosing at its first send.
    if (m_boundPort == 0)
        m_boundPort = m_socket.Local().port;
}

int TNMUDP::TakeReports()
{
    // Asked for only while someone records them.
    if (m_route == nullptr || !m_route->Observer())
        return 0;
    noteBoundPort();
    return ReadErrorQueue(m_socket.Fd(), static_cast<std::uint16_t>(m_boundPort),
                          m_route->Observer());
}
