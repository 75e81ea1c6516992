/*
 * Pairs each captured datagram with what it answers, quotes or repeats, in one forward pass over
 * the capture in order. Four maps, keyed by text built from addresses, ports and answer keys, hold
 * the indices of earlier datagrams: reports still waiting per conversation, the same reports by
 * host address for answers sent to another port, byte-identical report copies, and everything sent
 * per conversation for ICMP quotes. Each datagram is tried in turn as an ICMP quote, an oversize
 * foreign datagram, an answer, a wrong-port answer and a report. Acknowledged and
 * NotAcknowledgedRight then read the findings that MatchCapture returns.
 */
#include "Pairing.h"

#include "Endpoint.h"
#include "Protocol.h"

#include <algorithm>
#include <map>

namespace capture {

namespace {

// Joins the numeric address and port as text, e.g. address 1 and port 8024 give "1:8024". The maps
// below compare these strings, not the numbers.
std::string Key(std::uint32_t address, std::uint16_t port)
{
    return std::to_string(address) + ":" + std::to_string(port);
}

// Reads a byte past the end as 0, so short datagrams can be classified without each caller
// checking the size.
std::uint8_t At(const Bytes &bytes, std::size_t index)
{
    return index < bytes.size() ? bytes[index] : 0;
}

// What identifies the answer a report waits for.
std::string ReportKey(const Bytes &report)
{
    // A text report waits for a text report with the same first byte. A frame waits for the
    // acknowledgement kind of its byte 1, plus the same byte 2.
    if (IsTextReport(report))
        return "t" + std::to_string(At(report, 0));
    return "f" + std::to_string(AcknowledgementKind(At(report, 1))) + ","
           + std::to_string(At(report, 2));
}

// What a datagram would answer, as ReportKey gives it for the report.
std::vector<std::string> AnswerKeys(const Bytes &datagram)
{
    // Gives up to two keys, since one datagram can look like a text report and also have three
    // bytes. Unlike ReportKey, it uses byte 1 as it is, so a frame key matches only when byte 1
    // equals the report's acknowledgement kind.
    std::vector<std::string> keys;
    if (IsTextReport(datagram))
        keys.push_back("t" + std::to_string(datagram[0]));
    if (datagram.size() >= 3)
        keys.push_back("f" + std::to_string(datagram[1]) + "," + std::to_string(datagram[2]));
    return keys;
}

} // namespace

Direction DirectionOf(const Bytes &bytes)
{
    // The text-report form is checked first, so such a datagram is a Report whatever byte 1 holds.
    // Otherwise only a marker at MarkerAt makes it a frame, and byte 1 picks the direction.
    if (IsTextReport(bytes))
        return Direction::Report;
    if (!IsMarker(At(bytes, MarkerAt)))
        return Direction::Text;
    switch (At(bytes, 1)) {
    case EventKind:
    case TerminalReportKind:
        return Direction::Report;
    case CommandKind:
    case ParamCommandKind:
        return Direction::Command;
    case 0x10:
    case CommandAcknowledgementKind:
    case 0x30:
    case 0x40:
        return Direction::Answer;
    // Any other kind byte under a marker is Text, as is a datagram without a marker.
    default:
        return Direction::Text;
    }
}

const char *DirectionWord(Direction direction)
{
    // Text leaves the switch for the final return, which also covers any value outside the four
    // named ones.
    switch (direction) {
    case Direction::Report:
        return "Report";
    case Direction::Answer:
        return "Answer";
    case Direction::Command:
        return "Command";
    case Direction::Text:
        break;
    }
    return "Text";
}

std::vector<Finding> MatchCapture(const std::vector<CapturedDatagram> &datagrams)
{
    // One Finding per datagram at the same index, so every index stored in findings or in the maps
    // addresses both vectors.
    std::vector<Finding> findings(datagrams.size());
    // The reports still waiting, oldest first: by conversation and the answer they wait for, and
    // by their addresses, the port they went to and that answer (for answers to another port).
    std::map<std::string, std::vector<int>> waiting;
    std::map<std::string, std::vector<int>> byHost;
    // The reports of a conversation with the same bytes, for retransmissions.
    std::map<std::string, std::vector<int>> copiesOf;
    // The datagrams by conversation, for the ICMP errors that quote them.
    std::map<std::string, std::vector<int>> sent;

    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const int i = static_cast<int>(k);
        const CapturedDatagram &d = datagrams[k];
        Finding &found = findings[k];
        found.direction = DirectionOf(d.payload);
        const std::string from = Key(d.source, d.sourcePort);
        const std::string to = Key(d.destination, d.destinationPort);
        // Conversation keys are directional ("from>to"). Answers look them up reversed, to find
        // the reports that went the other way.
        const std::string sentKey = from + ">" + to;

        // A datagram carried in an ICMP error never enters the maps. Its payload may be only the
        // start of the one sent, so it is compared as a prefix.
        if (d.quotedBy) {
            const auto list = sent.find(sentKey);
            if (list == sent.end())
                continue;
            // Scans newest first, so the latest earlier datagram that matches is named. Only the
            // first ICMP error that quotes a datagram is kept in its icmpIn.
            for (auto it = list->second.rbegin(); it != list->second.rend(); ++it) {
                const Bytes &earlier = datagrams[*it].payload;
                if (earlier.size() >= d.payload.size()
                    && std::equal(d.payload.begin(), d.payload.end(), earlier.begin())) {
                    found.quotes = *it;
                    if (findings[*it].icmpIn < 0)
                        findings[*it].icmpIn = i;
                    break;
                }
            }
            continue;
        }
        // An oversize Text datagram is dropped before it is recorded in sent, so it is never
        // paired and no ICMP error can be matched to it.
        if (found.direction == Direction::Text && d.payload.size() > MaxDatagramSize) {
            found.ours = false;
            continue;
        }
        // Every other datagram counts as sent, reports and answers alike, so a later ICMP error
        // can quote it.
        sent[sentKey].push_back(i);

        // An answer: the nearest report waiting in the conversation.
        const std::vector<std::string> keys = AnswerKeys(d.payload);
        std::vector<int> *bestList = nullptr;
        // The key whose newest waiting report is latest wins. Example: report 3 waits under the
        // text key and report 7 under the frame key, so 7 is answered.
        for (const std::string &key : keys) {
            auto list = waiting.find(to + ">" + from + "|" + key);
            if (list != waiting.end() && !list->second.empty()
                && (!bestList || list->second.back() > bestList->back()))
                bestList = &list->second;
        }
        if (bestList) {
            // Pops the newest waiting report, so a second identical answer goes to the next older
            // one. Forcing Answer below keeps this datagram from also being taken as a report.
            const int r = bestList->back();
            bestList->pop_back();
            findings[r].answer = i;
            found.answers = r;
            found.responseTime = d.nanoseconds - datagrams[r].nanoseconds;
            found.mismatches = MismatchingBytes(datagrams[r].payload, d.payload);
            found.direction = Direction::Answer;
            continue;
        }

        // An answer to the reporter's address at another port: it answers nothing. The nearest
        // waiting report without such an answer yet, else the nearest waiting one.
        int nearest = -1;
        int free = -1;
        for (const std::string &key : keys) {
            // byHost keys use the destination's dotted address instead of address and port, so the
            // reporter's host is found whatever port the answer went to.
            const auto list
                = byHost.find(net::DottedAddress(d.destination) + ">" + from + "|" + key);
            if (list == byHost.end())
                continue;
            for (auto it = list->second.rbegin(); it != list->second.rend(); ++it) {
                const int r = *it;
                // Answered reports are skipped. A report from the very port this datagram goes to
                // would already have been found as an ordinary answer above.
                if (findings[r].answer >= 0 || datagrams[r].sourcePort == d.destinationPort)
                    continue;
                // Example: candidates 9 (already has a wrong-port answer) and then 4 (free) give
                // nearest 9 and free 4, so report 4 is linked.
                nearest = std::max(nearest, r);
                if (findings[r].wrongPortIn < 0) {
                    free = std::max(free, r);
                    break;
                }
            }
        }
        const int report = free >= 0 ? free : nearest;
        if (report >= 0) {
            // Only the first wrong-port answer is kept on the report. The report stays waiting for
            // a proper answer.
            if (findings[report].wrongPortIn < 0)
                findings[report].wrongPortIn = i;
            found.wrongPortOf = report;
            found.direction = Direction::Answer;
            continue;
        }

        // Only a datagram that matched nothing above can become a report.
        if (ExpectsAcknowledgement(d.payload)) {
            found.report = true;
            const std::string key = ReportKey(d.payload);
            const std::string conversation = from + ">" + to + "|" + key;
            std::vector<int> &copies
                = copiesOf[conversation + "|" + std::string(d.payload.begin(), d.payload.end())];
            // The newest unanswered copy decides, and its own retransmissionOf is followed.
            // Example: unanswered copies 2, 5 and 8 all name 2.
            for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
                if (findings[*it].answer < 0) {
                    const int first = findings[*it].retransmissionOf;
                    found.retransmissionOf = first >= 0 ? first : *it;
                    break;
                }
            }
            copies.push_back(i);
            // The report enters both maps. Once answered it is popped from waiting but stays in
            // byHost, where the answer check above skips it.
            waiting[conversation].push_back(i);
            byHost[net::DottedAddress(d.source) + ">" + to + "|" + key].push_back(i);
        }
    }
    return findings;
}

bool Acknowledged(const std::vector<Finding> &findings, int i)
{
    // at() throws for an index out of range. A report is acknowledged only when no ICMP error
    // quotes its answer.
    const Finding &f = findings.at(static_cast<std::size_t>(i));
    return f.report && f.answer >= 0 && findings[static_cast<std::size_t>(f.answer)].icmpIn < 0;
}

int NotAcknowledgedRight(const std::vector<Finding> &findings)
{
    int count = 0;
    // Counts reports without a delivered answer, and delivered answers whose bytes differ from
    // those due. The || reads findings[i].answer only after Acknowledged proved it is 0 or more.
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (findings[i].report
            && (!Acknowledged(findings, static_cast<int>(i))
                || !findings[static_cast<std::size_t>(findings[i].answer)].mismatches.empty()))
            ++count;
    }
    return count;
}

} // namespace capture
