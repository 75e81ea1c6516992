#include "CaptureFile.h"

#include <algorithm>

#include <pcap/pcap.h>

namespace capture {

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
constexpr std::uint8_t ProtocolIcmp = 1;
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

// An ICMP error that quotes the packet it is about: destination unreachable, source quench,
// redirect, time exceeded, parameter problem.
bool IsIcmpError(std::uint8_t type)
{
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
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
    if (headerLength < 20 || fragment || totalLength < headerLength + 8
        || ip + totalLength > length)
        return false;
    const std::uint8_t protocol = frame[ip + 9];
    if (protocol == ProtocolIcmp) {
        // The error's IPv4 header, then the quoted IPv4 header and UDP header, then as much of
        // the quoted payload as the error holds.
        const std::uint8_t *icmp = frame + ip + headerLength;
        const std::uint8_t *quoted = icmp + 8;
        const std::size_t end = totalLength - headerLength;
        if (!IsIcmpError(icmp[0]) || end < 8 + 20 || quoted[0] >> 4 != 4
            || quoted[9] != ProtocolUdp)
            return false;
        const std::size_t quotedHeader = (quoted[0] & 0x0F) * 4u;
        if (quotedHeader < 20 || end < 8 + quotedHeader + 8)
            return false;
        const std::uint8_t *udp = quoted + quotedHeader;
        const std::size_t udpLength = Be16(udp + 4);
        if (udpLength < 8)
            return false;
        datagram.quotedBy = IcmpError {Be32(frame + ip + 12), icmp[0], icmp[1]};
        datagram.source = Be32(quoted + 12);
        datagram.destination = Be32(quoted + 16);
        datagram.sourcePort = Be16(udp);
        datagram.destinationPort = Be16(udp + 2);
        datagram.length = udpLength - 8;
        const std::size_t held = std::min(end - 8 - quotedHeader - 8, datagram.length);
        datagram.payload.assign(udp + 8, udp + 8 + held);
        return true;
    }
    if (protocol != ProtocolUdp)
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
        error = std::string(reason).rfind(named, 0) == 0 ? reason + named.size() : reason;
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
        datagram.nanoseconds = std::int64_t(header->ts.tv_sec) * 1000000000 + header->ts.tv_usec;
        datagrams.push_back(std::move(datagram));
    }
    if (records != nullptr)
        *records = number;
    if (status == PCAP_ERROR)
        error = pcap_geterr(capture);
    pcap_close(capture);
    return status != PCAP_ERROR;
}

} // namespace capture
