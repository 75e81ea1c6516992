#include "TNMUDP.h"

#include "AnswerQueue.h"
#include "ChannelSet.h"
#include "SystemReason.h"
#include "UdpBatch.h"

#include <QEventLoop>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket's receive queue; the system caps it at its own maximum.
constexpr int ReceiveBufferBytes = 4 << 20;

int SocketPort(int fd)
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
        // Nothing addressed to LocalPort can reach this socket. It still sends.
        m_bindError = SystemReason(errno);
        return;
    }
    // For a LocalPort of 0 the system has just chosen the port; asking it serves both cases.
    m_boundPort = SocketPort(m_fd);
}

TNMUDP::~TNMUDP()
{
    ::close(m_fd);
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
    // Answers go to the address the last datagram came from, again and again: the text of the
    // last dotted address taken is kept with its value.
    if (!m_lastDotted.empty() && host == m_lastDotted) {
        address = m_lastDottedAddress;
        return true;
    }
    // A text that the system's dotted-address parser (inet_aton) takes is an address; anything
    // else, a leading blank included, is a name for the resolver, exactly as typed.
    in_addr dotted {};
    if (host.find('\0') == std::string::npos && ::inet_aton(host.c_str(), &dotted) != 0) {
        address = dotted.s_addr;
        m_lastDotted = host;
        m_lastDottedAddress = address;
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

void TNMUDP::prepare(const std::uint8_t *buffer, int bound, int length, Outgoing &out)
{
    std::vector<std::uint8_t> &copy = out.bytes;
    copy.clear();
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

    out.fd = m_fd;
    out.owner = this;
    out.address = address;
    out.port = static_cast<std::uint16_t>(RemotePort & 0xFFFF);
    // Never more than the copy holds, whatever length the caller or the handler gave.
    out.size = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(copy.size())));
}

void TNMUDP::SendDatagram(const std::uint8_t *buffer, int bound, int length)
{
    // Answers given before this datagram leave before it.
    if (m_set != nullptr)
        m_set->SendQueuedAnswers();

    Outgoing out;
    prepare(buffer, bound, length, out);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = out.address;
    to.sin_port = htons(out.port);
    const auto deadline = std::chrono::steady_clock::now() + SendRoomWait;
    // Read right before the system takes it: a report of its fate comes back later.
    timespec at {};
    if (m_observer)
        ::clock_gettime(CLOCK_REALTIME, &at);
    while (::sendto(m_fd, out.bytes.data(), out.size, 0, reinterpret_cast<const sockaddr *>(&to),
                    sizeof to)
           < 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        // A report the system had pending for an earlier datagram fails this send once.
        if (takeReports() > 0)
            continue;
        if (!WaitForRoom(m_fd, error, deadline)) {
            noteBoundPort();
            throw UDPSockError(SystemReason(error));
        }
    }
    sent(out, at);
}

void TNMUDP::SendAnswer(const std::uint8_t *buffer, int bound, int length)
{
    if (m_set == nullptr || !m_set->Handling()) {
        SendDatagram(buffer, bound, length);
        return;
    }
    Outgoing out = m_set->m_answers.Fresh();
    prepare(buffer, bound, length, out);
    m_set->queueAnswer(std::move(out));
}

void TNMUDP::sent(const Outgoing &out, const timespec &at)
{
    noteBoundPort();
    if (m_observer) {
        WireDatagram datagram;
        datagram.direction = WireDatagram::Sent;
        datagram.localPort = static_cast<std::uint16_t>(m_boundPort);
        datagram.remoteAddress = ntohl(out.address);
        datagram.remotePort = out.port;
        datagram.bytes = out.bytes.data();
        datagram.size = out.size;
        datagram.time = at;
        m_observer(datagram);
    }
    if (OnDataSend)
        OnDataSend(this);
}

void TNMUDP::noteBoundPort()
{
    // An unbound socket gets a port of the system's choosing at its first send.
    if (m_boundPort == 0)
        m_boundPort = SocketPort(m_fd);
}

int TNMUDP::takeReports()
{
    // Asked for only while someone records them.
    if (!m_observer)
        return 0;
    noteBoundPort();
    return ReadErrorQueue(m_fd, static_cast<std::uint16_t>(m_boundPort), m_observer);
}
