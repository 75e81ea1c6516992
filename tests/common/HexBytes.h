// Bytes written as text, for the tests' tables: "0C 01 05" both ways.
#pragma once

#include <cstdint>
#include <iomanip>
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

inline std::string HexText(const std::vector<std::uint8_t> &bytes)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << (i ? " " : "") << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
            << static_cast<int>(bytes[i]);
    return out.str();
}
