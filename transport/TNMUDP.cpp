#include "TNMUDP.h"

#include "Endpoint.h"
#include "SystemReason.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The most datagrams that one sendmmsg takes.
constexpr std::size_t MostPerSend = 1024;

// The socket's receive queue; the system caps it at its own maximum.
constexpr int ReceiveBufferBytes = 4 << 20;

// How long a send waits in total for a send buffer that is only momentarily full.
constexpr std::chrono::milliseconds SendRoomWait {200};

// "192.0.2.1", written by hand: every datagram's sender is written out, and snprintf costs as
// much as the rest of its reception.
std::string dottedAddress(const in_addr &address)
{
    return net::DottedAddress(ntohl(address.s_addr));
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

// Points one message of a recvmmsg or sendmmsg batch at its address and its one buffer.
void pointMessage(mmsghdr &message, sockaddr_in &address, iovec &buffer)
{
    message.msg_hdr = {};
    message.msg_hdr.msg_name = &address;
    message.msg_hdr.msg_namelen = sizeof address;
    message.msg_hdr.msg_iov = &buffer;
    message.msg_hdr.msg_iovlen = 1;
    message.msg_len = 0;
}

bool isMomentaryShortage(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

// addressNet in network byte order, port in host byte order.
sockaddr_in Destination(std::uint32_t addressNet, std::uint16_t port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressNet;
    to.sin_port = htons(port);
    return to;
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
    m_slots.reset(new std::uint8_t[SlotStride * MaxDatagramsPerActivation]);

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
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    connect(&m_resume, &QTimer::timeout, this, &TNMUDP::drainSocket);
}

TNMUDP::~TNMUDP()
{
    // Nothing given to the channel is left unsent; no one is told any more.
    m_observer = nullptr;
    OnDataSend = nullptr;
    SendQueuedAnswers();
    delete m_notifier;
    ::close(m_fd);
}

std::uint8_t *TNMUDP::slot(int index) const
{
    return m_slots.get() + static_cast<std::size_t>(index) * SlotStride;
}

void TNMUDP::drainSocket()
{
    // Level-triggered: whatever stays queued in the socket is taken by the next activation, which
    // may also come from a nested event loop inside a handler below. What stays of a batch is
    // handed over by m_resume, since the socket may have nothing more to announce.
    TellRefusedAnswers();
    bool drained = false;
    for (int handed = 0; handed < MaxDatagramsPerActivation;) {
        if (m_next < m_taken) {
            deliver();
            ++handed;
            continue;
        }
        // The batch is handled: its answers leave before anything else is taken or waited for.
        SendQueuedAnswers();
        TellRefusedAnswers();
        if (m_next < m_taken)
            continue; // a box told above ran the event loop, and a new batch came meanwhile
        if (drained)
            break; // the socket was empty after the last batch: its next datagram wakes us
        const int most = MaxDatagramsPerActivation - handed;
        const int got = takeBatch(most);
        if (got == 0)
            break;
        if (got < 0) {
            // A receive error is reported once; going on could spin on it.
            deliverFailure();
            break;
        }
        drained = got < most;
    }
    SendQueuedAnswers();
    TellRefusedAnswers();
    if (m_next < m_taken) {
        if (!m_resume.isActive())
            m_resume.start();
    } else {
        m_resume.stop();
    }
}

int TNMUDP::takeBatch(int most)
{
    most = std::clamp(most, 0, MaxDatagramsPerActivation);
    sockaddr_in from[MaxDatagramsPerActivation];
    iovec into[MaxDatagramsPerActivation];
    mmsghdr messages[MaxDatagramsPerActivation];
    struct Control
    {
        alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    };
    Control control[MaxDatagramsPerActivation];
    // The address each datagram was sent to matters only to an observer.
    const bool wantDestination = static_cast<bool>(m_observer);
    for (int i = 0; i < most; ++i) {
        into[i] = {slot(i), static_cast<std::size_t>(LargestDatagram)};
        pointMessage(messages[i], from[i], into[i]);
        if (wantDestination) {
            messages[i].msg_hdr.msg_control = control[i].bytes;
            messages[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
        }
    }

    int got = 0;
    do {
        // MSG_TRUNC makes each length the datagram's real size, so an oversized one is noticed.
        got = ::recvmmsg(m_fd, messages, static_cast<unsigned>(most), MSG_DONTWAIT | MSG_TRUNC,
                         nullptr);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;

    m_taken = got;
    m_next = 0;
    ++m_batches;
    timespec takenAt {};
    if (m_observer)
        ::clock_gettime(CLOCK_REALTIME, &takenAt);
    for (int i = 0; i < got; ++i) {
        const std::size_t size = messages[i].msg_len;
        m_sizes[static_cast<std::size_t>(i)] = size;
        m_fromAddresses[static_cast<std::size_t>(i)] = from[i].sin_addr.s_addr;
        m_fromPorts[static_cast<std::size_t>(i)] = ntohs(from[i].sin_port);
        // Each datagram as it was taken from the wire, before any of the batch is handled.
        if (m_observer) {
            WireDatagram datagram;
            datagram.direction = WireDatagram::Received;
            datagram.localAddress = destinationOf(messages[i].msg_hdr);
            datagram.localPort = static_cast<std::uint16_t>(m_boundPort);
            datagram.remoteAddress = ntohl(from[i].sin_addr.s_addr);
            datagram.remotePort = ntohs(from[i].sin_port);
            datagram.bytes = slot(i);
            datagram.size = std::min(size, static_cast<std::size_t>(LargestDatagram));
            datagram.time = takenAt;
            m_observer(datagram);
        }
    }
    return got;
}

void TNMUDP::deliver()
{
    const auto index = static_cast<std::size_t>(m_next);
    m_current = slot(m_next);
    ++m_next;
    const std::size_t size = m_sizes[index];
    m_count = size > static_cast<std::size_t>(ReceiveBufferSize) ? -1 : static_cast<int>(size);
    m_fromPort = m_fromPorts[index];
    m_batch = m_batches;
    in_addr from {};
    from.s_addr = m_fromAddresses[index];
    // A handler that runs the event loop lets the rest of the batch be handed over inside it.
    if (m_next < m_taken && !m_resume.isActive())
        m_resume.start();
    hand(dottedAddress(from));
}

void TNMUDP::deliverFailure()
{
    m_current = nullptr;
    m_count = -1;
    m_fromPort = 0;
    m_batch = ++m_batches;
    hand(dottedAddress(in_addr {}));
}

void TNMUDP::hand(const std::string &fromIP)
{
    m_handling.push_back(++m_delivered);
    if (OnDataReceived) {
        try {
            OnDataReceived(this, m_count, fromIP);
        } catch (const std::exception &error) {
            reportHandlerException(error);
        } catch (...) {
            reportHandlerException(Exception("Unknown exception"));
        }
    }
    m_handling.pop_back();
    TellRefusedAnswers();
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
    // Answers go to the address the last datagram came from, again and again: the text of the
    // last dotted address taken is kept with its value.
    if (!m_lastDotted.empty() && host == m_lastDotted) {
        address = m_lastDottedAddress;
        return true;
    }
    // Only a text that the dotted-address parser takes whole is an address; anything else, a
    // leading blank included, is a name for the resolver, exactly as typed.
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

    out.address = address;
    out.port = static_cast<std::uint16_t>(RemotePort & 0xFFFF);
    // Never more than the copy holds, whatever length the caller or the handler gave.
    out.size = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(copy.size())));
}

void TNMUDP::SendDatagram(const std::uint8_t *buffer, int bound, int length)
{
    // Answers given before this datagram leave before it.
    SendQueuedAnswers();

    Outgoing out;
    prepare(buffer, bound, length, out);
    const sockaddr_in to = Destination(out.address, out.port);
    const auto deadline = std::chrono::steady_clock::now() + SendRoomWait;
    while (::sendto(m_fd, out.bytes.data(), out.size, 0, reinterpret_cast<const sockaddr *>(&to),
                    sizeof to)
           < 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        if (!waitForRoom(error, deadline)) {
            noteBoundPort();
            throw UDPSockError(SystemReason(error));
        }
    }
    sent(out, timespec {});
}

void TNMUDP::SendAnswer(const std::uint8_t *buffer, int bound, int length)
{
    if (m_handling.empty()) {
        SendDatagram(buffer, bound, length);
        return;
    }
    Outgoing out;
    if (!m_spareBytes.empty()) {
        out.bytes = std::move(m_spareBytes.back());
        m_spareBytes.pop_back();
    }
    const std::uint64_t datagram = m_handling.back();
    prepare(buffer, bound, length, out);
    out.datagram = datagram;
    m_answers.push_back(std::move(out));
    // The batch's last datagram: nothing more to wait for.
    if (m_next >= m_taken)
        SendQueuedAnswers();
}

void TNMUDP::SendQueuedAnswers()
{
    if (m_answers.empty())
        return;
    // Taken out whole: an observer or OnDataSend below may queue or send more.
    std::vector<Outgoing> batch;
    batch.swap(m_answers);
    std::vector<int> refused(batch.size(), 0);
    transmitAll(batch, refused);

    noteBoundPort();
    timespec sentAt {};
    if (m_observer)
        ::clock_gettime(CLOCK_REALTIME, &sentAt);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (refused[i] == 0)
            sent(batch[i], sentAt);
        else
            m_refusals.push_back({batch[i].datagram, SystemReason(refused[i])});
    }
    for (Outgoing &out : batch)
        m_spareBytes.push_back(std::move(out.bytes));
    batch.clear();
    if (m_answers.empty())
        m_answers.swap(batch);
}

void TNMUDP::transmitAll(std::vector<Outgoing> &batch, std::vector<int> &refused)
{
    const std::size_t count = batch.size();
    std::vector<sockaddr_in> to(count);
    std::vector<iovec> from(count);
    std::vector<mmsghdr> messages(count);
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = Destination(batch[i].address, batch[i].port);
        from[i] = {batch[i].bytes.data(), batch[i].size};
        pointMessage(messages[i], to[i], from[i]);
    }

    // One wait for room for the whole batch; what still finds none after it counts as refused.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (std::size_t done = 0; done < count;) {
        const auto most = static_cast<unsigned>(std::min<std::size_t>(count - done, MostPerSend));
        const int accepted = ::sendmmsg(m_fd, messages.data() + done, most, 0);
        if (accepted > 0) {
            done += static_cast<std::size_t>(accepted);
            continue;
        }
        // The system refused the first of those left; the rest are tried after it.
        const int error = accepted < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (!deadline)
            deadline = std::chrono::steady_clock::now() + SendRoomWait;
        if (waitForRoom(error, *deadline))
            continue;
        refused[done] = error;
        ++done;
    }
}

bool TNMUDP::waitForRoom(int error, std::chrono::steady_clock::time_point deadline) const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!isMomentaryShortage(error) || left.count() <= 0)
        return false;
    // ENOBUFS leaves the socket writable, so poll would not wait for it: pause a little.
    pollfd room {m_fd, POLLOUT, 0};
    if (error == ENOBUFS)
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    else
        ::poll(&room, 1, static_cast<int>(left.count()));
    return true;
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

bool TNMUDP::handling(std::uint64_t datagram) const
{
    return std::find(m_handling.begin(), m_handling.end(), datagram) != m_handling.end();
}

void TNMUDP::TellRefusedAnswers()
{
    for (;;) {
        // The first refusal whose datagram is done with, and every other such one of its reason.
        const auto told = std::find_if(m_refusals.begin(), m_refusals.end(),
                                       [this](const Refusal &r) { return !handling(r.datagram); });
        if (told == m_refusals.end())
            return;
        const UDPSockError error(told->reason);
        const std::string reason = told->reason;
        m_refusals.erase(std::remove_if(m_refusals.begin(), m_refusals.end(),
                                        [this, &reason](const Refusal &r) {
                                            return r.reason == reason && !handling(r.datagram);
                                        }),
                         m_refusals.end());
        if (OnAnswerRefused) {
            try {
                OnAnswerRefused(error);
            } catch (...) {
                // Nothing may leave through the event loop, which cannot carry exceptions.
            }
        } else {
            reportHandlerException(error);
        }
    }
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
    if (m_count > 0 && bound >= 0 && m_current != nullptr) {
        const long long room = static_cast<long long>(bound) + 1;
        const auto copied = static_cast<std::size_t>(std::min<long long>(m_count, room));
        std::memcpy(buffer, m_current, copied);
    }
    length = m_count;
}
