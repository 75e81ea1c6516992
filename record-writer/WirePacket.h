// A UDP datagram as it travelled: the IPv4 and UDP headers rebuilt around its payload, the way a
// capture file holds it (link type "raw IP"); and the ICMP error that the system reports for such
// a datagram, quoting it. Pure: no sockets, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

// Addresses and ports in host byte order.
struct UdpAddressing
{
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
    std::uint32_t destinationAddress = 0;
    std::uint16_t destinationPort = 0;
};

// An IPv4 header without options.
constexpr std::size_t IPv4HeaderSize = 20;
// A 20-byte IPv4 header without options and the 8-byte UDP header.
constexpr std::size_t IPv4UdpHeaderSize = IPv4HeaderSize + 8;
// An IPv4 packet holds at most 65535 bytes, headers included.
constexpr std::size_t LargestIPv4Packet = 65535;
constexpr std::size_t LargestUdpPayload = LargestIPv4Packet - IPv4UdpHeaderSize;

// The Internet checksum of size bytes: the ones' complement of the ones'-complement sum of their
// big-endian 16-bit words, an odd last byte padded with 0. A header whose checksum field is 0
// while it is summed gets the value for that field; one that holds its checksum sums to 0.
std::uint16_t InternetChecksum(const std::uint8_t *bytes, std::size_t size);

// Writes into header the 20 bytes of an IPv4 header: version 4, header length 20, the total
// length of the packet (header included), identification 0, no flags or fragment offset, TTL 64,
// the protocol number of what follows (17 UDP, 1 ICMP), the addresses (host byte order) and the
// header checksum.
void BuildIPv4Header(std::uint32_t sourceAddress, std::uint32_t destinationAddress,
                     std::uint8_t protocol, std::size_t totalLength, std::uint8_t *header);

// Writes into packet (IPv4UdpHeaderSize + size bytes) the IPv4 header (as BuildIPv4Header, with
// protocol 17), the UDP header (ports, length and the checksum over the pseudo-header, never 0),
// then the payload. Gives the packet's size, or 0 (nothing written) when size is above
// LargestUdpPayload.
std::size_t BuildIPv4Udp(const UdpAddressing &addressing, const std::uint8_t *payload,
                         std::size_t size, std::uint8_t *packet);

// The IPv4 and UDP headers of the datagrams between one pair of addresses and ports, built once
// with the sums of what does not change, so that each packet then takes only its lengths, its
// payload and the checksums finished from those sums: what a recording builds for every datagram
// of a conversation. Writes exactly what BuildIPv4Udp writes.
class IPv4UdpTemplate
{
public:
    IPv4UdpTemplate() { Prepare({}); }
    explicit IPv4UdpTemplate(const UdpAddressing &addressing) { Prepare(addressing); }

    void Prepare(const UdpAddressing &addressing);
    bool For(const UdpAddressing &addressing) const
    {
        return addressing.sourceAddress == m_addressing.sourceAddress
               && addressing.sourcePort == m_addressing.sourcePort
               && addressing.destinationAddress == m_addressing.destinationAddress
               && addressing.destinationPort == m_addressing.destinationPort;
    }
    // As BuildIPv4Udp with the addressing prepared.
    std::size_t Build(const std::uint8_t *payload, std::size_t size, std::uint8_t *packet) const;

private:
    UdpAddressing m_addressing;
    // The headers with lengths and checksums 0.
    std::uint8_t m_headers[IPv4UdpHeaderSize] {};
    // The running sums (in memory order) of the IPv4 header and of the UDP pseudo-header and
    // header, without the lengths.
    std::uint64_t m_ipSum = 0;
    std::uint64_t m_udpSum = 0;
};

// The ICMP header: type, code, checksum and four bytes unused by "destination unreachable".
constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::uint8_t IcmpDestinationUnreachable = 3;
// The most bytes of a datagram's payload that an ICMP error can quote: what fits in one IPv4
// packet after its own headers and the quoted IPv4 and UDP headers.
constexpr std::size_t LargestIcmpQuote
    = LargestIPv4Packet - IPv4HeaderSize - IcmpHeaderSize - IPv4UdpHeaderSize;

// Writes into packet (IPv4HeaderSize + IcmpHeaderSize + IPv4UdpHeaderSize + quoted bytes) the
// IPv4 packet of an ICMP "destination unreachable" (type 3) with code (0 net, 1 host, 3 port,
// ...) that reporter sent about the datagram of addressing and payload (size bytes): from
// reporter to the datagram's source address, the ICMP checksum right, quoting the datagram's
// IPv4 and UDP headers exactly as BuildIPv4Udp builds them (its lengths and UDP checksum those of
// all size bytes) followed by the first quoted bytes of its payload, as far as the system
// returned them. Gives the packet's size, or 0 (nothing written) when size is above
// LargestUdpPayload, or quoted above size or LargestIcmpQuote.
std::size_t BuildIcmpUnreachable(std::uint32_t reporter, std::uint8_t code,
                                 const UdpAddressing &addressing, const std::uint8_t *payload,
                                 std::size_t size, std::size_t quoted, std::uint8_t *packet);
