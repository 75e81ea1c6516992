// How the wire's facts are written for a person: the time of a datagram and the ICMP error the
// system reported for one, the same in ulmido-cli's lines and in ulmido-terminal's. Plain C++.
#pragma once

#include <cstdint>
#include <string>

// nanoseconds since 1970 as local time, "YYYY-MM-DD HH:MM:SS." and six digits of the second, or
// nine where the time is no whole microsecond.
std::string WireTimeText(std::int64_t nanoseconds);

// An ICMP error by its type and code: "port unreachable", "host unreachable" and the other
// destination-unreachable codes by name, any other as its numbers.
std::string IcmpErrorText(std::uint8_t type, std::uint8_t code);
