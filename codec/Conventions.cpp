#include "Conventions.h"

#include <cstdint>

namespace {

int DigitValue(char c, int base)
{
    const int value = HexDigitValue(c);
    return value < base ? value : -1;
}

} // namespace

std::int32_t StrToIntDef(const std::string &text, std::int32_t defaultValue)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    int base = 10;
    if (i < size && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == '0' && text[i + 1] == 'x') {
        base = 16;
        i += 2;
    }

    if (i == size)
        return defaultValue;

    // The magnitude may reach 2^31 for the most negative value; anything beyond is out of range.
    constexpr std::uint64_t limit = 0x80000000u;
    std::uint64_t magnitude = 0;
    for (; i < size; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return defaultValue;
        magnitude
            = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return defaultValue;
    }

    if (negative)
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    if (magnitude == limit)
        return defaultValue;
    return static_cast<std::int32_t>(magnitude);
}

std::string IntToStr(std::int32_t value)
{
    char digits[12];
    char *const end = digits + sizeof digits;
    return std::string(IntToChars(value, end), end);
}

char *IntToChars(std::int32_t value, char *end)
{
    char *p = end;
    // Work on the magnitude in unsigned arithmetic so the most negative value needs no case.
    std::uint32_t magnitude
        = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return p;
}

std::string IntToHex(std::uint32_t value, int digits)
{
    if (digits < 1)
        digits = 1;
    if (digits > 8)
        digits = 8;
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = HexDigits[value & 0x0Fu];
        value >>= 4;
    }
    return text;
}

// The dump line is written straight into its final size: it is the longest text of every
// datagram, and a temporary per byte would cost more than the rest of the decoding.
std::string HexLine(const std::uint8_t *bytes, std::size_t count)
{
    std::string line;
    HexLine(bytes, count, line);
    return line;
}

void HexLine(const std::uint8_t *bytes, std::size_t count, std::string &line)
{
    line.assign(count * 3, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        line[i * 3] = HexDigits[bytes[i] >> 4];
        line[i * 3 + 1] = HexDigits[bytes[i] & 0x0F];
    }
}
