/*
 * Builds raw IPv4 packets from captured datagrams, either a UDP packet or an ICMP port-unreachable
 * that quotes one, and writes them to a pcap file of raw-IP link type. It also reads a capture
 * back, keeping only datagrams on given ports together with their frame numbers. Both packet
 * builders write big-endian fields with Put16 and Put32 and checksum with SumWords then Fold.
 * RawIcmpPortUnreachable reuses RawIPv4Udp for the packet it quotes. WriteRawCapture works through
 * a dead pcap handle, so no capture device is opened.
 */
#include "CaptureFile.h"

#include <pcap/pcap.h>

#include <algorithm>

namespace {

constexpr int LinkTypeRaw = 101; // LINKTYPE_RAW in the file header
constexpr std::size_t IPv4HeaderLength = 20;
constexpr std::size_t UdpHeaderLength = 8;
constexpr std::uint8_t ProtocolIcmp = 1;
constexpr std::uint8_t ProtocolUdp = 17;

// Writes the low 16 bits big-endian into bytes that already exist; out must hold at+2 bytes, since
// nothing grows it.
void Put16(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value)
{
    // High half first, so 0x7F000001 lands as 7F 00 00 01.
    Put16(out, at, value >> 16);
    Put16(out, at + 2, value & 0xFFFF);
}

// The ones' complement sum of 16-bit words, as the IPv4 and UDP checksums take it.
std::uint32_t SumWords(const std::uint8_t *bytes, std::size_t length, std::uint32_t sum)
{
    // The loop stops before a trailing odd byte, which is then taken as a word padded with a zero
    // low byte: AB CD EF sums 0xABCD + 0xEF00.
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2)
        sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    return sum;
}

std::uint16_t Fold(std::uint32_t sum)
{
    // Carries are folded back in until the sum fits 16 bits, then complemented: 0x1FFFE folds to
    // 0xFFFF, whose complement is 0.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// The 20-byte IPv4 header of a packet of the given total length, with its checksum.
std::vector<std::uint8_t> IPv4Header(std::uint32_t source, std::uint32_t destination,
                                     std::uint8_t protocol, std::size_t totalLength,
                                     std::uint16_t identification)
{
    std::vector<std::uint8_t> header(IPv4HeaderLength, 0);
    header[0] = 0x45; // version 4, five 32-bit words of header
    Put16(header, 2, static_cast<std::uint32_t>(totalLength));
    Put16(header, 4, identification);
    // Time to live of 64.
    header[8] = 64;
    header[9] = protocol;
    Put32(header, 12, source);
    Put32(header, 16, destination);
    // The checksum field is still zero from construction while the header is summed, so this must
    // follow every other field.
    Put16(header, 10, Fold(SumWords(header.data(), IPv4HeaderLength, 0)));
    return header;
}

} // namespace

std::vector<std::uint8_t> RawIPv4Udp(const sim::CapturedDatagram &datagram,
                                     std::uint16_t identification)
{
    const std::size_t udpLength = UdpHeaderLength + datagram.payload.size();
    std::vector<std::uint8_t> packet
        = IPv4Header(datagram.source, datagram.destination, ProtocolUdp,
                     IPv4HeaderLength + udpLength, identification);
    // Zero-filled room for the UDP header and payload; the checksum at offset 26 stays zero while
    // it is summed.
    packet.resize(IPv4HeaderLength + udpLength, 0);

    Put16(packet, 20, datagram.sourcePort);
    Put16(packet, 22, datagram.destinationPort);
    Put16(packet, 24, static_cast<std::uint32_t>(udpLength));
    std::copy(datagram.payload.begin(), datagram.payload.end(),
              packet.begin() + IPv4HeaderLength + UdpHeaderLength);
    // The pseudo-header: both addresses, the protocol and the UDP length; a sum of zero is sent
    // as 0xFFFF, since 0 means "no checksum".
    std::uint32_t sum = SumWords(packet.data() + 12, 8, ProtocolUdp + udpLength);
    // Seeded with the pseudo-header sum, where bytes 12 to 19 are the source and destination
    // addresses, this covers the UDP header and payload.
    std::uint16_t checksum = Fold(SumWords(packet.data() + IPv4HeaderLength, udpLength, sum));
    Put16(packet, 26, checksum == 0 ? 0xFFFF : checksum);
    return packet;
}

std::vector<std::uint8_t> RawIcmpPortUnreachable(const sim::CapturedDatagram &datagram,
                                                 std::uint16_t identification)
{
    // The quoted packet is built in full and carries the same identification as the ICMP packet
    // around it.
    const std::vector<std::uint8_t> quoted = RawIPv4Udp(datagram, identification);
    constexpr std::size_t IcmpHeaderLength = 8;
    const std::size_t total = IPv4HeaderLength + IcmpHeaderLength + quoted.size();
    std::vector<std::uint8_t> packet
        = IPv4Header(datagram.destination, datagram.source, ProtocolIcmp, total, identification);
    packet.resize(total, 0);
    packet[IPv4HeaderLength] = 3; // destination unreachable
    packet[IPv4HeaderLength + 1] = 3; // port unreachable
    std::copy(quoted.begin(), quoted.end(), packet.begin() + IPv4HeaderLength + IcmpHeaderLength);
    // The ICMP checksum covers the ICMP header and the quoted packet, and is taken while its own
    // field is still zero.
    Put16(packet, IPv4HeaderLength + 2,
          Fold(SumWords(packet.data() + IPv4HeaderLength, total - IPv4HeaderLength, 0)));
    return packet;
}

bool WriteRawCapture(const std::string &path, const std::vector<RawPacket> &packets,
                     std::string &error)
{
    pcap_t *dead = pcap_open_dead(DLT_RAW, 65535);
    if (!dead) {
        error = "pcap_open_dead failed";
        return false;
    }
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    if (!dumper) {
        error = pcap_geterr(dead);
        pcap_close(dead);
        return false;
    }
    for (const RawPacket &packet : packets) {
        pcap_pkthdr header {};
        header.ts.tv_sec = static_cast<time_t>(packet.microseconds / 1000000);
        header.ts.tv_usec = static_cast<suseconds_t>(packet.microseconds % 1000000);
        // Each packet is recorded whole, so the captured length equals the original length.
        header.caplen = header.len = static_cast<bpf_u_int32>(packet.bytes.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, packet.bytes.data());
    }
    // Only the flush result decides success; the dumper and handle are closed either way.
    const bool flushed = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    if (!flushed)
        error = "cannot write " + path;
    return flushed;
}

bool ReadNumberedDatagrams(const std::string &path, const std::vector<std::uint16_t> &ports,
                           std::vector<NumberedDatagram> &datagrams, int &total, std::string &error)
{
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_t *capture = pcap_open_offline(path.c_str(), reason);
    if (!capture) {
        error = reason;
        return false;
    }
    // libpcap names the link type of a LINKTYPE_RAW file by its DLT_RAW number, which is not the
    // number that the file and the capture decoder use.
    int linkType = pcap_datalink(capture);
    if (linkType == DLT_RAW)
        linkType = LinkTypeRaw;
    const auto wanted = [&ports](std::uint16_t port) {
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    total = 0;
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *frame = nullptr;
    int status = 0;
    // pcap_next_ex returns 1 for each record. Only PCAP_ERROR counts as failure, so reaching the
    // end of the file is success.
    while ((status = pcap_next_ex(capture, &header, &frame)) == 1) {
        NumberedDatagram numbered;
        // Every record read is counted from 1, including those skipped below, so frame numbers
        // follow the file's own order.
        numbered.frame = ++total;
        sim::CapturedDatagram &datagram = numbered.datagram;
        if (!sim::ParseFrame(linkType, frame, header->caplen, datagram))
            continue;
        if (!wanted(datagram.sourcePort) && !wanted(datagram.destinationPort))
            continue;
        // The timestamp is set only for kept datagrams, in microseconds.
        datagram.microseconds = std::int64_t(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        datagrams.push_back(std::move(numbered));
    }
    if (status == PCAP_ERROR)
        error = pcap_geterr(capture);
    pcap_close(capture);
    // Kept datagrams are appended after whatever the vector already held.
    return status != PCAP_ERROR;
}
