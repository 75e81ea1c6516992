// One IPv4 UDP socket, and the system calls made on it: one datagram at a time or a batch at a
// time (recvmmsg/sendmmsg), with the peer's address and port.
//
// Making a socket, and binding it when it is made with an address, throws, since a program
// cannot go on without it. Everything after answers as the system call it makes, with nothing
// around it: a count or 0, or -1 with errno set. A loop over them makes the same system calls as
// one written against the system itself; the calls for one datagram are inline, so that such a
// loop does no other work either.
#pragma once

#include "Endpoint.h"
#include "FileDescriptor.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace net {

class MessageBatch;

inline sockaddr_in ToSockaddr(const Endpoint &endpoint)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

inline Endpoint FromSockaddr(const sockaddr_in &address)
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

class UdpSocket
{
public:
    // Whether a call without a flag of its own waits for the system (the socket's O_NONBLOCK).
    enum class Waiting { Blocking, NonBlocking };

    // Holds no socket.
    UdpSocket() = default;

    // A socket, closed on exec, bound to nothing yet: the system gives it a port at its first
    // send, or Bind gives it one. Throws std::system_error with the system's reason ("cannot
    // create a UDP socket: ...") when it cannot be made.
    explicit UdpSocket(Waiting waiting);

    // A socket as above, bound to local; a port of 0 takes one of the system's choosing. Throws
    // std::system_error with the system's reason ("cannot bind 0.0.0.0:8024: Address already in
    // use") when the socket cannot be made or bound.
    explicit UdpSocket(const Endpoint &local, Waiting waiting = Waiting::Blocking);

    int Fd() const { return m_fd.Get(); }
    bool Valid() const { return m_fd.Valid(); }

    // The address and port it is bound to: for a port of 0, the one the system chose.
    Endpoint Local() const;

    // Binds the socket to local. No SO_REUSEADDR: a port that another program holds stays its
    // own (EADDRINUSE), and the socket, unbound, can still send.
    int Bind(const Endpoint &local) const;

    // Connects the socket to peer. For UDP this sends nothing: the system picks the route, and
    // Local() then shows the source address it would send from.
    int Connect(const Endpoint &peer) const;

    // setsockopt with an int value: SO_RCVBUF, IP_PKTINFO, SO_TIMESTAMPNS, IP_RECVERR and such.
    int SetOption(int level, int name, int value) const;

    ssize_t SendTo(const void *bytes, std::size_t size, const Endpoint &to, int flags = 0) const
    {
        const sockaddr_in address = ToSockaddr(to);
        return ::sendto(m_fd.Get(), bytes, size, flags,
                        reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }

    // from (when given) receives the sender's address and port.
    ssize_t ReceiveFrom(void *buffer, std::size_t size, Endpoint *from, int flags = 0) const
    {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        const ssize_t got = ::recvfrom(m_fd.Get(), buffer, size, flags,
                                       reinterpret_cast<sockaddr *>(&address), &length);
        if (got >= 0 && from != nullptr)
            *from = FromSockaddr(address);
        return got;
    }

    // recvmmsg and sendmmsg over count messages of batch, from message first on; each message
    // pointed at its buffer (MessageBatch::Point) first.
    int ReceiveBatch(MessageBatch &batch, unsigned count, int flags, unsigned first = 0) const;
    int SendBatch(MessageBatch &batch, unsigned count, int flags, unsigned first = 0) const;

    // poll: 1 when a datagram waits to be read (room waits for one to be sent), 0 when none
    // came within timeoutMs (a negative time waits without a bound), -1 on an error.
    int WaitReadable(int timeoutMs) const;
    int WaitWritable(int timeoutMs) const;

    // Waits at most timeoutMs (0: not at all) for a datagram and takes it, as ReceiveFrom. An
    // interrupted wait goes on, and an error that the system reports for an earlier send
    // (ECONNREFUSED: nobody listened at its port) is no datagram: it is passed over, and with
    // IP_RECVERR taken off the error queue. -1 with errno ETIMEDOUT when none came in time.
    ssize_t ReceiveWithin(void *buffer, std::size_t size, Endpoint *from, int timeoutMs) const;

private:
    FileDescriptor m_fd;
};

} // namespace net
