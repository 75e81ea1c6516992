// IPv4 UDP sockets over 127.0.0.1 at ports of the system's choosing: binding and its refusal,
// one datagram at a time with the sender's address and port, waiting with a bound, and batches
// with what the system adds to each datagram when asked.
#include "UdpSocket.h"
#include "MessageBatch.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const net::Endpoint AnyLoopbackPort {net::LoopbackAddress, 0};

Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

std::int64_t RealtimeNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sends bytes from one socket to another and tells whether the system took them whole.
bool Send(const net::UdpSocket &from, const net::UdpSocket &to, const Bytes &bytes)
{
    return from.SendTo(bytes.data(), bytes.size(), to.Local())
           == static_cast<ssize_t>(bytes.size());
}

TEST(UdpSocket, PortZeroTakesOneOfTheSystems)
{
    const net::UdpSocket socket(AnyLoopbackPort);
    ASSERT_TRUE(socket.Valid());
    EXPECT_EQ(socket.Local().address, net::LoopbackAddress);
    EXPECT_NE(socket.Local().port, 0);
}

TEST(UdpSocket, HeldPortIsRefusedWithTheSystemsReason)
{
    const net::UdpSocket holder(AnyLoopbackPort);
    const net::Endpoint taken = holder.Local();
    try {
        const net::UdpSocket second(taken);
        FAIL() << "bound a port that another socket holds";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
        EXPECT_EQ(std::string(error.what()), "cannot bind " + net::EndpointText(taken) + ": "
                                                 + std::system_category().message(EADDRINUSE));
    }
}

// A socket that could not be bound still sends, from a port the system gives it then.
TEST(UdpSocket, UnboundItSendsFromAPortOfTheSystems)
{
    const net::UdpSocket holder(AnyLoopbackPort);
    const net::UdpSocket socket(net::UdpSocket::Waiting::NonBlocking);
    EXPECT_EQ(socket.Local().port, 0);
    EXPECT_EQ(socket.Bind(holder.Local()), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(socket.Local().port, 0);

    const net::UdpSocket receiver(AnyLoopbackPort);
    ASSERT_EQ(socket.SendTo("x", 1, receiver.Local()), 1) << std::strerror(errno);
    const net::Endpoint own = socket.Local();
    EXPECT_NE(own.port, 0);
    std::uint8_t buffer[4];
    net::Endpoint from;
    ASSERT_EQ(receiver.ReceiveWithin(buffer, sizeof buffer, &from, 5000), 1);
    EXPECT_EQ(from.port, own.port);
}

// Connected, the socket shows the source address the system would send from; nothing is sent.
TEST(UdpSocket, ConnectedItShowsItsSourceAddress)
{
    const net::UdpSocket listener(AnyLoopbackPort);
    const net::UdpSocket probe(net::UdpSocket::Waiting::Blocking);
    ASSERT_EQ(probe.Connect(listener.Local()), 0) << std::strerror(errno);
    EXPECT_EQ(probe.Local().address, net::LoopbackAddress);
    EXPECT_EQ(listener.WaitReadable(100), 0);
}

TEST(UdpSocket, DatagramComesWithItsSender)
{
    const net::UdpSocket sender(AnyLoopbackPort);
    const net::UdpSocket receiver(AnyLoopbackPort);
    ASSERT_TRUE(Send(sender, receiver, Text("ping")));

    std::uint8_t buffer[64];
    net::Endpoint from;
    const ssize_t got = receiver.ReceiveWithin(buffer, sizeof buffer, &from, 5000);
    ASSERT_EQ(got, 4) << std::strerror(errno);
    EXPECT_EQ(Bytes(buffer, buffer + got), Text("ping"));
    EXPECT_EQ(from, sender.Local());
}

TEST(UdpSocket, WaitingEndsEmptyAfterItsTime)
{
    const net::UdpSocket socket(AnyLoopbackPort);
    EXPECT_EQ(socket.WaitReadable(0), 0);
    std::uint8_t buffer[16];
    net::Endpoint from {1, 2};
    EXPECT_EQ(socket.ReceiveWithin(buffer, sizeof buffer, &from, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(socket.ReceiveWithin(buffer, sizeof buffer, &from, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(from, (net::Endpoint {1, 2}));
}

TEST(UdpSocket, NonBlockingReceiveDoesNotWait)
{
    const net::UdpSocket socket(AnyLoopbackPort, net::UdpSocket::Waiting::NonBlocking);
    std::uint8_t buffer[16];
    EXPECT_EQ(socket.ReceiveFrom(buffer, sizeof buffer, nullptr), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
}

// With IP_RECVERR the system reports a send to a port nobody holds at the next receive and
// keeps it on the socket's error queue; that report is no datagram: the wait passes over it,
// takes it off the queue, and ends with the datagram that follows or with none.
TEST(UdpSocket, RefusalOfAnEarlierSendIsNoDatagram)
{
    const net::UdpSocket socket(AnyLoopbackPort);
    ASSERT_EQ(socket.SetOption(IPPROTO_IP, IP_RECVERR, 1), 0);
    net::Endpoint closed;
    {
        const net::UdpSocket gone(AnyLoopbackPort);
        closed = gone.Local();
    }
    std::uint8_t buffer[16];
    net::Endpoint from;
    for (const bool datagramFollows : {false, true}) {
        SCOPED_TRACE(datagramFollows);
        ASSERT_EQ(socket.SendTo("x", 1, closed), 1);
        // The refusal arrives at once over loopback.
        ASSERT_EQ(socket.WaitReadable(5000), 1);
        const net::UdpSocket sender(AnyLoopbackPort);
        if (datagramFollows) {
            ASSERT_TRUE(Send(sender, socket, Text("after")));
            EXPECT_EQ(socket.ReceiveWithin(buffer, sizeof buffer, &from, 5000), 5)
                << std::strerror(errno);
            EXPECT_EQ(from, sender.Local());
        } else {
            EXPECT_EQ(socket.ReceiveWithin(buffer, sizeof buffer, &from, 50), -1);
            EXPECT_EQ(errno, ETIMEDOUT);
        }
        // Nothing is left to wake a wait: neither the datagram nor the report.
        EXPECT_EQ(socket.WaitReadable(0), 0);
    }
}

TEST(MessageBatch, TakesWhatWaitsWithEachSender)
{
    const net::UdpSocket receiver(AnyLoopbackPort, net::UdpSocket::Waiting::NonBlocking);
    const net::UdpSocket first(AnyLoopbackPort);
    const net::UdpSocket second(AnyLoopbackPort);
    ASSERT_TRUE(Send(first, receiver, Text("one")));
    ASSERT_TRUE(Send(second, receiver, Text("two!")));
    ASSERT_TRUE(Send(first, receiver, Text("")));
    ASSERT_EQ(receiver.WaitReadable(5000), 1);

    constexpr unsigned Capacity = 8;
    std::uint8_t buffers[Capacity][16];
    net::MessageBatch batch(Capacity);
    for (unsigned i = 0; i < Capacity; ++i)
        batch.Point(i, buffers[i], sizeof buffers[i]);
    const int got = receiver.ReceiveBatch(batch, Capacity, MSG_WAITFORONE);
    ASSERT_EQ(got, 3) << std::strerror(errno);
    EXPECT_EQ(Bytes(buffers[0], buffers[0] + batch.Length(0)), Text("one"));
    EXPECT_EQ(Bytes(buffers[1], buffers[1] + batch.Length(1)), Text("two!"));
    EXPECT_EQ(batch.Length(2), 0u);
    EXPECT_EQ(batch.Peer(0), first.Local());
    EXPECT_EQ(batch.Peer(1), second.Local());
    EXPECT_EQ(batch.Peer(2), first.Local());
    // Nothing was asked for beyond the datagrams.
    int unused = 0;
    EXPECT_FALSE(batch.Control(0, IPPROTO_IP, IP_PKTINFO, unused));
}

TEST(MessageBatch, TooLongIsCutAndToldWithItsSize)
{
    const net::UdpSocket receiver(AnyLoopbackPort);
    const net::UdpSocket sender(AnyLoopbackPort);
    ASSERT_TRUE(Send(sender, receiver, Bytes(100, 0x5A)));
    std::uint8_t buffer[10];
    net::MessageBatch batch(1);
    batch.Point(0, buffer, sizeof buffer);
    ASSERT_EQ(receiver.ReceiveBatch(batch, 1, MSG_TRUNC), 1) << std::strerror(errno);
    EXPECT_EQ(batch.Length(0), 100u);
    EXPECT_TRUE(batch.Flags(0) & MSG_TRUNC);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(10, 0x5A));
}

// The address each datagram was sent to and the system's time of its arrival, asked of the
// socket and read from each message of the batch.
TEST(MessageBatch, CarriesWhatTheSocketWasAskedFor)
{
    const net::UdpSocket receiver(AnyLoopbackPort);
    ASSERT_EQ(receiver.SetOption(IPPROTO_IP, IP_PKTINFO, 1), 0);
    ASSERT_EQ(receiver.SetOption(SOL_SOCKET, SO_TIMESTAMPNS, 1), 0);
    const net::UdpSocket sender(AnyLoopbackPort);
    const net::Endpoint to = receiver.Local();

    const std::int64_t before = RealtimeNs();
    for (const char *text : {"a", "b"})
        ASSERT_EQ(sender.SendTo(text, 1, to), 1);
    ASSERT_EQ(receiver.WaitReadable(5000), 1);

    std::uint8_t buffers[2][4];
    net::MessageBatch batch(2, CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec)));
    for (unsigned i = 0; i < 2; ++i)
        batch.Point(i, buffers[i], sizeof buffers[i]);
    int got = receiver.ReceiveBatch(batch, 2, MSG_DONTWAIT);
    if (got == 1) {
        // The second may still be on its way: it is taken into the second message.
        ASSERT_EQ(receiver.WaitReadable(5000), 1);
        ASSERT_EQ(receiver.ReceiveBatch(batch, 1, MSG_DONTWAIT, 1), 1);
        got = 2;
    }
    ASSERT_EQ(got, 2) << std::strerror(errno);
    const std::int64_t after = RealtimeNs();

    std::int64_t previous = before;
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batch.Flags(i) & MSG_CTRUNC, 0);
        in_pktinfo info {};
        ASSERT_TRUE(batch.Control(i, IPPROTO_IP, IP_PKTINFO, info));
        EXPECT_EQ(ntohl(info.ipi_addr.s_addr), net::LoopbackAddress);
        timespec arrival {};
        ASSERT_TRUE(batch.Control(i, SOL_SOCKET, SCM_TIMESTAMPNS, arrival));
        const std::int64_t at = std::int64_t(arrival.tv_sec) * 1000000000 + arrival.tv_nsec;
        EXPECT_GE(at, previous);
        EXPECT_LE(at, after);
        previous = at;
    }
}

TEST(MessageBatch, SendsEachToItsOwnPeer)
{
    const net::UdpSocket sender(AnyLoopbackPort);
    const net::UdpSocket first(AnyLoopbackPort);
    const net::UdpSocket second(AnyLoopbackPort);
    Bytes one = Text("to the first"), two = Text("to the second");
    net::MessageBatch batch(2);
    batch.Point(0, one.data(), one.size());
    batch.SetPeer(0, first.Local());
    batch.Point(1, two.data(), two.size());
    batch.SetPeer(1, second.Local());
    ASSERT_EQ(sender.SendBatch(batch, 2, 0), 2) << std::strerror(errno);
    EXPECT_EQ(batch.Length(0), one.size());
    EXPECT_EQ(batch.Length(1), two.size());

    std::uint8_t buffer[64];
    net::Endpoint from;
    ASSERT_EQ(first.ReceiveWithin(buffer, sizeof buffer, &from, 5000),
              static_cast<ssize_t>(one.size()));
    EXPECT_EQ(Bytes(buffer, buffer + one.size()), one);
    EXPECT_EQ(from, sender.Local());
    ASSERT_EQ(second.ReceiveWithin(buffer, sizeof buffer, &from, 5000),
              static_cast<ssize_t>(two.size()));
    EXPECT_EQ(Bytes(buffer, buffer + two.size()), two);
}

} // namespace
