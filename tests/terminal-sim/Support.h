// Shared helpers of the simulator's tests.
#pragma once

#include "Conventions.h"
#include "Frames.h"

#include <cstdint>
#include <sstream>
#include <string>

// "0C 01 05" -> bytes 0x0C 0x01 0x05.
inline sim::Bytes Hex(const std::string &text)
{
    sim::Bytes bytes;
    std::istringstream in(text);
    int value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// The dump line without its last blank: bytes 0x0C 0x01 0x05 -> "0C 01 05".
inline std::string HexText(const sim::Bytes &bytes)
{
    std::string text = HexLine(bytes.data(), bytes.size());
    if (!text.empty())
        text.pop_back();
    return text;
}
