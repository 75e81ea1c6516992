/*
 * Carries out the terminal's send-and-wait exchanges over a bound UDP socket. Exchange sends a
 * frame to the configured peer and reads replies through receiveOther, which answers each incoming
 * command with AnswerToCommand on the way and hands back only datagrams that get no answer; Listen
 * uses the same helper and does nothing but answer. MatchAcknowledgement sorts each reply into an
 * Outcome, and DescribeResult with OutcomeText turns the resulting ExchangeResult into a result
 * line. Each datagram sent or received goes through the optional Log callback in order, and
 * m_answered counts the answers sent.
 */
#include "Terminal.h"

#include "Acknowledgement.h"
#include "Conventions.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace sim {

using capture::AckMatch;
using capture::ExpectsAcknowledgement;
using capture::MatchAcknowledgement;
using capture::MismatchingBytes;

namespace {

using Clock = std::chrono::steady_clock;

// The largest datagram taken whole; a longer one is cut to this size.
constexpr std::size_t MaxDatagram = 2048;

std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

} // namespace

bool IsSuccess(Outcome outcome)
{
    return outcome == Outcome::Acknowledged || outcome == Outcome::Late
           || outcome == Outcome::Unanswered || outcome == Outcome::Sent;
}

const char *OutcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Acknowledged:
        return "acknowledged";
    case Outcome::Late:
        return "late";
    case Outcome::Wrong:
        return "wrong";
    case Outcome::Never:
        return "never acknowledged";
    case Outcome::Unanswered:
        return "unanswered, as expected";
    case Outcome::Answered:
        return "answered, but no answer was expected";
    case Outcome::Sent:
        return "sent (no acknowledgement expected)";
    }
    // Reached only for a value outside the enum, since each enumerator returns above.
    return "";
}

std::string DescribeResult(const ExchangeResult &result)
{
    std::string text = OutcomeText(result.outcome);
    const std::string ms = std::to_string(result.elapsed.count()) + " ms";
    switch (result.outcome) {
    case Outcome::Acknowledged:
        return text + " in " + ms;
    case Outcome::Late:
        // sends - 1 is the number of retransmissions: a right reply after the third send prints
        // "after 2 retransmission(s)".
        return text + ": acknowledged after " + std::to_string(result.sends - 1)
               + " retransmission(s), " + ms + " after the first send";
    case Outcome::Wrong: {
        text += ": the reply differs at byte";
        // Each differing position is followed by the reply's byte there in two hex digits, or
        // "none" when the reply is too short to have it, e.g. position 12 in a 10-byte reply
        // prints "12 (none)".
        for (int position : result.mismatches) {
            text += " " + std::to_string(position);
            text += " (";
            text += std::size_t(position) < result.reply.size()
                        ? IntToHex(result.reply[position], 2)
                        : std::string("none");
            text += ")";
        }
        return text + ", " + ms + " after the first send";
    }
    case Outcome::Never:
        return text + " (" + std::to_string(result.sends) + " send(s), gave up after " + ms + ")";
    case Outcome::Unanswered:
    case Outcome::Sent:
        return text;
    case Outcome::Answered:
        return text + " (" + ms + " after the send)";
    }
    return text;
}

// Keeps a reference to socket, so the socket must outlive this Terminal.
Terminal::Terminal(const net::UdpSocket &socket, const TerminalOptions &options, Log log)
    : m_socket(socket)
    , m_options(options)
    , m_log(std::move(log))
{ }

void Terminal::send(const Bytes &datagram, const net::Endpoint &to)
{
    // errno is read right after the failed send, before the log callback could change it.
    if (m_socket.SendTo(datagram.data(), datagram.size(), to) < 0)
        throw std::system_error(errno, std::system_category(),
                                "cannot send to " + net::EndpointText(to));
    if (m_log)
        m_log(true, to, datagram);
}

bool Terminal::receiveOther(Clock::time_point deadline, Bytes &datagram, net::Endpoint &from)
{
    std::uint8_t buffer[MaxDatagram];
    for (;;) {
        // The remaining time is recomputed on every round from the one deadline, so answering
        // commands uses up the wait instead of restarting it.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Bounded in time even when datagrams keep coming.
        if (left.count() <= 0)
            return false;
        const ssize_t got
            = m_socket.ReceiveWithin(buffer, sizeof buffer, &from, static_cast<int>(left.count()));
        // A failure with ETIMEDOUT is taken as the deadline passing, not as an error.
        if (got < 0 && errno == ETIMEDOUT)
            return false;
        if (got < 0)
            throw std::system_error(errno, std::system_category(), "cannot receive");
        datagram.assign(buffer, buffer + got);
        if (m_log)
            m_log(false, from, datagram);
        // An empty answer marks a datagram that is no command, which goes back to the caller; a
        // command is answered and the loop waits on for something else.
        const Bytes answer = AnswerToCommand(datagram);
        if (answer.empty())
            return true;
        // A terminal answers where the command came from.
        send(answer, from);
        ++m_answered;
    }
}

ExchangeResult Terminal::Exchange(const Bytes &frame, bool expectSilence)
{
    ExchangeResult result;
    const Clock::time_point start = Clock::now();
    Bytes datagram;
    net::Endpoint from;

    // A frame sent as unanswered, or one that expects no acknowledgement, is sent once and never
    // retransmitted; the whole timeout is still spent receiving so commands get their answers.
    if (expectSilence || !ExpectsAcknowledgement(frame)) {
        send(frame, m_options.peer);
        result.sends = 1;
        result.outcome = expectSilence ? Outcome::Unanswered : Outcome::Sent;
        // The loop drains the full timeout even after a reply; only the first reply is kept, and
        // its arrival time becomes elapsed.
        while (receiveOther(start + m_options.timeout, datagram, from)) {
            if (expectSilence && result.outcome == Outcome::Unanswered) {
                result.outcome = Outcome::Answered;
                result.reply = datagram;
                result.elapsed = Since(start);
            }
        }
        if (result.outcome != Outcome::Answered)
            result.elapsed = Since(start);
        return result;
    }

    // attempt runs from 0 to retransmissions inclusive, so 2 retransmissions allow up to three
    // sends of the same frame with the same counter.
    for (int attempt = 0; attempt <= m_options.retransmissions; ++attempt) {
        send(frame, m_options.peer);
        ++result.sends;
        // Each send gets a full timeout of its own, measured from that send, while elapsed is
        // still measured from the first send.
        const Clock::time_point deadline = Clock::now() + m_options.timeout;
        while (receiveOther(deadline, datagram, from)) {
            const AckMatch match = MatchAcknowledgement(frame, datagram);
            // A reply MatchAcknowledgement calls Unrelated is skipped and the wait for this send
            // goes on.
            if (match == AckMatch::Unrelated)
                continue;
            result.elapsed = Since(start);
            result.reply = datagram;
            if (match == AckMatch::Right) {
                // A right reply received while waiting after any retransmission counts as Late,
                // whichever of the identical sends it answers.
                result.outcome = attempt == 0 ? Outcome::Acknowledged : Outcome::Late;
            } else {
                result.outcome = Outcome::Wrong;
                result.mismatches = MismatchingBytes(frame, datagram);
            }
            return result;
        }
    }
    // Reached only when every send's timeout passed with no related reply.
    result.outcome = Outcome::Never;
    result.elapsed = Since(start);
    return result;
}

void Terminal::Listen(std::chrono::milliseconds duration)
{
    const Clock::time_point deadline = Clock::now() + duration;
    Bytes datagram;
    net::Endpoint from;
    // Datagrams that are no command are dropped here; the loop ends only when receiveOther reports
    // the deadline passed.
    while (receiveOther(deadline, datagram, from)) { }
}

} // namespace sim
