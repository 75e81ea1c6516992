// The exchange without an event loop: datagrams of two sockets handed over in the order the
// system received them, each answered from the socket it came to; what the observer sees, and
// when; a refused answer told once its datagram's handler has returned. Over loopback sockets,
// woken as a poll of both would wake them.
#include "Exchange.h"
#include "Endpoint.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <poll.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

const net::Endpoint AnyLoopbackPort {net::LoopbackAddress, 0};

// Waits the way a poll over every socket does: each socket that holds something is woken.
class PollWaiting : public Exchange::Waiting
{
public:
    void Watch(std::size_t, int fd) override { fds.push_back(fd); }
    void Resume() override { ++resumed; }

    // Waits up to timeoutMs for any socket, then wakes every one that holds something.
    void Wake(Exchange &exchange, int timeoutMs)
    {
        std::vector<pollfd> waits;
        for (int fd : fds)
            waits.push_back({fd, POLLIN, 0});
        ASSERT_GE(::poll(waits.data(), waits.size(), timeoutMs), 0);
        for (std::size_t i = 0; i < waits.size(); ++i) {
            if (waits[i].revents != 0)
                exchange.Woken(i, (waits[i].revents & POLLIN) != 0);
        }
    }

    std::vector<int> fds;
    int resumed = 0;
};

// Answers every datagram with "re:" and its bytes, to its sender or to answerTo when given.
class Answering : public Exchange::User
{
public:
    bool Arrived(const Exchange::Datagram &datagram) override
    {
        EXPECT_EQ(datagram.failure, 0);
        const std::string text(datagram.bytes, datagram.bytes + datagram.size);
        arrived.push_back(std::to_string(datagram.socket) + ":" + text);
        numbers.push_back(datagram.number);
        EXPECT_TRUE(exchange->Handling());
        const Bytes answer = Text("re:" + text);
        exchange->Answer(datagram.socket, answer.data(), answer.size(),
                         answerTo ? answerTo->address : datagram.from,
                         answerTo ? answerTo->port : datagram.fromPort);
        return true;
    }
    void Refused(const std::vector<Exchange::Refusal> &told) override
    {
        refusedWhileHandling = refusedWhileHandling || exchange->Handling();
        refusals.insert(refusals.end(), told.begin(), told.end());
    }
    void AnswerSent(std::size_t socket) override { sent.push_back(socket); }

    Exchange *exchange = nullptr;
    const net::Endpoint *answerTo = nullptr;
    std::vector<std::string> arrived;
    std::vector<std::uint64_t> numbers;
    std::vector<Exchange::Refusal> refusals;
    std::vector<std::size_t> sent;
    bool refusedWhileHandling = false;
};

std::string Receive(const net::UdpSocket &socket, net::Endpoint &from)
{
    char buffer[256];
    const ssize_t got = socket.ReceiveWithin(buffer, sizeof buffer, &from, 5000);
    return got < 0 ? "(nothing)" : std::string(buffer, buffer + got);
}

// Hands over until count datagrams came, or nothing more does.
void HandUntil(Exchange &exchange, PollWaiting &waiting, const Answering &user, std::size_t count)
{
    for (int round = 0; round < 100 && user.arrived.size() < count; ++round) {
        waiting.Wake(exchange, 100);
        exchange.Hand();
    }
}

} // namespace

TEST(Exchange, HandsOverInArrivalOrderAndAnswersFromTheSocketItCameTo)
{
    const net::UdpSocket first(AnyLoopbackPort, net::UdpSocket::Waiting::NonBlocking);
    const net::UdpSocket second(AnyLoopbackPort, net::UdpSocket::Waiting::NonBlocking);
    const net::UdpSocket terminal(AnyLoopbackPort);
    PollWaiting waiting;
    Answering user;
    Exchange exchange(waiting, user);
    user.exchange = &exchange;
    exchange.Add(first.Fd(), first.Local().port);
    exchange.Add(second.Fd(), second.Local().port);

    const std::vector<std::pair<const net::UdpSocket *, std::string>> sends
        = {{&second, "a"}, {&first, "b"}, {&second, "c"}, {&first, "d"}};
    for (const auto &[to, text] : sends)
        ASSERT_EQ(terminal.SendTo(text.data(), text.size(), to->Local()), 1);
    HandUntil(exchange, waiting, user, sends.size());

    EXPECT_EQ(user.arrived, (std::vector<std::string> {"1:a", "0:b", "1:c", "0:d"}));
    EXPECT_EQ(user.numbers, (std::vector<std::uint64_t> {1, 2, 3, 4}));
    EXPECT_EQ(user.sent, (std::vector<std::size_t> {1, 0, 1, 0}));
    EXPECT_FALSE(exchange.Handling());
    // Every answer left before Hand returned, in the order given, each from its socket.
    for (const auto &[from, text] : sends) {
        net::Endpoint sender;
        EXPECT_EQ(Receive(terminal, sender), "re:" + text);
        EXPECT_EQ(sender, from->Local());
    }
}

TEST(Exchange, ObserverSeesEachDatagramTakenBeforeItIsHandedAndEachAnswerSent)
{
    const net::UdpSocket socket(AnyLoopbackPort, net::UdpSocket::Waiting::NonBlocking);
    const net::UdpSocket terminal(AnyLoopbackPort);
    PollWaiting waiting;
    Answering user;
    Exchange exchange(waiting, user);
    user.exchange = &exchange;
    exchange.Add(socket.Fd(), socket.Local().port);
    std::vector<std::string> seen;
    exchange.Observe([&](const WireDatagram &datagram) {
        const std::string text(datagram.bytes, datagram.bytes + datagram.size);
        seen.push_back((datagram.direction == WireDatagram::Received ? "in " : "out ") + text
                       + " after " + std::to_string(user.arrived.size()));
        EXPECT_EQ(datagram.localPort, socket.Local().port);
    });

    for (const char *text : {"x", "y"})
        ASSERT_EQ(terminal.SendTo(text, 1, socket.Local()), 1);
    HandUntil(exchange, waiting, user, 2);

    if (seen.size() == 4 && seen[1] == "out re:x after 1") {
        // The two came in two wake-ups.
        EXPECT_EQ(seen, (std::vector<std::string> {"in x after 0", "out re:x after 1",
                                                   "in y after 1", "out re:y after 2"}));
    } else {
        // Both taken at once, before either was handed over; the first answer waited for the
        // second datagram's handling, and the two left together.
        EXPECT_EQ(seen, (std::vector<std::string> {"in x after 0", "in y after 0",
                                                   "out re:x after 2", "out re:y after 2"}));
    }
    const timespec settled = exchange.Settled();
    EXPECT_FALSE(Earlier(WireTimeNow(), settled));
}

TEST(Exchange, RefusedAnswerIsToldOnceItsHandlerHasReturned)
{
    const net::UdpSocket socket(AnyLoopbackPort, net::UdpSocket::Waiting::NonBlocking);
    const net::UdpSocket terminal(AnyLoopbackPort);
    PollWaiting waiting;
    Answering user;
    // The system refuses a datagram to the broadcast address from a socket without SO_BROADCAST.
    const net::Endpoint broadcast {0xFFFFFFFFu, 9};
    user.answerTo = &broadcast;
    Exchange exchange(waiting, user);
    user.exchange = &exchange;
    exchange.Add(socket.Fd(), socket.Local().port);

    ASSERT_EQ(terminal.SendTo("r", 1, socket.Local()), 1);
    HandUntil(exchange, waiting, user, 1);

    ASSERT_EQ(user.arrived, std::vector<std::string> {"0:r"});
    EXPECT_FALSE(user.refusedWhileHandling);
    ASSERT_EQ(user.refusals.size(), 1u);
    EXPECT_EQ(user.refusals[0].number, user.numbers[0]);
    EXPECT_EQ(user.refusals[0].socket, 0u);
    EXPECT_EQ(user.refusals[0].error, EACCES);
    EXPECT_TRUE(user.sent.empty());
    EXPECT_FALSE(exchange.RefusalsWaiting());
}
