// The wait-for-acknowledgement logic over real sockets on 127.0.0.1 with ephemeral ports: a peer
// thread plays the program and answers as each row says.
#include "Terminal.h"
#include "HexBytes.h"
#include "Script.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using net::Endpoint;
using sim::Bytes;
using sim::Outcome;

// Every socket here binds to this address with port 0, so the system picks free ports.
constexpr std::uint32_t Loopback = net::LoopbackAddress;

// What the peer does with the n-th datagram it receives (0 first): the reply, or nothing.
using Answer = std::function<Bytes(int n, const Bytes &datagram)>;

// Turns a sent frame into the acknowledgement the terminal waits for: byte 1 is multiplied by 16,
// so 0x01 becomes 0x10 and 0x03 becomes 0x30, and the rest is echoed. The cast keeps the low eight
// bits; the datagram needs at least two bytes.
Bytes Acknowledge(const Bytes &datagram)
{
    Bytes reply = datagram;
    reply[1] = static_cast<std::uint8_t>(reply[1] * 16);
    return reply;
}

// One peer behaviour, the Outcome it must lead to, and how many times the frame is sent; sends is
// also how many datagrams the Peer waits for.
struct Row
{
    const char *name;
    Answer answer;
    Outcome outcome;
    int sends;
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

// With a 150 ms timeout and 2 retransmissions, a frame goes out at most 3 times. Late means
// acknowledged on the second send; Never means all 3 sends got no acknowledgement, even when
// unrelated bytes came back each time. WrongByte flips byte 6, so the mismatch list is {6}.
const std::vector<Row> Rows = {
    {"Acknowledged", [](int, const Bytes &d) { return Acknowledge(d); }, Outcome::Acknowledged, 1},
    {"LateAfterOneRetransmission",
     [](int n, const Bytes &d) { return n == 0 ? Bytes() : Acknowledge(d); }, Outcome::Late, 2},
    {"WrongByte",
     [](int, const Bytes &d) {
         Bytes reply = Acknowledge(d);
         reply[6] ^= 0xFF;
         return reply;
     },
     Outcome::Wrong, 1},
    {"UnrelatedThenNever", [](int, const Bytes &) { return Hex("41 42 43"); }, Outcome::Never, 3},
    {"Never", [](int, const Bytes &) { return Bytes(); }, Outcome::Never, 3},
};

// Plays the program on its own socket until it has seen `expected` datagrams or time is up.
class Peer
{
public:
    // m_socket is declared before m_thread, so it is built before the thread body uses it;
    // swapping the members would start the thread on an unbuilt socket.
    Peer(Answer answer, int expected)
        : m_socket({Loopback, 0})
        , m_thread([this, answer, expected] {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            std::uint8_t datagram[2048];
            Endpoint from;
            // Ends after expected datagrams or 5 seconds, whichever comes first, so the
            // destructor's join returns soon after the deadline at worst.
            for (int n = 0; n < expected && std::chrono::steady_clock::now() < deadline;) {
                const ssize_t got = m_socket.ReceiveWithin(datagram, sizeof datagram, &from, 100);
                // A negative result counts no datagram; the loop goes round and rechecks the
                // deadline.
                if (got < 0)
                    continue;
                const Bytes reply = answer(n++, Bytes(datagram, datagram + got));
                // An empty reply means the peer stays silent for that datagram.
                if (!reply.empty())
                    m_socket.SendTo(reply.data(), reply.size(), from);
            }
        })
    { }
    // Joins before the members are destroyed, since the thread still uses m_socket until it ends.
    ~Peer() { m_thread.join(); }

    Endpoint Address() const { return m_socket.Local(); }

private:
    net::UdpSocket m_socket;
    std::thread m_thread;
};

class Exchanges : public testing::TestWithParam<Row>
{ };

TEST_P(Exchanges, OutcomeAndSends)
{
    const Row &row = GetParam();
    // The peer is built first so that its address is known when the terminal is configured.
    Peer peer(row.answer, row.sends);
    net::UdpSocket socket({Loopback, 0});
    sim::TerminalOptions options;
    options.peer = peer.Address();
    options.timeout = 150ms;
    options.retransmissions = 2;
    int logged = 0;
    sim::Terminal terminal(socket, options,
                           [&](bool, const Endpoint &, const Bytes &) { ++logged; });

    const Bytes frame = sim::EventReport({TerminalType::Ethernet, 1234, 7}, 3, 0x130, 0x102);
    const sim::ExchangeResult result = terminal.Exchange(frame);
    EXPECT_EQ(result.outcome, row.outcome) << sim::DescribeResult(result);
    EXPECT_EQ(result.sends, row.sends);
    if (row.outcome == Outcome::Wrong) {
        EXPECT_EQ(result.mismatches, std::vector<int> {6});
    }
    // The log callback must have run at least once per send.
    EXPECT_GE(logged, row.sends);
}

INSTANTIATE_TEST_SUITE_P(Terminal, Exchanges, testing::ValuesIn(Rows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Terminal, TextReportReturnedUnchanged)
{
    // The peer echoes the frame unchanged; for a text report this must count as acknowledged.
    Peer peer([](int, const Bytes &d) { return d; }, 1);
    net::UdpSocket socket({Loopback, 0});
    sim::TerminalOptions options;
    options.peer = peer.Address();
    options.timeout = 500ms;
    sim::Terminal terminal(socket, options, nullptr);
    const sim::ExchangeResult result
        = terminal.Exchange(sim::TextReport({TerminalType::GPRS, 42, 0}, "ABCD"));
    EXPECT_EQ(result.outcome, Outcome::Acknowledged) << sim::DescribeResult(result);
}

TEST(Terminal, UnansweredPassesOnlyOnSilence)
{
    // 65 bytes of 0x41 sent with expectSilence: silence for the whole timeout gives Unanswered,
    // and any reply gives Answered.
    const Bytes frame(65, 0x41);
    {
        // Each block ends with the peer's join, so the two cases share neither a peer nor a
        // socket.
        Peer peer([](int, const Bytes &) { return Bytes(); }, 1);
        net::UdpSocket socket({Loopback, 0});
        sim::TerminalOptions options;
        options.peer = peer.Address();
        options.timeout = 150ms;
        sim::Terminal terminal(socket, options, nullptr);
        EXPECT_EQ(terminal.Exchange(frame, true).outcome, Outcome::Unanswered);
    }
    {
        Peer peer([](int, const Bytes &d) { return d; }, 1);
        net::UdpSocket socket({Loopback, 0});
        sim::TerminalOptions options;
        options.peer = peer.Address();
        options.timeout = 500ms;
        sim::Terminal terminal(socket, options, nullptr);
        EXPECT_EQ(terminal.Exchange(frame, true).outcome, Outcome::Answered);
    }
}

// One simulator sends commands, the other only listens and answers them as a terminal does.
TEST(Terminal, AnswersCommandsWhileListening)
{
    net::UdpSocket listenerSocket({Loopback, 0});
    net::UdpSocket senderSocket({Loopback, 0});
    sim::TerminalOptions listenerOptions;
    // The listener is pointed at the sender's socket.
    listenerOptions.peer = senderSocket.Local();
    sim::Terminal listener(listenerSocket, listenerOptions, nullptr);
    // Listens for 1500 ms on its own thread, longer than the two exchanges with their 500 ms
    // timeouts.
    std::thread listening([&] { listener.Listen(1500ms); });

    sim::TerminalOptions senderOptions;
    senderOptions.peer = listenerSocket.Local();
    senderOptions.timeout = 500ms;
    std::vector<std::string> script;
    sim::Terminal sender(senderSocket, senderOptions, nullptr);
    std::vector<sim::Action> actions;
    std::string error;
    ASSERT_TRUE(
        sim::ParseScript("command 2 41\ncommand 3 15 01 02 03 04 05 06 07\n", actions, error))
        << error;
    std::ostringstream out;
    // 0 is the expected status; the per-action report goes to out and is shown on failure.
    EXPECT_EQ(sim::RunActions(actions, sender, TerminalType::Ethernet, 1234, out), 0) << out.str();
    listening.join();
    // Joined first, so the count is read only after the listener has stopped.
    EXPECT_EQ(listener.CommandsAnswered(), 2);
    EXPECT_NE(out.str().find("OK   command 3 15"), std::string::npos) << out.str();
}

} // namespace
