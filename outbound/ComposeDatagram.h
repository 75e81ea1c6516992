// The data line's two notations, turned into datagram bytes.
//
// A line without a double quote is sent as the characters it is. A line with a double quote
// anywhere is a comma-separated list of hexadecimal byte values and quoted text pieces. Only the
// first 64 characters count, so a datagram is at most 64 bytes long.
#pragma once

#include "Protocol.h"

#include <array>
#include <cstdint>
#include <string>

struct Datagram
{
    // The send buffer (bound DatagramBufferBound), zero beyond what the composition wrote.
    std::array<std::uint8_t, DatagramBufferSize> bytes {};
    int length = 0;
};

// text is Windows-1250; never fails, an unusable line gives length 0.
Datagram ComposeDatagram(const std::string &text);
