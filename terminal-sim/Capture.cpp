#include "Capture.h"

#include "Display.h"
#include "Socket.h"

#include <cmath>
#include <cstdio>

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

constexpr std::uint16_t EtherIPv4 = 0x0800;
constexpr std::uint16_t EtherVlan = 0x8100;
constexpr std::uint16_t EtherQinQ = 0x88A8;
constexpr std::uint8_t ProtocolUdp = 17;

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
    switch (linkType) {
    case LinkEthernet:
        offset = 12;
        while (offset + 2 <= length
               && (Be16(frame + offset) == EtherVlan || Be16(frame + offset) == EtherQinQ))
            offset += 4;
        if (offset + 2 > length || Be16(frame + offset) != EtherIPv4)
            return false;
        offset += 2;
        return true;
    case LinkLinuxCooked:
        offset = 16;
        return length >= 16 && Be16(frame + 14) == EtherIPv4;
    case LinkLinuxCooked2:
        offset = 20;
        return length >= 20 && Be16(frame) == EtherIPv4;
    case LinkNull:
        // The address family in the capturing host's byte order; AF_INET is 2 everywhere.
        offset = 4;
        return length >= 4 && (frame[0] == 2 || frame[3] == 2);
    case LinkRaw:
    case LinkIPv4:
        offset = 0;
        return true;
    default:
        return false;
    }
}

std::string Milliseconds(std::int64_t microseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld ms", static_cast<long long>(microseconds / 1000),
                  static_cast<long long>(microseconds % 1000));
    return text;
}

} // namespace

bool ParseFrame(int linkType, const std::uint8_t *frame, std::size_t length,
                CapturedDatagram &datagram)
{
    std::size_t ip = 0;
    if (!FindIPv4(linkType, frame, length, ip) || ip + 20 > length || frame[ip] >> 4 != 4)
        return false;
    const std::size_t headerLength = (frame[ip] & 0x0F) * 4u;
    const std::size_t totalLength = Be16(frame + ip + 2);
    const bool fragment = (Be16(frame + ip + 6) & 0x3FFF) != 0; // more fragments, or an offset
    if (headerLength < 20 || frame[ip + 9] != ProtocolUdp || fragment
        || totalLength < headerLength + 8 || ip + totalLength > length)
        return false;
    const std::uint8_t *udp = frame + ip + headerLength;
    const std::size_t udpLength = Be16(udp + 4);
    if (udpLength < 8 || headerLength + udpLength > totalLength)
        return false;
    datagram.source = Be32(frame + ip + 12);
    datagram.destination = Be32(frame + ip + 16);
    datagram.sourcePort = Be16(udp);
    datagram.destinationPort = Be16(udp + 2);
    datagram.payload.assign(udp + 8, udp + udpLength);
    return true;
}

bool ReadCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                 std::vector<CapturedDatagram> &datagrams, std::string &error, int *records)
{
    char reason[PCAP_ERRBUF_SIZE] = {};
    // In nanoseconds, as Ulmido records and tshark reads them; libpcap scales a file of
    // microseconds.
    pcap_t *capture
        = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, reason);
    if (!capture) {
        error = reason;
        return false;
    }
    const int linkType = pcap_datalink(capture);
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *frame = nullptr;
    int status = 0;
    int number = 0;
    while ((status = pcap_next_ex(capture, &header, &frame)) == 1) {
        CapturedDatagram datagram;
        datagram.frame = ++number;
        if (!ParseFrame(linkType, frame, header->caplen, datagram))
            continue;
        if (!ports.count(datagram.sourcePort) && !ports.count(datagram.destinationPort))
            continue;
        // Whole microseconds as Wireshark takes a frame's time (seconds in a double), so that a
        // delay reads the same here and in the dissector, from a file of either precision.
        const double seconds = static_cast<double>(header->ts.tv_sec)
                               + static_cast<double>(header->ts.tv_usec) / 1e9;
        datagram.microseconds = static_cast<std::int64_t>(std::floor(seconds * 1000000 + 0.5));
        datagrams.push_back(std::move(datagram));
    }
    if (records != nullptr)
        *records = number;
    if (status == PCAP_ERROR)
        error = pcap_geterr(capture);
    pcap_close(capture);
    return status != PCAP_ERROR;
}

std::vector<AckFinding> MatchCapture(const std::vector<CapturedDatagram> &datagrams)
{
    std::vector<AckFinding> findings(datagrams.size());
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const CapturedDatagram &report = datagrams[i];
        // A text report returned unchanged looks like a report itself.
        if (findings[i].role == AckFinding::Reply || !ExpectsAcknowledgement(report.payload))
            continue;
        findings[i].role = AckFinding::Report;
        for (std::size_t j = i + 1; j < datagrams.size(); ++j) {
            const CapturedDatagram &reply = datagrams[j];
            // The program answers at the sender's address but not at its port: match addresses.
            if (reply.source != report.destination || reply.destination != report.source)
                continue;
            const AckMatch match = MatchAcknowledgement(report.payload, reply.payload);
            if (match == AckMatch::Unrelated)
                continue;
            findings[i].other = static_cast<int>(j);
            findings[i].match = match;
            findings[i].delay = reply.microseconds - report.microseconds;
            if (findings[j].role != AckFinding::Reply) {
                findings[j].role = AckFinding::Reply;
                findings[j].other = static_cast<int>(i);
            }
            break;
        }
    }
    return findings;
}

std::string FormatCapture(const std::vector<CapturedDatagram> &datagrams, int selectedType)
{
    const std::vector<AckFinding> findings = MatchCapture(datagrams);
    std::string out;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const CapturedDatagram &d = datagrams[i];
        const std::string time = CaptureTimeText(d.microseconds);
        const PaneLines lines = DecodeForPanes(d.payload, AddressText(d.source), selectedType);
        out += time + "  " + ToString({d.source, d.sourcePort}) + " -> "
               + ToString({d.destination, d.destinationPort}) + "  "
               + std::to_string(d.payload.size()) + " B\n";
        const std::string indent(time.size() + 2, ' ');
        out += indent + TerminalText(lines.hex) + "\n";
        out += indent + DecodedText(lines) + "\n";
        const AckFinding &f = findings[i];
        switch (f.role) {
        case AckFinding::Report:
            if (f.other < 0)
                out += indent + "=> NOT ACKNOWLEDGED in the capture\n";
            else if (f.match == AckMatch::Right)
                out += indent + "=> acknowledged after " + Milliseconds(f.delay) + "\n";
            else
                out += indent + "=> WRONG acknowledgement (bytes differ) after "
                       + Milliseconds(f.delay) + "\n";
            break;
        case AckFinding::Reply:
            out += indent + "=> acknowledgement of the datagram at "
                   + CaptureTimeText(datagrams[f.other].microseconds) + "\n";
            break;
        case AckFinding::Plain:
            break;
        }
    }
    return out;
}

} // namespace sim
