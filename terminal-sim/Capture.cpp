/*
 * Turns a pcap or pcapng capture into the UDP datagrams on chosen ports, matches each report with
 * its answer and prints the result. ReadCapture opens the file with libpcap and passes every
 * record to ParseFrame. ParseFrame finds the IPv4 header for the link type and takes out either a
 * whole UDP datagram or the UDP header and payload that an ICMP error quotes. MatchCapture walks
 * the datagrams in file order and keeps maps of "address:port" keys to earlier indices. With them
 * it links ICMP errors to the datagrams they quote, answers to the newest waiting report, answers
 * sent to another port, and retransmissions. FormatCapture runs MatchCapture and prints each
 * datagram with its decoded pane lines and findings.
 */
#include "Capture.h"

#include "Display.h"
#include "Endpoint.h"
#include "Win1250.h"
#include "WireText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

#include <pcap/pcap.h>

namespace sim {

namespace {

// libpcap gives a file's link type as its DLT_ value, which is not always the number in the
// file: raw IP is LINKTYPE_RAW (101) on disk but DLT_RAW (12 here, 14 on some systems) in
// memory, and it is how Ulmido records.
constexpr int LinkNull = DLT_NULL; // BSD loopback
constexpr int LinkEthernet = DLT_EN10MB;
constexpr int LinkRaw = DLT_RAW;
constexpr int LinkLinuxCooked = DLT_LINUX_SLL;
constexpr int LinkIPv4 = DLT_IPV4;
constexpr int LinkLinuxCooked2 = DLT_LINUX_SLL2;

// EtherType values as they stand in the frame; the VLAN and QinQ tags each push the real type 4
// bytes further.
constexpr std::uint16_t EtherIPv4 = 0x0800;
constexpr std::uint16_t EtherVlan = 0x8100;
constexpr std::uint16_t EtherQinQ = 0x88A8;
// Values of the IPv4 protocol field (byte 9 of the header).
constexpr std::uint8_t ProtocolIcmp = 1;
constexpr std::uint8_t ProtocolUdp = 17;

// Big-endian read of two bytes: {0x08, 0x00} gives 0x0800. The caller must make sure both bytes
// lie inside the frame.
std::uint16_t Be16(const std::uint8_t *at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t Be32(const std::uint8_t *at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8
           | at[3];
}

// Where the IPv4 header begins in the frame; false when the frame holds none.
bool FindIPv4(int linkType, const std::uint8_t *frame, std::size_t length, std::size_t &offset)
{
    // On true, offset points at the first byte of the IPv4 header. Only the Ethernet case checks
    // the length against the offset; the other cases leave the header size check to ParseFrame.
    switch (linkType) {
    case LinkEthernet:
        // The EtherType follows the two 6-byte MAC addresses. Each tag moves it by 4: with one
        // 802.1Q tag the type is at 16 and IPv4 starts at 18.
        offset = 12;
        while (offset + 2 <= length
               && (Be16(frame + offset) == EtherVlan || Be16(frame + offset) == EtherQinQ))
            offset += 4;
        if (offset + 2 > length || Be16(frame + offset) != EtherIPv4)
            return false;
        offset += 2;
        return true;
    case LinkLinuxCooked:
        // Linux cooked v1 has a 16-byte header with the protocol in bytes 14-15.
        offset = 16;
        return length >= 16 && Be16(frame + 14) == EtherIPv4;
    case LinkLinuxCooked2:
        // Linux cooked v2 has a 20-byte header that begins with the protocol.
        offset = 20;
        return length >= 20 && Be16(frame) == EtherIPv4;
    case LinkNull:
        // The address family in the capturing host's byte order; AF_INET is 2 everywhere.
        offset = 4;
        // The family is a 4-byte integer in an unknown byte order, so the value 2 sits in the
        // first byte (little-endian) or the last (big-endian).
        return length >= 4 && (frame[0] == 2 || frame[3] == 2);
    case LinkRaw:
    case LinkIPv4:
        // The frame is the IP packet itself; ParseFrame's version check then rejects anything that
        // is not IPv4.
        offset = 0;
        return true;
    default:
        return false;
    }
}

// An ICMP error that quotes the packet it is about: destination unreachable, source quench,
// redirect, time exceeded, parameter problem.
bool IsIcmpError(std::uint8_t type)
{
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

std::string Key(std::uint32_t address, std::uint16_t port)
{
    return std::to_string(address) + ":" + std::to_string(port);
}

// Returns 0 past the end, so checks on short payloads never read out of range.
std::uint8_t At(const Bytes &bytes, std::size_t index)
{
    return index < bytes.size() ? bytes[index] : 0;
}

bool IsTextReport(const Bytes &bytes)
{
    const std::uint8_t n = At(bytes, 0);
    // A text report is n+2 bytes long with the marker last, at n+1. With four characters n is 7
    // and the marker is at byte 8.
    return (n == 7 || n == 8) && IsMarker(At(bytes, n + 1u));
}

// What identifies the answer a report waits for.
std::string ReportKey(const Bytes &report)
{
    // Text reports wait for an answer with the same length byte. The others wait for kind x 16,
    // wrapped to a byte, with the same counter: kind 2 with counter 5 gives "f32,5". An answer of
    // kind 0x20 with counter 5 then gives the same key in AnswerKeys.
    if (IsTextReport(report))
        return "t" + std::to_string(At(report, 0));
    return "f" + std::to_string(At(report, 1) * 16 % 256) + "," + std::to_string(At(report, 2));
}

// What a datagram would answer, as ReportKey gives it for the report.
std::vector<std::string> AnswerKeys(const Bytes &datagram)
{
    // Both keys can apply: a returned text report is a text answer, and its bytes 1-2 are read as
    // kind and counter as well. Datagrams shorter than 3 bytes give only the text key, or none.
    std::vector<std::string> keys;
    if (IsTextReport(datagram))
        keys.push_back("t" + std::to_string(datagram[0]));
    if (datagram.size() >= 3)
        keys.push_back("f" + std::to_string(datagram[1]) + "," + std::to_string(datagram[2]));
    return keys;
}

} // namespace

bool ParseFrame(int linkType, const std::uint8_t *frame, std::size_t length,
                CapturedDatagram &datagram)
{
    std::size_t ip = 0;
    // Needs the fixed 20-byte header inside the frame and version nibble 4.
    if (!FindIPv4(linkType, frame, length, ip) || ip + 20 > length || frame[ip] >> 4 != 4)
        return false;
    // The header length is counted in 32-bit words: 0x45 gives 20 bytes.
    const std::size_t headerLength = (frame[ip] & 0x0F) * 4u;
    const std::size_t totalLength = Be16(frame + ip + 2);
    // The mask keeps the more-fragments flag and the fragment offset but drops don't-fragment. A
    // fragment cannot hold a whole UDP datagram, so it is skipped.
    const bool fragment = (Be16(frame + ip + 6) & 0x3FFF) != 0; // more fragments, or an offset
    // The total length must leave room for an 8-byte UDP or ICMP header and must fit in the
    // captured bytes, so truncated records are skipped.
    if (headerLength < 20 || fragment || totalLength < headerLength + 8
        || ip + totalLength > length)
        return false;
    const std::uint8_t protocol = frame[ip + 9];
    if (protocol == ProtocolIcmp) {
        // The error's IPv4 header, then the quoted IPv4 header and UDP header, then as much of
        // the quoted payload as the error holds.
        const std::uint8_t *icmp = frame + ip + headerLength;
        const std::uint8_t *quoted = icmp + 8;
        // The ICMP message length, from the IPv4 total length; bytes past it, such as Ethernet
        // padding, are never read.
        const std::size_t end = totalLength - headerLength;
        // The ICMP header and a 20-byte quoted IPv4 header must be present, and the quoted packet
        // must be UDP.
        if (!IsIcmpError(icmp[0]) || end < 8 + 20 || quoted[0] >> 4 != 4
            || quoted[9] != ProtocolUdp)
            return false;
        const std::size_t quotedHeader = (quoted[0] & 0x0F) * 4u;
        // The quoted header may carry options, so its own length decides where the quoted UDP
        // header starts and whether all 8 of its bytes are present.
        if (quotedHeader < 20 || end < 8 + quotedHeader + 8)
            return false;
        const std::uint8_t *udp = quoted + quotedHeader;
        const std::size_t udpLength = Be16(udp + 4);
        if (udpLength < 8)
            return false;
        // The reporter is the source of the error packet itself, not of the quoted datagram.
        datagram.quotedBy = IcmpError {Be32(frame + ip + 12), icmp[0], icmp[1]};
        datagram.source = Be32(quoted + 12);
        datagram.destination = Be32(quoted + 16);
        datagram.sourcePort = Be16(udp);
        datagram.destinationPort = Be16(udp + 2);
        // Length is what the quoted UDP header declares; the error may hold less. With end = 44
        // and a 20-byte quoted header, 8 payload bytes are held even if length is 32.
        datagram.length = udpLength - 8;
        const std::size_t held = std::min(end - 8 - quotedHeader - 8, datagram.length);
        datagram.payload.assign(udp + 8, udp + 8 + held);
        return true;
    }
    // Only UDP and ICMP errors about UDP are kept.
    if (protocol != ProtocolUdp)
        return false;
    const std::uint8_t *udp = frame + ip + headerLength;
    const std::size_t udpLength = Be16(udp + 4);
    // Using the UDP length rather than the IP length leaves out any bytes past the datagram.
    if (udpLength < 8 || headerLength + udpLength > totalLength)
        return false;
    datagram.source = Be32(frame + ip + 12);
    datagram.destination = Be32(frame + ip + 16);
    datagram.sourcePort = Be16(udp);
    datagram.destinationPort = Be16(udp + 2);
    datagram.payload.assign(udp + 8, udp + udpLength);
    // For a datagram taken whole, the declared length and the payload size are equal.
    datagram.length = datagram.payload.size();
    return true;
}

bool ReadCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                 std::vector<CapturedDatagram> &datagrams, std::string &error, int *records)
{
    char reason[PCAP_ERRBUF_SIZE] = {};
    // Times as the file holds them, to the nanosecond where it holds nanoseconds.
    pcap_t *capture
        = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, reason);
    if (!capture) {
        // libpcap names the file before the reason; the caller names it once.
        const std::string named = path + ": ";
        // rfind(named, 0) == 0 tests whether the reason starts with "path: ", and only then is the
        // prefix cut.
        error = std::string(reason).rfind(named, 0) == 0 ? reason + named.size() : reason;
        return false;
    }
    const int linkType = pcap_datalink(capture);
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *frame = nullptr;
    int status = 0;
    int number = 0;
    // pcap_next_ex returns 1 for each record read and a negative value at end of file or on error,
    // so the loop stops at both.
    while ((status = pcap_next_ex(capture, &header, &frame)) == 1) {
        CapturedDatagram datagram;
        // Counted before any filtering, so the number matches the record's place in the file.
        datagram.frame = ++number;
        // caplen is the number of bytes saved in the record, which bounds every read in
        // ParseFrame.
        if (!ParseFrame(linkType, frame, header->caplen, datagram))
            continue;
        if (!ports.count(datagram.sourcePort) && !ports.count(datagram.destinationPort))
            continue;
        // With nanosecond precision requested, libpcap puts nanoseconds in tv_usec, so this adds
        // nanoseconds to the seconds.
        datagram.nanoseconds = std::int64_t(header->ts.tv_sec) * 1000000000 + header->ts.tv_usec;
        datagrams.push_back(std::move(datagram));
    }
    // When reading stops on an error, the count covers only the records read before it.
    if (records != nullptr)
        *records = number;
    if (status == PCAP_ERROR)
        error = pcap_geterr(capture);
    pcap_close(capture);
    // Any other stop, including the normal end of file, is a success.
    return status != PCAP_ERROR;
}

Direction DirectionOf(const Bytes &bytes)
{
    // Text reports are tested first: their marker is at n+1, so the MarkerAt test below would call
    // them text.
    if (IsTextReport(bytes))
        return Direction::Report;
    if (!IsMarker(At(bytes, MarkerAt)))
        return Direction::Text;
    // Byte 1 is the kind once a marker shows the datagram is a frame; unknown kinds count as text.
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
    default:
        return Direction::Text;
    }
}

const char *DirectionWord(Direction direction)
{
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
    // Reached for Text and for any value the switch does not list.
    return "Text";
}

std::vector<Finding> MatchCapture(const std::vector<CapturedDatagram> &datagrams)
{
    // Findings share their index with the datagrams. Every list in the maps below holds indices in
    // rising order, so back() is the newest.
    std::vector<Finding> findings(datagrams.size());
    // The reports still waiting, oldest first: by conversation and the answer they wait for, and
    // by their addresses, the port they went to and that answer (for answers to another port).
    std::map<std::string, std::vector<int>> waiting;
    std::map<std::string, std::vector<int>> byHost;
    // The reports of a conversation with the same bytes, for retransmissions.
    std::map<std::string, std::vector<int>> copiesOf;
    // The datagrams by conversation, for the ICMP errors that quote them.
    std::map<std::string, std::vector<int>> sent;

    // File order matters: every match looks back only at earlier datagrams.
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const int i = static_cast<int>(k);
        const CapturedDatagram &d = datagrams[k];
        Finding &found = findings[k];
        found.direction = DirectionOf(d.payload);
        const std::string from = Key(d.source, d.sourcePort);
        const std::string to = Key(d.destination, d.destinationPort);
        const std::string sentKey = from + ">" + to;

        // An ICMP error quotes the datagram it is about, so the same from>to key finds it. The
        // newest earlier datagram whose payload begins with the quoted bytes wins, since the quote
        // may be cut short. Only the first error is kept in icmpIn. Errors never enter the other
        // maps.
        if (d.quotedBy) {
            const auto list = sent.find(sentKey);
            if (list == sent.end())
                continue;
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
        // Oversized text datagrams are marked as not ours. They are left out of every map, so
        // nothing matches them.
        if (found.direction == Direction::Text && d.payload.size() > MaxDatagramSize) {
            found.ours = false;
            continue;
        }
        // Recorded before matching, so later ICMP errors can point at answers as well as reports.
        sent[sentKey].push_back(i);

        // An answer: the nearest report waiting in the conversation.
        const std::vector<std::string> keys = AnswerKeys(d.payload);
        std::vector<int> *bestList = nullptr;
        for (const std::string &key : keys) {
            // An answer goes the other way, so the waiting key is built with to and from swapped.
            // When both answer keys find a report, the one with the newer report wins.
            auto list = waiting.find(to + ">" + from + "|" + key);
            if (list != waiting.end() && !list->second.empty()
                && (!bestList || list->second.back() > bestList->back()))
                bestList = &list->second;
        }
        if (bestList) {
            const int r = bestList->back();
            // Each report is answered at most once. An older waiting report under the same key
            // stays for the next answer.
            bestList->pop_back();
            findings[r].answer = i;
            found.answers = r;
            found.responseTime = d.nanoseconds - datagrams[r].nanoseconds;
            found.mismatches = MismatchingBytes(datagrams[r].payload, d.payload);
            // Marked as an answer even when its bytes look like a report, and not registered as a
            // report itself.
            found.direction = Direction::Answer;
            continue;
        }

        // An answer to the reporter's address at another port: it answers nothing. The nearest
        // waiting report without such an answer yet, else the nearest waiting one.
        int nearest = -1;
        int free = -1;
        for (const std::string &key : keys) {
            const auto list
                = byHost.find(net::DottedAddress(d.destination) + ">" + from + "|" + key);
            if (list == byHost.end())
                continue;
            for (auto it = list->second.rbegin(); it != list->second.rend(); ++it) {
                const int r = *it;
                if (findings[r].answer >= 0 || datagrams[r].sourcePort == d.destinationPort)
                    continue;
                nearest = std::max(nearest, r);
                if (findings[r].wrongPortIn < 0) {
                    free = std::max(free, r);
                    break;
                }
            }
        }
        const int report = free >= 0 ? free : nearest;
        // The report stays in waiting, so a later answer to the right port can still acknowledge
        // it.
        if (report >= 0) {
            if (findings[report].wrongPortIn < 0)
                findings[report].wrongPortIn = i;
            found.wrongPortOf = report;
            found.direction = Direction::Answer;
            continue;
        }

        // Only datagrams that expect an acknowledgement become reports.
        if (ExpectsAcknowledgement(d.payload)) {
            found.report = true;
            const std::string key = ReportKey(d.payload);
            const std::string conversation = from + ">" + to + "|" + key;
            std::vector<int> &copies
                = copiesOf[conversation + "|" + std::string(d.payload.begin(), d.payload.end())];
            // The newest earlier copy still without an answer is the one retransmitted. The chain
            // leads to the first: if reports 2, 5 and 9 are identical and unanswered, 5 and 9 both
            // name 2.
            for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
                if (findings[*it].answer < 0) {
                    const int first = findings[*it].retransmissionOf;
                    found.retransmissionOf = first >= 0 ? first : *it;
                    break;
                }
            }
            copies.push_back(i);
            waiting[conversation].push_back(i);
            byHost[net::DottedAddress(d.source) + ">" + to + "|" + key].push_back(i);
        }
    }
    return findings;
}

bool Acknowledged(const std::vector<Finding> &findings, int i)
{
    const Finding &f = findings.at(static_cast<std::size_t>(i));
    // A report counts as acknowledged only when its answer drew no ICMP error. at() throws on an
    // index out of range.
    return f.report && f.answer >= 0 && findings[static_cast<std::size_t>(f.answer)].icmpIn < 0;
}

int NotAcknowledgedRight(const std::vector<Finding> &findings)
{
    int count = 0;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // The answer index is read only after Acknowledged has shown it is 0 or more. An answer
        // whose bytes differ from the report also counts.
        if (findings[i].report
            && (!Acknowledged(findings, static_cast<int>(i))
                || !findings[static_cast<std::size_t>(findings[i].answer)].mismatches.empty()))
            ++count;
    }
    return count;
}

std::string IcmpErrorText(const IcmpError &error)
{
    // The leading :: reaches the global function that takes type and code; the unqualified name
    // would find this overload.
    return ::IcmpErrorText(error.type, error.code);
}

std::string Milliseconds(std::int64_t nanoseconds)
{
    // The sign is printed on its own so the fraction stays positive: -1500000 ns gives "-1.500
    // ms".
    const char *sign = nanoseconds < 0 ? "-" : "";
    const long long magnitude = std::llabs(nanoseconds);
    char text[48];
    // Whole microseconds print three decimals (1500000 ns gives "1.500 ms"); anything finer prints
    // six (1500123 ns gives "1.500123 ms").
    if (magnitude % 1000 == 0)
        std::snprintf(text, sizeof text, "%s%lld.%03lld ms", sign, magnitude / 1000000,
                      magnitude / 1000 % 1000);
    else
        std::snprintf(text, sizeof text, "%s%lld.%06lld ms", sign, magnitude / 1000000,
                      magnitude % 1000000);
    return text;
}

std::string FormatCapture(const std::vector<CapturedDatagram> &datagrams, int selectedType)
{
    // The findings are computed here, so callers pass only the datagrams.
    const std::vector<Finding> findings = MatchCapture(datagrams);
    const auto timeOf
        = [&](int i) { return WireTimeText(datagrams[static_cast<std::size_t>(i)].nanoseconds); };
    // "ICMP port unreachable from 192.0.2.2 at TIME"
    const auto icmpOf = [&](int e) {
        const CapturedDatagram &error = datagrams[static_cast<std::size_t>(e)];
        return "ICMP " + IcmpErrorText(*error.quotedBy) + " from "
               + net::DottedAddress(error.quotedBy->reporter) + " at " + timeOf(e);
    };
    // "answer sent to port 8024, report came from port 9000"
    const auto wrongPort = [&](int answer, int report) {
        return "answer sent to port "
               + std::to_string(datagrams[static_cast<std::size_t>(answer)].destinationPort)
               + ", report came from port "
               + std::to_string(datagrams[static_cast<std::size_t>(report)].sourcePort);
    };
    std::string out;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const CapturedDatagram &d = datagrams[k];
        const Finding &f = findings[k];
        const std::string time = WireTimeText(d.nanoseconds);
        // Follow-up lines start under the text that comes after the time and its two spaces.
        const std::string indent(time.size() + 2, ' ');
        const std::string route = net::EndpointText({d.source, d.sourcePort}) + " -> "
                                  + net::EndpointText({d.destination, d.destinationPort});
        if (d.quotedBy) {
            // Printed as error sender -> source of the quoted datagram, since that host receives
            // the error. The size is the quoted UDP length, not the bytes held.
            out += time + "  " + net::DottedAddress(d.quotedBy->reporter) + " -> "
                   + net::DottedAddress(d.source) + "  ICMP " + IcmpErrorText(*d.quotedBy)
                   + " quoting " + route + ", " + std::to_string(d.length) + " B\n";
            out += indent + "=> "
                   + (f.quotes >= 0 ? "about the datagram at " + timeOf(f.quotes)
                                    : std::string("about no datagram in the capture"))
                   + "\n";
            continue;
        }
        // The source address is passed for decoding along with the selected terminal type.
        const PaneLines lines
            = DecodeForPanes(d.payload, net::DottedAddress(d.source), selectedType);
        out += time + "  " + route + "  " + std::to_string(d.payload.size()) + " B  "
               + DirectionWord(f.direction) + "\n";
        out += indent + Win1250ToTerminalUtf8(lines.hex) + "\n";
        out += indent + DecodedText(lines) + "\n";
        // The cases are tried in order: acknowledged (right or wrong bytes), answered but not
        // delivered, answered only at another port, no answer at all.
        if (f.report) {
            if (Acknowledged(findings, static_cast<int>(k))) {
                const Finding &answer = findings[static_cast<std::size_t>(f.answer)];
                out += indent
                       + (answer.mismatches.empty()
                              ? "=> acknowledged after "
                              : "=> WRONG acknowledgement (bytes differ) after ")
                       + Milliseconds(answer.responseTime) + "\n";
            } else if (f.answer >= 0) {
                out += indent + "=> NOT ACKNOWLEDGED: the answer at " + timeOf(f.answer)
                       + " was not delivered: "
                       + icmpOf(findings[static_cast<std::size_t>(f.answer)].icmpIn) + "\n";
            } else if (f.wrongPortIn >= 0) {
                const int icmp = findings[static_cast<std::size_t>(f.wrongPortIn)].icmpIn;
                out += indent
                       + "=> NOT ACKNOWLEDGED: " + wrongPort(f.wrongPortIn, static_cast<int>(k))
                       + " (answer at " + timeOf(f.wrongPortIn) + ")"
                       + (icmp >= 0 ? "; " + icmpOf(icmp) : std::string()) + "\n";
            } else {
                out += indent + "=> NOT ACKNOWLEDGED: no answer in the capture\n";
            }
            if (f.retransmissionOf >= 0)
                out += indent + "=> retransmission of the report at " + timeOf(f.retransmissionOf)
                       + "\n";
        } else if (f.answers >= 0 && f.icmpIn >= 0) {
            // An answer that never arrived acknowledges nothing.
            out += indent + "=> answer to the datagram at " + timeOf(f.answers)
                   + ", not delivered: " + icmpOf(f.icmpIn) + "\n";
        } else if (f.answers >= 0) {
            out += indent + "=> acknowledgement of the datagram at " + timeOf(f.answers) + "\n";
        } else if (f.wrongPortOf >= 0) {
            out += indent + "=> " + wrongPort(static_cast<int>(k), f.wrongPortOf) + " (report at "
                   + timeOf(f.wrongPortOf) + ")\n";
        }
        // Catches errors about datagrams that are neither report nor answer, including answers
        // sent to another port. Answers with an error were printed above.
        if (f.icmpIn >= 0 && !f.report && f.answers < 0)
            out += indent + "=> not delivered: " + icmpOf(f.icmpIn) + "\n";
    }
    return out;
}

} // namespace sim
