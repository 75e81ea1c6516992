// IPv4 addresses and UDP ports as the programs, tools and tests read and write them:
// "192.0.2.1" and "192.0.2.1:8024". Pure: no sockets, no look-ups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// An IPv4 address and a UDP port, both in host byte order.
struct Endpoint
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Endpoint &other) const
    {
        return address == other.address && port == other.port;
    }
    bool operator!=(const Endpoint &other) const { return !(*this == other); }
};

constexpr std::uint32_t AnyAddress = 0; // 0.0.0.0: every address of this host
constexpr std::uint32_t LoopbackAddress = 0x7F000001; // 127.0.0.1

// The most characters of a dotted address, "255.255.255.255", and of an endpoint,
// "255.255.255.255:65535".
constexpr std::size_t LongestDottedAddress = 15;
constexpr std::size_t LongestEndpoint = LongestDottedAddress + 6;

// Writes address in dotted form, "192.0.2.1", into text, without a terminating zero, and gives
// the number of characters written (at most LongestDottedAddress). By hand: a channel writes
// out every datagram's sender, and snprintf would cost as much as the rest of its reception.
std::size_t WriteDottedAddress(std::uint32_t address, char *text);

// "192.0.2.1".
std::string DottedAddress(std::uint32_t address);

// "192.0.2.1:8024".
std::string EndpointText(const Endpoint &endpoint);

// A whole dotted address and nothing else: four decimal numbers from 0 to 255 of one to three
// digits, without a leading zero, and a dot between each two. Short forms ("127.1"), single
// numbers ("7"), octal or hexadecimal parts, signs, blanks and anything after the fourth number
// ("127.0.0.1 junk") are refused, as are host names.
bool ParseDottedAddress(std::string_view text, std::uint32_t &address);

// A port: one to five decimal digits (leading zeros allowed), at most 65535.
bool ParsePort(std::string_view text, std::uint16_t &port);

// "a.b.c.d:port", both parts as above. On failure endpoint is left as it was.
bool ParseEndpoint(std::string_view text, Endpoint &endpoint);

} // namespace net
