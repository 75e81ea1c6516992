/*
 * Wraps one IPv4 UDP socket: the constructors make it and throw on failure, and every other call
 * passes the system call's result through unchanged. Endpoints become sockaddr_in through
 * ToSockaddr and come back through FromSockaddr, and batch calls hand the descriptor to
 * MessageBatch. ReceiveWithin joins a non-blocking receive to poll against one deadline, passing
 * over queued send errors so they do not end the wait.
 */
#include "UdpSocket.h"

#include "MessageBatch.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <poll.h>

namespace net {

namespace {

int Wait(int fd, short events, int timeoutMs)
{
    pollfd ready {fd, events, 0};
    return ::poll(&ready, 1, timeoutMs);
}

// Takes the oldest error that the system queued for the socket (with IP_RECVERR) off its error
// queue, so that a wait for a datagram is not woken by it again and again.
void DropQueuedError(int fd)
{
    unsigned char byte = 0;
    iovec into {&byte, 1};
    alignas(cmsghdr) unsigned char control[256];
    msghdr message {};
    message.msg_iov = &into;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // MSG_DONTWAIT keeps this from blocking when the queue is already empty; the result is not
    // looked at.
    message.msg_controllen = sizeof control;
    ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
}

} // namespace

UdpSocket::UdpSocket(Waiting waiting)
    : m_fd(::socket(
        AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (waiting == Waiting::NonBlocking ? SOCK_NONBLOCK : 0),
        0))
{
    if (!m_fd.Valid())
        throw std::system_error(errno, std::system_category(), "cannot create a UDP socket");
}

UdpSocket::UdpSocket(const Endpoint &local, Waiting waiting)
    : UdpSocket(waiting)
{
    // The socket constructor has already finished, so when bind fails and this throws, the
    // FileDescriptor member closes the socket during unwinding.
    if (Bind(local) != 0)
        throw std::system_error(errno, std::system_category(),
                                "cannot bind " + EndpointText(local));
}

int UdpSocket::Bind(const Endpoint &local) const
{
    const sockaddr_in address = ToSockaddr(local);
    return ::bind(m_fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

int UdpSocket::Connect(const Endpoint &peer) const
{
    const sockaddr_in address = ToSockaddr(peer);
    return ::connect(m_fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

Endpoint UdpSocket::Local() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd.Get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return FromSockaddr(address);
}

int UdpSocket::SetOption(int level, int name, int value) const
{
    return ::setsockopt(m_fd.Get(), level, name, &value, sizeof value);
}

int UdpSocket::ReceiveBatch(MessageBatch &batch, unsigned count, int flags, unsigned first) const
{
    return batch.Receive(m_fd.Get(), count, flags, first);
}

int UdpSocket::SendBatch(MessageBatch &batch, unsigned count, int flags, unsigned first) const
{
    return batch.Send(m_fd.Get(), count, flags, first);
}

int UdpSocket::WaitReadable(int timeoutMs) const
{
    return Wait(m_fd.Get(), POLLIN, timeoutMs);
}

int UdpSocket::WaitWritable(int timeoutMs) const
{
    return Wait(m_fd.Get(), POLLOUT, timeoutMs);
}

ssize_t UdpSocket::ReceiveWithin(void *buffer, std::size_t size, Endpoint *from,
                                 int timeoutMs) const
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole call: each poll waits only for the time still left, so
    // repeated wake-ups without a datagram cannot stretch the wait past timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // MSG_DONTWAIT makes this receive non-blocking even on a blocking socket, so a datagram
        // that is already waiting is taken at once, even when timeoutMs is 0.
        const ssize_t got = ReceiveFrom(buffer, size, from, MSG_DONTWAIT);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED) {
            DropQueuedError(m_fd.Get());
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // Rounded up: with 0.3 ms left, ceil gives 1, so poll waits 1 ms instead of returning at
        // once while time remains.
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd ready {m_fd.Get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno != EINTR)
            return -1;
        // An error with no datagram behind it would wake poll again at once; dropping it lets the
        // next poll wait.
        if (polled > 0 && (ready.revents & POLLERR) != 0 && (ready.revents & POLLIN) == 0)
            DropQueuedError(m_fd.Get());
    }
}

} // namespace net
