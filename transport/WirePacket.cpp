#include "WirePacket.h"

#include <cstring>

namespace {

constexpr std::uint8_t TimeToLive = 64;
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

// The Internet checksum's running sum: big-endian 16-bit words, an odd last byte padded with 0.
std::uint32_t AddWords(std::uint32_t sum, const std::uint8_t *bytes, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < size)
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    // 32768 words cannot overflow 32 bits; folded once, the sum can be passed on.
    return (sum & 0xFFFF) + (sum >> 16);
}

std::uint16_t Complement(std::uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

std::uint16_t InternetChecksum(const std::uint8_t *bytes, std::size_t size)
{
    return Complement(AddWords(0, bytes, size));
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
    Put16(header + 10, InternetChecksum(header, IPv4HeaderSize));
}

std::size_t BuildIPv4Udp(const UdpAddressing &addressing, const std::uint8_t *payload,
                         std::size_t size, std::uint8_t *packet)
{
    if (size > LargestUdpPayload)
        return 0;
    const std::size_t total = IPv4UdpHeaderSize + size;
    const std::size_t udpLength = 8 + size;

    std::uint8_t *ip = packet;
    BuildIPv4Header(addressing.sourceAddress, addressing.destinationAddress, ProtocolUdp, total,
                    ip);

    std::uint8_t *udp = packet + IPv4HeaderSize;
    Put16(udp, addressing.sourcePort);
    Put16(udp + 2, addressing.destinationPort);
    Put16(udp + 4, static_cast<std::uint32_t>(udpLength));
    Put16(udp + 6, 0);
    if (size != 0)
        std::memcpy(udp + 8, payload, size);

    // The pseudo-header: both addresses, the protocol and the UDP length.
    std::uint32_t sum = AddWords(0, ip + 12, 8);
    sum += ProtocolUdp;
    sum += static_cast<std::uint32_t>(udpLength);
    sum = AddWords(sum, udp, udpLength);
    const std::uint16_t checksum = Complement(sum);
    // 0 would mean "no checksum"; its other ones'-complement form stands for it.
    Put16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
    return total;
}
