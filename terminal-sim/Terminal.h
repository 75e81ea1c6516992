// One terminal on the wire: it sends a frame and waits for its acknowledgement the way a real
// terminal does (retransmitting after a timeout, a bounded number of times), and answers the
// commands it receives meanwhile.
#pragma once

#include "Frames.h"
#include "UdpSocket.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class Outcome {
    Acknowledged, // the right acknowledgement to the first send
    Late, // the right acknowledgement, but only after a retransmission
    Wrong, // a reply whose bytes do not match
    Never, // no acknowledgement after every retransmission
    Unanswered, // nothing came back, as expected for a datagram sent as "unanswered"
    Answered, // something came back to a datagram sent as "unanswered"
    Sent, // a datagram that expects no acknowledgement, and got none
};

// Acknowledged, Late, Unanswered and Sent are what a terminal is content with.
bool IsSuccess(Outcome outcome);
const char *OutcomeText(Outcome outcome);

struct ExchangeResult
{
    Outcome outcome = Outcome::Never;
    int sends = 0;
    std::chrono::milliseconds elapsed {0}; // from the first send to the reply, or to giving up
    Bytes reply;
    std::vector<int> mismatches; // for Wrong: the byte positions that differ
};

// A one-line summary: "acknowledged in 2 ms", "wrong: bytes 6, 7 differ ...", ...
std::string DescribeResult(const ExchangeResult &result);

struct TerminalOptions
{
    net::Endpoint peer; // where the program listens
    std::chrono::milliseconds timeout {1000}; // wait for an acknowledgement before resending
    int retransmissions = 2; // resends after the first send
};

class Terminal
{
public:
    // Called for every datagram sent and received, in order.
    using Log = std::function<void(bool sent, const net::Endpoint &peer, const Bytes &datagram)>;

    Terminal(const net::UdpSocket &socket, const TerminalOptions &options, Log log);

    // The counter for the next new frame (retransmissions repeat their frame's counter).
    std::uint8_t NextCounter() { return m_counter++; }

    // Sends frame to the peer and waits for its acknowledgement; a frame that expects none is
    // only sent (and any reply within the timeout is printed). With expectSilence the frame
    // passes when nothing at all comes back within the timeout.
    ExchangeResult Exchange(const Bytes &frame, bool expectSilence = false);

    // Answers commands for the given time, and does nothing else.
    void Listen(std::chrono::milliseconds duration);

    // The number of commands answered so far.
    int CommandsAnswered() const { return m_answered; }

private:
    // Waits until deadline for one datagram that is not a command (commands are answered on the
    // way); false when none came.
    bool receiveOther(std::chrono::steady_clock::time_point deadline, Bytes &datagram,
                      net::Endpoint &from);
    void send(const Bytes &datagram, const net::Endpoint &to);

    const net::UdpSocket &m_socket;
    TerminalOptions m_options;
    Log m_log;
    std::uint8_t m_counter = 0;
    int m_answered = 0;
};

} // namespace sim
