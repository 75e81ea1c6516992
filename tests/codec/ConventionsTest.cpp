/*
 * Checks the text helpers against written-out expectations: StrToIntDef's acceptance rules through
 * a shared table, decimal and fixed-width hexadecimal formatting, the spaced hex dump of a byte
 * run, and HexDigitValue over all 256 byte values. The expected results are literals, not values
 * derived from the code under test.
 */
#include "Conventions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The expected field is what StrToIntDef returns with a default of -7, so -7 marks every rejected
// text.
struct StrToIntCase
{
    const char *name;
    std::string text;
    std::int32_t expected; // with default -7
};

// A function-local static, so the table is built once, on the first call, and returned by
// reference.
const std::vector<StrToIntCase> &StrToIntCases()
{
    static const std::vector<StrToIntCase> cases = {
        {"plain", "1234", 1234},
        {"zero", "0", 0},
        {"leading blanks", "   42", 42},
        {"plus sign", "+42", 42},
        {"minus sign", "-42", -42},
        {"blanks then sign", "  -5", -5},
        {"dollar hex", "$1F", 31},
        {"x hex", "x1f", 31},
        {"X hex", "X10", 16},
        {"0x hex", "0x10", 16},
        {"negative hex", "-$10", -16},
        {"upper 0X is not a prefix", "0X10", -7},
        {"prefix without digits", "$", -7},
        {"0x without digits", "0x", -7},
        {"empty", "", -7},
        {"blanks only", "   ", -7},
        {"sign only", "-", -7},
        {"trailing blank", "12 ", -7},
        {"blank after sign", "- 5", -7},
        {"letters", "Brak", -7},
        {"digits then letters", "12x", -7},
        {"hex digit in decimal", "1A", -7},
        {"largest", "2147483647", INT_MAX},
        {"one past largest", "2147483648", -7},
        {"smallest", "-2147483648", INT_MIN},
        {"one below smallest", "-2147483649", -7},
        {"largest hex", "$7FFFFFFF", INT_MAX},
        {"all ones hex is out of range", "$FFFFFFFF", -7},
        {"smallest hex", "-$80000000", INT_MIN},
        {"very long", "99999999999999999999999", -7},
        {"leading zeros", "0008024", 8024},
        {"minus one", "-1", -1},
        {"tab is not a blank", "\t5", -7},
    };
    return cases;
}

// The text may start with spaces but not tabs, then one sign, then one of the prefixes $, x, X or
// 0x but not 0X. Only digits of the chosen base may follow, to the end of the text. A hexadecimal
// magnitude must fit the signed range, so $FFFFFFFF is rejected while -$80000000 gives INT_MIN.
// Anything else, overflow included, yields the default.
TEST(StrToIntDef, FollowsTheTextRules)
{
    for (const auto &c : StrToIntCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StrToIntDef(c.text, -7), c.expected) << '"' << c.text << '"';
    }
}

TEST(IntToStr, SignedDecimalWithoutPadding)
{
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {0, "0"},
        {7, "7"},
        {-5, "-5"},
        {1234, "1234"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(IntToStr(value), text);
}

// The width keeps the low digits and pads with zeros. The rows show at most eight characters even
// for width 9, and width 0 still writes one digit.
TEST(IntToHex, FixedWidthUpperCase)
{
    struct Case
    {
        std::uint32_t value;
        int digits;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0x3, 2, "03"},    {0xAB, 2, "AB"},      {0x130, 3, "130"},
        {0xABC, 3, "ABC"}, {0x1234, 2, "34"},    {0xDEADBEEF, 8, "DEADBEEF"},
        {0x5, 0, "5"},     {0x1, 9, "00000001"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IntToHex(c.value, c.digits), c.text) << c.value << " / " << c.digits;
}

// The blank after the last byte is part of the expected line, and no bytes give an empty string.
TEST(HexLine, TwoUpperCaseDigitsAndABlankPerByte)
{
    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no bytes", {}, ""},
        {"one byte with a leading zero", {0x0C}, "0C "},
        {"lowest and highest", {0x00, 0xFF}, "00 FF "},
        {"every digit",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         "01 23 45 67 89 AB CD EF "},
        {"event report",
         {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x59},
         "0C 01 05 12 34 03 13 01 02 00 00 00 00 59 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexLine(c.bytes.data(), c.bytes.size()), c.line) << c.name;
}

TEST(HexDigitValue, EveryCharacter)
{
    // Written out apart from the code: each digit's value in either case, and -1 for every
    // other byte value, the letters after F, the zero byte and the bytes above 127 among them.
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    // The loop counts in int because a char counter could never pass 127 where char is signed, so
    // it would not end.
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        int expected = -1;
        for (int value = 0; value < 16; ++value) {
            if (c == lower[static_cast<std::size_t>(value)]
                || c == upper[static_cast<std::size_t>(value)])
                expected = value;
        }
        EXPECT_EQ(HexDigitValue(c), expected) << "byte " << code;
    }
}

// Bytes past the count are not shown, and a count of zero gives an empty line even when bytes are
// there.
TEST(HexLine, ReadsOnlyTheCountedBytes)
{
    const std::uint8_t bytes[] = {0xA1, 0xB2, 0xC3};
    EXPECT_EQ(HexLine(bytes, 2), "A1 B2 ");
    EXPECT_EQ(HexLine(bytes, 0), "");
}

} // namespace
