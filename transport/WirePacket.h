// A UDP datagram as it travelled: the IPv4 and UDP headers rebuilt around its payload, the way a
// capture file holds it (link type "raw IP"). Pure: no sockets, no allocation.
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

// A 20-byte IPv4 header without options and the 8-byte UDP header.
constexpr std::size_t IPv4UdpHeaderSize = 28;
// An IPv4 packet holds at most 65535 bytes, headers included.
constexpr std::size_t LargestIPv4Packet = 65535;
constexpr std::size_t LargestUdpPayload = LargestIPv4Packet - IPv4UdpHeaderSize;

// Writes into packet (IPv4UdpHeaderSize + size bytes) the IPv4 header (version 4, header length
// 20, total length, identification 0, no flags or fragment offset, TTL 64, protocol 17 and the
// header checksum), the UDP header (ports, length and the checksum over the pseudo-header, never
// 0), then the payload. Gives the packet's size, or 0 (nothing written) when size is above
// LargestUdpPayload.
std::size_t BuildIPv4Udp(const UdpAddressing &addressing, const std::uint8_t *payload,
                         std::size_t size, std::uint8_t *packet);
