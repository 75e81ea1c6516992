/*
 * Runs the command line's listening side: Listen builds a Handler and gives its four methods to a
 * ReceiveLoop as callbacks. handle runs HandleDatagram on each datagram, has the loop send any
 * answer at once, and keeps a report in a reused Pending slot. refused attaches an answer's
 * refusal to its slot, and failed queues a note. handed prints the batch's lines and notes and
 * flushes output. The loop calls handle and refused before handed, and the Handler's ListenOutcome
 * collects the counts that Listen returns.
 */
#include "Listener.h"

#include "Endpoint.h"
#include "LocaleText.h"
#include "OwnSender.h"
#include "Protocol.h"
#include "Report.h"
#include "SystemText.h"

#include <algorithm>
#include <utility>

namespace cli {

namespace {

class Handler
{
public:
    Handler(ReceiveLoop &loop, const std::vector<std::uint16_t> &ports,
            const ListenSettings &settings, Output &output)
        : m_loop(loop)
        , m_ports(ports)
        , m_settings(settings)
        , m_output(output)
    { }

    bool handle(const ReceiveLoop::Datagram &datagram)
    {
        // Datagram::socket indexes ports, so ports must hold one entry for each of the loop's
        // sockets.
        const std::uint16_t port = m_ports[datagram.socket];
        // The entries of handled datagrams are kept from batch to batch: their texts and bytes
        // keep their room, and a datagram's handling allocates next to nothing.
        if (m_used == m_pending.size())
            m_pending.emplace_back();
        Pending &pending = m_pending[m_used];
        pending.number = datagram.number;
        pending.notes.clear();
        Report &report = pending.report;
        report.refusal.clear();
        // The arrival time is kept in nanoseconds: tv_sec 2 and tv_nsec 500 give 2000000500.
        report.arrival
            = Arrival {std::int64_t(datagram.time.tv_sec) * 1000000000 + datagram.time.tv_nsec,
                       {datagram.from, datagram.fromPort},
                       port};
        report.fromSelf = FromOwnPort(datagram);
        if (m_settings.awaitedFrom && report.arrival->from == *m_settings.awaitedFrom)
            ++m_outcome.fromAwaited;
        // Sizes above MaxDatagramSize are passed as MaxDatagramSize + 1, so the handling still
        // sees a datagram over the limit while the length fits an int.
        const int count = datagram.size > std::size_t(MaxDatagramSize)
                              ? MaxDatagramSize + 1
                              : static_cast<int>(datagram.size);
        // With no answerPort set, the answer goes to the port the datagram arrived on;
        // answerToSendersPort is passed through as well.
        AnswerPort answerPort {m_settings.answerToSendersPort,
                               m_settings.answerPort ? *m_settings.answerPort : port};
        HandleDatagram(datagram.bytes, count,
                       {net::DottedAddress(datagram.from), datagram.fromPort, report.fromSelf},
                       m_settings.selectedType, answerPort, report.handling);
        // A datagram that is not shown takes no slot (m_used stays) and does not count toward
        // count, but it gets a note and the run goes on.
        if (!report.handling.shown) {
            m_notes.push_back(std::to_string(datagram.size) + " bytes from "
                              + net::EndpointText(report.arrival->from) + " on port "
                              + std::to_string(port)
                              + ": 65 bytes or more, left without a trace as the window leaves it");
            return true;
        }
        report.bytes.assign(datagram.bytes, datagram.bytes + count);
        if (report.handling.answer) {
            const DatagramAnswer &answer = *report.handling.answer;
            // The answer leaves now, before the batch is printed, and any refusal of it comes back
            // through refused with datagram.number.
            m_loop.Answer(datagram.socket, answer.bytes, datagram.from, answer.port);
        }
        ++m_outcome.handled;
        // The line is printed after the answers have left; it is made here only when it decides
        // whether the run ends.
        pending.printed = m_settings.until.has_value();
        // The line is made only when --until needs it, with its characters so the text can be
        // searched. write reuses its bytes later.
        if (pending.printed) {
            PrintedText line = Printed(DecodedLine(report.handling), true);
            if (line.characters.find(*m_settings.until) != std::wstring::npos)
                m_outcome.met = true;
            pending.line = std::move(line.bytes);
        }
        if (m_settings.count && m_outcome.handled >= *m_settings.count)
            m_outcome.met = true;
        // m_used advances only for shown datagrams, so the slot of a refused or unshown one is the
        // next reused.
        ++m_used;
        // Returning false makes the loop stop handing datagrams: the count was reached or the text
        // was found.
        return !m_outcome.met;
    }

    void refused(std::uint64_t number, int error)
    {
        // Every refusal is counted, even one whose datagram was already printed.
        ++m_outcome.refusedAnswers;
        // Told once its datagram's handling has returned: among those not yet printed.
        const auto found
            = std::find_if(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_used),
                           [number](const Pending &p) { return p.number == number; });
        // A refusal whose entry is no longer pending (printed in an earlier batch) is only
        // counted.
        if (found == m_pending.begin() + std::ptrdiff_t(m_used))
            return;
        Pending &pending = *found;
        // The report keeps the English reason, while the note printed with the line uses
        // Reason(error).
        pending.report.refusal = EnglishReason(error);
        // The entry found must have had an answer in its handling, since answer is dereferenced
        // here.
        const DatagramAnswer &answer = *pending.report.handling.answer;
        pending.notes.push_back(
            "answer to " + net::EndpointText({pending.report.arrival->from.address, answer.port})
            + " refused: " + Reason(error));
    }

    void failed(std::size_t socket, int error)
    {
        // The setting's line is queued even when it is empty, and a true result only marks the
        // outcome; handed then ends the run.
        if (m_settings.receiveFailed) {
            std::string line;
            if (m_settings.receiveFailed(socket, error, line))
                m_outcome.failed = true;
            m_notes.push_back(std::move(line));
            return;
        }
        m_notes.push_back("cannot receive on port " + std::to_string(m_ports[socket]) + ": "
                          + Reason(error));
    }

    // Prints what was handled since the last time, now that its answers have left.
    bool handed()
    {
        // Each datagram's own notes follow its line. Notes not tied to a shown datagram come after
        // the whole batch.
        for (std::size_t i = 0; i < m_used; ++i) {
            write(m_pending[i]);
            for (const std::string &note : m_pending[i].notes)
                m_output.Message(note);
        }
        m_used = 0;
        for (const std::string &note : m_notes)
            m_output.Message(note);
        m_notes.clear();
        // Once Flush fails, it keeps failing, so outputClosed stays set and every later handed
        // returns false.
        if (!m_output.Flush())
            m_outcome.outputClosed = true;
        return !m_outcome.outputClosed && !m_outcome.failed;
    }

    ListenOutcome &outcome() { return m_outcome; }

private:
    // One datagram handled in the current batch. Its strings and vectors keep their capacity when
    // the slot is reused.
    struct Pending
    {
        std::uint64_t number = 0; // the datagram's (Exchange::Datagram::number)
        Report report;
        std::string line; // printed, once made
        bool printed = false;
        std::vector<std::string> notes;
    };

    bool FromOwnPort(const ReceiveLoop::Datagram &datagram) const
    {
        // A datagram from any of the sockets held here: IsOwnSender with its port when it is one
        // of them, with none when it is not.
        const int port = datagram.fromPort;
        // ours is true when the sender's port is one of the local ports, in which case IsOwnSender
        // is also given that port.
        const bool ours = std::find(m_ports.begin(), m_ports.end(), port) != m_ports.end();
        return IsOwnSender(port, datagram.from, datagram.to, {ours ? port : 0});
    }

    void write(Pending &pending)
    {
        const Report &report = pending.report;
        // JSON output writes only the report object. The text form uses the line made in handle
        // when one was made, and otherwise builds it now.
        if (m_settings.json) {
            m_output.Add(JsonObject(report) + '\n');
        } else {
            if (!pending.printed)
                pending.line = Printed(DecodedLine(report.handling)).bytes;
            m_output.Add(ArrivalPrefix(*report.arrival) + pending.line + '\n');
            if (m_settings.dumpLines)
                m_output.Add("  " + DumpLine(report.handling) + '\n');
        }
        // A non-empty notice goes to standard error with the sender and arrival port.
        const std::string notice = Notice(report.handling);
        if (!notice.empty())
            m_output.Message(net::EndpointText(report.arrival->from) + " on port "
                             + std::to_string(report.arrival->port) + ": " + Printed(notice).bytes);
    }

    ReceiveLoop &m_loop;
    const std::vector<std::uint16_t> &m_ports;
    const ListenSettings &m_settings;
    Output &m_output;
    // The datagrams handled since the last handed(): the first m_used entries.
    std::vector<Pending> m_pending;
    std::size_t m_used = 0;
    // Notes for unshown datagrams and failed receives, printed after the batch's datagram lines.
    std::vector<std::string> m_notes;
    ListenOutcome m_outcome;
};

} // namespace

ListenOutcome Listen(ReceiveLoop &loop, const std::vector<std::uint16_t> &ports,
                     const ListenSettings &settings, Output &output,
                     std::optional<std::chrono::steady_clock::time_point> deadline, int signalFd)
{
    Handler handler(loop, ports, settings, output);
    ReceiveLoop::Callbacks callbacks;
    callbacks.handle = [&handler](const ReceiveLoop::Datagram &d) { return handler.handle(d); };
    callbacks.refused
        = [&handler](std::uint64_t number, int error) { handler.refused(number, error); };
    callbacks.failed = [&handler](std::size_t socket, int error) { handler.failed(socket, error); };
    callbacks.handed = [&handler] { return handler.handed(); };
    // Met already: nothing to wait for.
    ListenOutcome &outcome = handler.outcome();
    // A count of 0 or less is met before any wait. The loop never runs, and end keeps its default
    // Stopped.
    if (settings.count && *settings.count <= 0) {
        outcome.met = true;
        return outcome;
    }
    outcome.end = loop.Run(callbacks, deadline, signalFd);
    // Finish sends the answers still held and tells their refusals outside Run, so refused is not
    // called for them. The last handed then prints what the final batch and notes left.
    loop.Finish();
    handler.handed();
    return outcome;
}

} // namespace cli
