// The program's text conventions: the integer conversions of the operator's fields and the
// fixed-width hexadecimal of every dump and decoded line. Texts are Windows-1250 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The upper-case hexadecimal digit of each nibble value.
inline constexpr char HexDigits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, 0 to 15; -1 for any other character. The
// program's one reading of a digit: the locale plays no part.
inline constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Leading blanks are skipped; an optional sign; then decimal digits, or hexadecimal digits after
// "$", "x", "X" or "0x". The empty text, any other character (a trailing blank included) or a
// value outside the signed 32-bit range gives defaultValue.
std::int32_t StrToIntDef(const std::string &text, std::int32_t defaultValue);

// Signed decimal without leading zeros or blanks.
std::string IntToStr(std::int32_t value);
// The same digits written backwards from end, which has room for 11 characters before it; returns
// where they begin.
char *IntToChars(std::int32_t value, char *end);

// value as exactly digits upper-case hexadecimal digits, with leading zeros (1 to 8 digits).
std::string IntToHex(std::uint32_t value, int digits);

// The dump line of bytes: every byte as two upper-case hexadecimal digits and a blank, so
// "0C 01 05 " for 0x0C 0x01 0x05, and the empty text for none.
std::string HexLine(const std::uint8_t *bytes, std::size_t count);
// The same into line, whose room is used again.
void HexLine(const std::uint8_t *bytes, std::size_t count, std::string &line);
