// Bytes written as text, for the tests' tables: "0C 01 05" both ways.
#pragma once

#include "Conventions.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// "0C 01 05" -> bytes 0x0C 0x01 0x05.
inline std::vector<std::uint8_t> Hex(const std::string &text)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    int value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// The dump line without its last blank: bytes 0x0C 0x01 0x05 -> "0C 01 05".
inline std::string HexText(const std::vector<std::uint8_t> &bytes)
{
    std::string text = HexLine(bytes.data(), bytes.size());
    if (!text.empty())
        text.pop_back();
    return text;
}
