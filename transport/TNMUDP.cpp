#include "TNMUDP.h"

#include "SystemReason.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// At most this many datagrams are taken per activation, so that a flood on one channel cannot
// keep the operator's input and the other channel waiting; the rest wait for the next one.
constexpr int MaxDatagramsPerActivation = 64;

// The socket's receive queue; the system caps it at its own maximum.
constexpr int ReceiveBufferBytes = 4 << 20;

// How long a send waits in total for a send buffer that is only momentarily full.
constexpr std::chrono::milliseconds SendRoomWait {200};

std::string dottedAddress(const in_addr &address)
{
    const auto *octets = reinterpret_cast<const unsigned char *>(&address.s_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

// The address a datagram was sent to, from its IP_PKTINFO; 0 when it came without.
std::uint32_t destinationOf(msghdr &message)
{
    for (cmsghdr *item = CMSG_FIRSTHDR(&message); item != nullptr;
         item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
            in_pktinfo info {};
            std::memcpy(&info, CMSG_DATA(item), sizeof info);
            return ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
}

bool isMomentaryShortage(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

int socketPort(int fd)
{
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Tells the channel's listener that a lookup wait began, and that it ended on every way out.
class LookupWait
{
public:
    explicit LookupWait(const std::function<void(bool)> &listener)
        : m_listener(listener)
    {
        if (m_listener)
            m_listener(true);
    }
    ~LookupWait()
    {
        if (m_listener)
            m_listener(false);
    }
    LookupWait(const LookupWait &) = delete;
    LookupWait &operator=(const LookupWait &) = delete;

private:
    // A copy: a handler that runs during the wait may replace the channel's own.
    const std::function<void(bool)> m_listener;
};

} // namespace

TNMUDP::TNMUDP(int localPort, int remotePort, const std::string &remoteHost, QObject *parent)
    : QObject(parent)
    , RemoteHost(remoteHost)
    , RemotePort(remotePort)
    , LocalPort(localPort)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw UDPSockError("Unknown Error No. " + std::to_string(errno));

    // Room for bursts: a terminal bench may deliver thousands of datagrams in one display frame.
    const int receiveBuffer = ReceiveBufferBytes;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    // No SO_REUSEADDR: a port that another program holds must stay its own.
    if (localPort < 0 || localPort > 0xFFFF) {
        m_bindError = SystemReason(EINVAL);
        return;
    }
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(localPort));
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        // No notifier then: nothing addressed to LocalPort can reach this socket. It still sends.
        m_bindError = SystemReason(errno);
        return;
    }
    // For a LocalPort of 0 the system has just chosen the port; asking it serves both cases.
    m_boundPort = socketPort(m_fd);

    // A notifier rather than QUdpSocket: QUdpSocket does not announce new datagrams while a slot
    // of its readyRead runs a nested event loop, but a handler's modal box must still see them.
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TNMUDP::drainSocket);
}

TNMUDP::~TNMUDP()
{
    delete m_notifier;
    ::close(m_fd);
}

void TNMUDP::drainSocket()
{
    // Level-triggered: whatever stays queued here is taken by the next activation, which may
    // also come from a nested event loop inside a handler below.
    for (int taken = 0; taken < MaxDatagramsPerActivation; ++taken) {
        sockaddr_in from {};
        iovec into {m_buffer.data(), m_buffer.size()};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &into;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_TRUNC makes the result the datagram's real size, so an oversized one is noticed.
        const ssize_t received = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_TRUNC);
        bool failed = false;
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            failed = true;
            m_count = -1;
            m_fromPort = 0;
        } else {
            m_count = received > ReceiveBufferSize ? -1 : static_cast<int>(received);
            m_fromPort = ntohs(from.sin_port);
            if (m_observer) {
                WireDatagram datagram;
                datagram.direction = WireDatagram::Received;
                datagram.localAddress = destinationOf(message);
                datagram.localPort = static_cast<std::uint16_t>(m_boundPort);
                datagram.remoteAddress = ntohl(from.sin_addr.s_addr);
                datagram.remotePort = ntohs(from.sin_port);
                datagram.bytes = m_buffer.data();
                datagram.size = std::min(static_cast<std::size_t>(received), m_buffer.size());
                m_observer(datagram);
            }
        }

        if (OnDataReceived) {
            try {
                OnDataReceived(this, m_count, dottedAddress(from.sin_addr));
            } catch (const std::exception &error) {
                reportHandlerException(error);
            } catch (...) {
                reportHandlerException(Exception("Unknown exception"));
            }
        }

        // A receive error is reported once; going on could spin on it.
        if (failed)
            return;
    }
}

void TNMUDP::reportHandlerException(const std::exception &error)
{
    if (!OnHandlerException)
        return;
    try {
        OnHandlerException(error);
    } catch (...) {
        // Nothing may leave through the event loop, which cannot carry exceptions.
    }
}

std::optional<std::uint32_t> TNMUDP::SystemResolver(const std::string &name)
{
    // A name cannot hold a zero byte; the resolver would see only the part before it.
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<std::uint32_t> first;
    for (const addrinfo *entry = found; entry != nullptr && !first; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr)
            first = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
    }
    ::freeaddrinfo(found);
    return first;
}

bool TNMUDP::resolve(const std::string &host, std::uint32_t &address)
{
    // Only a text that the dotted-address parser takes whole is an address; anything else, a
    // leading blank included, is a name for the resolver, exactly as typed.
    in_addr dotted {};
    if (host.find('\0') == std::string::npos && ::inet_aton(host.c_str(), &dotted) != 0) {
        address = dotted.s_addr;
        return true;
    }
    if (!Resolve)
        return false;

    // The resolver blocks, so it runs on a worker thread while this thread goes on with the event
    // loop: datagrams are received meanwhile. The worker gets copies of the name and the
    // resolver, since a handler that runs during the wait may change the channel's own.
    const std::string name = host;
    const Resolver resolver = Resolve;
    std::optional<std::uint32_t> found;
    const LookupWait wait(OnLookupWait);
    QEventLoop loop;
    std::thread worker([&found, &loop, &name, &resolver] {
        try {
            found = resolver(name);
        } catch (...) {
            found.reset();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // exec returns early only when the application is quitting; the lookup is still waited for,
    // since the worker writes into this frame.
    worker.join();

    if (!found)
        return false;
    address = *found;
    return true;
}

void TNMUDP::SendDatagram(const std::uint8_t *buffer, int bound, int length)
{
    std::vector<std::uint8_t> copy;
    if (buffer != nullptr && bound >= 0)
        copy.assign(buffer, buffer + bound + 1);

    if (length == 0) {
        bool handled = false;
        if (OnBufferInvalid)
            OnBufferInvalid(handled, copy, length);
        if (!handled || length == 0)
            throw Exception("Invalid buffer");
    }

    std::uint32_t address = 0;
    if (!resolve(RemoteHost, address)) {
        bool handled = false;
        if (OnInvalidHost)
            OnInvalidHost(handled);
        if (!handled || !resolve(RemoteHost, address))
            throw UDPSockError("Host Lookup Canceled");
    }
    if (address == htonl(INADDR_ANY))
        throw UDPSockError("Null Remote Address");

    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(static_cast<std::uint16_t>(RemotePort & 0xFFFF));
    // Never more than the copy holds, whatever length the caller or the handler gave.
    const auto size
        = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(copy.size())));

    const auto deadline = std::chrono::steady_clock::now() + SendRoomWait;
    while (::sendto(m_fd, copy.data(), size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
           < 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!isMomentaryShortage(error) || left.count() <= 0) {
            noteBoundPort();
            throw UDPSockError(SystemReason(error));
        }
        // ENOBUFS leaves the socket writable, so poll would not wait for it: pause a little.
        pollfd room {m_fd, POLLOUT, 0};
        if (error == ENOBUFS)
            ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
        else
            ::poll(&room, 1, static_cast<int>(left.count()));
    }

    noteBoundPort();

    if (m_observer) {
        WireDatagram datagram;
        datagram.direction = WireDatagram::Sent;
        datagram.localPort = static_cast<std::uint16_t>(m_boundPort);
        datagram.remoteAddress = ntohl(address);
        datagram.remotePort = static_cast<std::uint16_t>(RemotePort & 0xFFFF);
        datagram.bytes = copy.data();
        datagram.size = size;
        m_observer(datagram);
    }

    if (OnDataSend)
        OnDataSend(this);
}

void TNMUDP::noteBoundPort()
{
    // An unbound socket gets a port of the system's choosing at its first send.
    if (m_boundPort == 0)
        m_boundPort = socketPort(m_fd);
}

void TNMUDP::SetWireObserver(WireObserver observer)
{
    m_observer = std::move(observer);
    const int wanted = m_observer ? 1 : 0;
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &wanted, sizeof wanted);
}

void TNMUDP::ReadDatagram(std::uint8_t *buffer, int bound, int &length) const
{
    // m_count never exceeds the receive buffer; bound + 1 is taken wide, so that the largest
    // bound cannot overflow.
    if (m_count > 0 && bound >= 0) {
        const long long room = static_cast<long long>(bound) + 1;
        const auto copied = static_cast<std::size_t>(std::min<long long>(m_count, room));
        std::memcpy(buffer, m_buffer.data(), copied);
    }
    length = m_count;
}
