#include "WirePacket.h"

#include <cstring>

#include <arpa/inet.h>

namespace {

constexpr std::uint8_t TimeToLive = 64;
constexpr std::uint8_t ProtocolIcmp = 1;
constexpr std::uint8_t ProtocolUdp = 17;

void Put16(std::uint8_t *at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void Put32(std::uint8_t *at, std::uint32_t value)
{
    Put16(at, value >> 16);
    Put16(at + 2, value & 0xFFFF);
}

// The Internet checksum's running sum, taken over the bytes as they lie in memory: four at a time,
// then what is left, an odd last byte padded with 0 after it. A ones'-complement sum in memory
// order comes out in memory order whatever the host's byte order, so the checksum it gives is
// stored as it is; 16-bit values in network order add to it as they are.
std::uint64_t AddMemory(std::uint64_t sum, const std::uint8_t *bytes, std::size_t size)
{
    for (; size >= 4; bytes += 4, size -= 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        sum += word;
    }
    if (size >= 2) {
        std::uint16_t word;
        std::memcpy(&word, bytes, 2);
        sum += word;
        bytes += 2;
        size -= 2;
    }
    if (size == 1) {
        std::uint8_t word[2] = {bytes[0], 0};
        std::uint16_t padded;
        std::memcpy(&padded, word, 2);
        sum += padded;
    }
    return sum;
}

// The checksum of a running sum, in memory order.
std::uint16_t Complement(std::uint64_t sum)
{
    // Folded to 33 bits, then to 16 three times: the second fold leaves a carry of at most 2,
    // the third one of at most 1, the last none.
    sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The IPv4 and UDP headers of a datagram (IPv4UdpHeaderSize bytes), the UDP checksum summed over
// the payload where it lies, so that a header can be written apart from its payload.
void WriteIPv4UdpHeaders(const UdpAddressing &addressing, const std::uint8_t *payload,
                         std::size_t size, std::uint8_t *headers)
{
    const std::size_t udpLength = 8 + size;
    std::uint8_t *ip = headers;
    BuildIPv4Header(addressing.sourceAddress, addressing.destinationAddress, ProtocolUdp,
                    IPv4UdpHeaderSize + size, ip);

    std::uint8_t *udp = headers + IPv4HeaderSize;
    Put16(udp, addressing.sourcePort);
    Put16(udp + 2, addressing.destinationPort);
    Put16(udp + 4, static_cast<std::uint32_t>(udpLength));
    Put16(udp + 6, 0);

    // The pseudo-header: both addresses, the protocol and the UDP length; then the UDP header,
    // whose 8 bytes leave the payload's words where they would be behind it.
    std::uint64_t sum = AddMemory(0, ip + 12, 8);
    sum += htons(ProtocolUdp);
    sum += htons(static_cast<std::uint16_t>(udpLength));
    sum = AddMemory(sum, udp, 8);
    sum = AddMemory(sum, payload, size);
    const std::uint16_t checksum = Complement(sum);
    // 0 would mean "no checksum"; its other ones'-complement form, the same in either order,
    // stands for it.
    const std::uint16_t stored = checksum == 0 ? 0xFFFF : checksum;
    std::memcpy(udp + 6, &stored, 2);
}

} // namespace

std::uint16_t InternetChecksum(const std::uint8_t *bytes, std::size_t size)
{
    return ntohs(Complement(AddMemory(0, bytes, size)));
}

void BuildIPv4Header(std::uint32_t sourceAddress, std::uint32_t destinationAddress,
                     std::uint8_t protocol, std::size_t totalLength, std::uint8_t *header)
{
    header[0] = 0x45; // version 4, five 32-bit words of header
    header[1] = 0; // no differentiated services
    Put16(header + 2, static_cast<std::uint32_t>(totalLength));
    Put16(header + 4, 0); // identification
    Put16(header + 6, 0); // flags and fragment offset
    header[8] = TimeToLive;
    header[9] = protocol;
    Put16(header + 10, 0);
    Put32(header + 12, sourceAddress);
    Put32(header + 16, destinationAddress);
    const std::uint16_t checksum = Complement(AddMemory(0, header, IPv4HeaderSize));
    std::memcpy(header + 10, &checksum, 2);
}

std::size_t BuildIPv4Udp(const UdpAddressing &addressing, const std::uint8_t *payload,
                         std::size_t size, std::uint8_t *packet)
{
    if (size > LargestUdpPayload)
        return 0;
    WriteIPv4UdpHeaders(addressing, payload, size, packet);
    if (size != 0)
        std::memcpy(packet + IPv4UdpHeaderSize, payload, size);
    return IPv4UdpHeaderSize + size;
}

void IPv4UdpTemplate::Prepare(const UdpAddressing &addressing)
{
    m_addressing = addressing;
    BuildIPv4Header(addressing.sourceAddress, addressing.destinationAddress, ProtocolUdp, 0,
                    m_headers);
    Put16(m_headers + 10, 0);
    std::uint8_t *udp = m_headers + IPv4HeaderSize;
    Put16(udp, addressing.sourcePort);
    Put16(udp + 2, addressing.destinationPort);
    Put16(udp + 4, 0);
    Put16(udp + 6, 0);
    m_ipSum = AddMemory(0, m_headers, IPv4HeaderSize);
    m_udpSum = AddMemory(0, m_headers + 12, 8) + htons(ProtocolUdp) + AddMemory(0, udp, 8);
}

std::size_t IPv4UdpTemplate::Build(const std::uint8_t *payload, std::size_t size,
                                   std::uint8_t *packet) const
{
    if (size > LargestUdpPayload)
        return 0;
    // A length adds the same to a ones'-complement sum wherever its 16-bit field lies in a
    // word; the UDP length is summed twice, in the pseudo-header and in the header.
    const std::uint16_t total = htons(static_cast<std::uint16_t>(IPv4UdpHeaderSize + size));
    const std::uint16_t udpLength = htons(static_cast<std::uint16_t>(8 + size));
    std::memcpy(packet, m_headers, IPv4UdpHeaderSize);
    std::memcpy(packet + 2, &total, 2);
    const std::uint16_t ipChecksum = Complement(m_ipSum + total);
    std::memcpy(packet + 10, &ipChecksum, 2);
    std::memcpy(packet + IPv4HeaderSize + 4, &udpLength, 2);
    const std::uint16_t checksum
        = Complement(AddMemory(m_udpSum + 2 * std::uint64_t(udpLength), payload, size));
    const std::uint16_t stored = checksum == 0 ? 0xFFFF : checksum;
    std::memcpy(packet + IPv4HeaderSize + 6, &stored, 2);
    if (size != 0)
        std::memcpy(packet + IPv4UdpHeaderSize, payload, size);
    return IPv4UdpHeaderSize + size;
}

std::size_t BuildIcmpUnreachable(std::uint32_t reporter, std::uint8_t code,
                                 const UdpAddressing &addressing, const std::uint8_t *payload,
                                 std::size_t size, std::size_t quoted, std::uint8_t *packet)
{
    if (size > LargestUdpPayload || quoted > size || quoted > LargestIcmpQuote)
        return 0;
    const std::size_t icmpLength = IcmpHeaderSize + IPv4UdpHeaderSize + quoted;
    const std::size_t total = IPv4HeaderSize + icmpLength;
    BuildIPv4Header(reporter, addressing.sourceAddress, ProtocolIcmp, total, packet);

    std::uint8_t *icmp = packet + IPv4HeaderSize;
    icmp[0] = IcmpDestinationUnreachable;
    icmp[1] = code;
    Put16(icmp + 2, 0);
    Put32(icmp + 4, 0);
    WriteIPv4UdpHeaders(addressing, payload, size, icmp + IcmpHeaderSize);
    if (quoted != 0)
        std::memcpy(icmp + IcmpHeaderSize + IPv4UdpHeaderSize, payload, quoted);
    const std::uint16_t checksum = Complement(AddMemory(0, icmp, icmpLength));
    std::memcpy(icmp + 2, &checksum, 2);
    return total;
}
