// ComposeDatagram on any text. The whole 66-byte buffer is compared with a second, plain reading
// of the data line's rules (the C library's comma splitting over a 65-byte work copy), so bytes
// past the length are never left to chance either.

#include "ComposeDatagram.h"
#include "Conventions.h"
#include "FuzzInput.h"
#include "Protocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string.h>

namespace {

struct Expected
{
    std::array<std::uint8_t, DatagramBufferSize> bytes {};
    std::size_t length = 0;
};

bool IsScanSpace(char c)
{
    return std::strchr(" \t\n\v\f\r", c) != nullptr && c != 0;
}

int HexValue(char c)
{
    const char upper = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    const char *found = c != 0 ? std::strchr(HexDigits, upper) : nullptr;
    return found ? static_cast<int>(found - HexDigits) : -1;
}

// "%x": white space, a sign, "0x", hexadecimal digits; false when no digit was read.
bool ScanHex(const char *token, std::uint32_t *stored)
{
    const char *p = token;
    while (IsScanSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    bool digits = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        digits = true;
        p += 2;
    }
    unsigned __int128 magnitude = 0;
    bool huge = false;
    for (; HexValue(*p) >= 0; ++p) {
        digits = true;
        if (!huge)
            magnitude = magnitude * 16 + static_cast<unsigned>(HexValue(*p));
        if (magnitude >> 64)
            huge = true;
    }
    if (!digits)
        return false;
    std::uint64_t value = huge ? ~std::uint64_t {0} : static_cast<std::uint64_t>(magnitude);
    if (negative)
        value = huge ? 0 : 0 - value;
    *stored = static_cast<std::uint32_t>(value);
    return true;
}

Expected Model(const std::string &text)
{
    char work[MaxDatagramSize + 1] = {};
    std::memcpy(work, text.data(), std::min<std::size_t>(text.size(), MaxDatagramSize));
    Expected out;
    if (!std::strchr(work, '"')) {
        out.length = std::strlen(work);
        std::memcpy(out.bytes.data(), work, out.length);
        return out;
    }
    std::size_t position = 0;
    char *save = nullptr;
    for (char *token = strtok_r(work, ",", &save); token; token = strtok_r(nullptr, ",", &save)) {
        const std::size_t length = std::strlen(token);
        if (token[0] == '"') {
            std::memcpy(out.bytes.data() + position, token + 1, length - 1);
            out.bytes[position + length - 1] = 0;
            position += length >= 2 ? length - 2 : 0;
        } else {
            std::uint32_t value = 0;
            if (ScanHex(token, &value)) {
                for (int i = 0; i < 4; ++i)
                    out.bytes[position + static_cast<std::size_t>(i)]
                        = static_cast<std::uint8_t>(value >> (8 * i));
            }
            ++position;
        }
    }
    out.bytes[position] = 0;
    out.length = position;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const Datagram datagram = ComposeDatagram(text);

    FUZZ_CHECK(datagram.length >= 0 && datagram.length <= MaxDatagramSize);
    const auto length = static_cast<std::size_t>(datagram.length);
    // The byte at the final write position is always cleared.
    FUZZ_CHECK(datagram.bytes[length] == 0);

    const std::string used = text.substr(0, std::min<std::size_t>(text.size(), MaxDatagramSize));
    const std::string line = used.substr(0, used.find('\0'));
    if (line.find('"') == std::string::npos) {
        // Sent as the characters it is: the first 64, cut at a zero byte, and nothing else.
        FUZZ_CHECK(length == line.size());
        FUZZ_CHECK(
            std::equal(line.begin(), line.end(), datagram.bytes.begin(),
                       [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
        FUZZ_CHECK(std::all_of(datagram.bytes.begin() + static_cast<std::ptrdiff_t>(length),
                               datagram.bytes.end(), [](std::uint8_t b) { return b == 0; }));
    } else {
        FUZZ_CHECK(length <= 62);
    }

    const Expected expected = Model(text);
    FUZZ_CHECK(length == expected.length);
    FUZZ_CHECK(datagram.bytes == expected.bytes);
    return 0;
}
