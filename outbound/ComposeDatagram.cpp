#include "ComposeDatagram.h"

#include "Conventions.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace {

// A datagram holds at most one byte per character used.
constexpr std::size_t UsedCharacters = MaxDatagramSize;

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct ScannedNumber
{
    bool hasDigits = false;
    std::uint32_t value = 0;
};

// The "%x" conversion of the C library, done by hand so that neither the locale nor the
// library's overflow handling can change what is sent: white space, one optional sign, an optional
// 0x or 0X, then hexadecimal digits up to the first other character. The "0" of a prefix counts
// as a digit read. A magnitude of 2^64 or more saturates to all ones (to zero with a minus sign);
// the stored unsigned value keeps the low 32 bits.
ScannedNumber ScanHex(std::string_view token)
{
    std::size_t i = 0;
    while (i < token.size() && IsScanSpace(token[i]))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }

    ScannedNumber result;
    if (i + 1 < token.size() && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
        result.hasDigits = true;
        i += 2;
    }

    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; i < token.size(); ++i) {
        const int digit = HexDigitValue(token[i]);
        if (digit < 0)
            break;
        result.hasDigits = true;
        if (magnitude > (UINT64_MAX >> 4))
            saturated = true;
        magnitude = (magnitude << 4) | static_cast<std::uint64_t>(digit);
    }

    if (saturated)
        magnitude = negative ? 0 : UINT64_MAX;
    else if (negative)
        magnitude = 0 - magnitude;
    result.value = static_cast<std::uint32_t>(magnitude);
    return result;
}

} // namespace

// The write position never passes the start of the token being read (a quoted token of length L
// moves it by L - 2, a number token by 1, and every token but the last is followed by a comma), so
// within 64 characters a four-byte store starts at 62 at the latest and a quoted copy ends at 63:
// every store stays inside the 66-byte buffer.
Datagram ComposeDatagram(const std::string &text)
{
    std::uint8_t buffer[DatagramBufferSize] = {};

    // The line is handled as the zero-terminated work copy it is in the window: the first 64
    // characters, ending early at a zero byte.
    std::string_view line(text.data(), text.size() < UsedCharacters ? text.size() : UsedCharacters);
    line = line.substr(0, line.find('\0'));

    Datagram datagram;
    if (line.find('"') == std::string_view::npos) {
        std::copy(line.begin(), line.end(), buffer);
        std::copy(std::begin(buffer), std::end(buffer), datagram.bytes.begin());
        datagram.length = static_cast<int>(line.size());
        return datagram;
    }

    std::size_t position = 0;
    std::size_t start = 0;
    while (start < line.size()) {
        if (line[start] == ',') {
            ++start;
            continue;
        }
        std::size_t end = line.find(',', start);
        if (end == std::string_view::npos)
            end = line.size();
        const std::string_view token = line.substr(start, end - start);
        start = end;

        if (token.front() == '"') {
            // Everything after the opening quote, the last character taken for the closing
            // quote: it stays just behind the new write position.
            for (std::size_t i = 1; i < token.size(); ++i)
                buffer[position + i - 1] = static_cast<std::uint8_t>(token[i]);
            buffer[position + token.size() - 1] = 0;
            if (token.size() >= 2)
                position += token.size() - 2;
        } else {
            const ScannedNumber number = ScanHex(token);
            if (number.hasDigits) {
                buffer[position] = static_cast<std::uint8_t>(number.value);
                buffer[position + 1] = static_cast<std::uint8_t>(number.value >> 8);
                buffer[position + 2] = static_cast<std::uint8_t>(number.value >> 16);
                buffer[position + 3] = static_cast<std::uint8_t>(number.value >> 24);
            }
            ++position;
        }
    }
    buffer[position] = 0;

    std::copy(std::begin(buffer), std::end(buffer), datagram.bytes.begin());
    datagram.length = static_cast<int>(position);
    return datagram;
}
