// Shared helpers of the simulator's tests.
#pragma once

#include "Conventions.h"
#include "FrameVectors.h"
#include "Frames.h"

#include <cstdint>
#include <string>

// The dump line without its last blank: bytes 0x0C 0x01 0x05 -> "0C 01 05".
inline std::string HexText(const sim::Bytes &bytes)
{
    std::string text = HexLine(bytes.data(), bytes.size());
    if (!text.empty())
        text.pop_back();
    return text;
}
