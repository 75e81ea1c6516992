// Bytes written as text, for the tests' tables: "0C 01 05" both ways.
#pragma once

#include "Conventions.h"
#include "FrameVectors.h"

#include <cstdint>
#include <string>
#include <vector>

// The dump line without its last blank: bytes 0x0C 0x01 0x05 -> "0C 01 05".
inline std::string HexText(const std::vector<std::uint8_t> &bytes)
{
    std::string text = HexLine(bytes.data(), bytes.size());
    if (!text.empty())
        text.pop_back();
    return text;
}
