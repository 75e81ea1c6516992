/*
 * Table-driven checks of the nibble and decimal codecs. The readers take a field of nibbles out of
 * a byte buffer as binary, decimal or text. The writers lay a value out as packed decimal, as one
 * digit per byte or as characters, and the packers fill the shared OrderData buffer. Each row
 * names itself through SCOPED_TRACE, so a failure reports its row. Most writers get buffers
 * prefilled with Guard one byte past the expected output, and OrderData is refilled with Guard
 * before each packing, so a byte written outside the expected span, or left unwritten, fails the
 * byte-for-byte comparison.
 */
#include "Codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
// Fills the bytes a routine must not touch, so that a stray write shows.
constexpr std::uint8_t Guard = 0xEE;

// Copies a string's characters byte for byte, without a terminator, so a row can give its input as
// text or as raw bytes alike.
Bytes TextBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

std::string AsChars(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Copies every byte of OrderData, as sizeof gives it, so a comparison also covers the bytes after
// the packed fields.
Bytes OrderDataBytes()
{
    return Bytes(OrderData, OrderData + sizeof OrderData);
}

// One row for a field reader. A non-zero endFlag means the field's last nibble is the low nibble
// of its last byte, and zero means the high nibble. count is the field's length in nibbles, and
// the field starts in buffer[0].
struct FieldReadCase
{
    const char *name;
    Bytes buffer;
    int endFlag;
    int count;
    std::int32_t expected;
};

// The field begins in the first byte and skips that byte's high nibble when the count and end
// shape need it. With {0x12, 0x34}, end flag 1 and count 3, the field runs from the 2 of 0x12 to
// the 4 of 0x34, giving 0x234; end flag 0 runs from the 1 to the 3, giving 0x123. Nibbles shift in
// four bits at a time, so a ninth nibble pushes the first out of the 32 bits.
TEST(NibblesToInt, ReadsTheFieldOfEachShape)
{
    const std::vector<FieldReadCase> cases = {
        {"two nibbles ending low", {0x12, 0x34}, 1, 2, 0x12},
        {"three nibbles ending high", {0x12, 0x34}, 0, 3, 0x123},
        {"three nibbles ending low", {0x12, 0x34}, 1, 3, 0x234},
        {"four nibbles ending low", {0x12, 0x34}, 1, 4, 0x1234},
        {"four nibbles ending high", {0x01, 0x23, 0x40}, 0, 4, 0x1234},
        {"one nibble ending low", {0x12}, 1, 1, 0x2},
        {"one nibble ending high", {0x12}, 0, 1, 0x1},
        {"any non-zero end flag", {0x12, 0x34}, -7, 3, 0x234},
        {"nibbles above 9", {0xAB, 0xCD}, 1, 4, 0xABCD},
        {"eight nibbles fill 32 bits", {0xFF, 0xFF, 0xFF, 0xFE}, 1, 8, -2},
        {"nine nibbles keep the last eight", {0x0F, 0x12, 0x34, 0x56, 0x78}, 1, 9, 0x12345678},
        {"count 0", {0x12}, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NibblesToInt(c.buffer.data(), c.endFlag, c.count), c.expected);
    }
}

// An odd-length field ending high and one ending low split the middle byte: 0x34 gives its 3 to
// the first field and its 4 to the second, which starts one byte later.
TEST(NibblesToInt, TwoThreeNibbleFieldsShareThreeBytes)
{
    const Bytes buffer = {0x12, 0x34, 0x56};
    EXPECT_EQ(NibblesToInt(buffer.data(), 0, 3), 0x123);
    EXPECT_EQ(NibblesToInt(buffer.data() + 1, 1, 3), 0x456);
}

// Each nibble is taken as a decimal digit with no range check: 0x1A gives 1 * 10 + 10 = 20, 0xA9
// gives 10 * 10 + 9 = 109, and 0xFF gives 165. Ten nines make 9999999999, which less two times
// 2^32 leaves 1410065407.
TEST(BcdToInt, ReadsTheFieldAsDecimal)
{
    const std::vector<FieldReadCase> cases = {
        {"four digits ending low", {0x12, 0x34}, 1, 4, 1234},
        {"four digits ending high", {0x01, 0x23, 0x40}, 0, 4, 1234},
        {"three digits ending high", {0x12, 0x34}, 0, 3, 123},
        {"three digits ending low", {0x12, 0x34}, 1, 3, 234},
        {"two digits ending low", {0x12, 0x34}, 1, 2, 12},
        {"nibble 9 adds nine times its weight", {0x19}, 1, 2, 19},
        {"nibble 10 adds ten times its weight", {0x1A}, 1, 2, 20},
        {"high nibble 10 adds a hundred", {0xA9}, 1, 2, 109},
        {"nines and tens", {0x9A, 0xA9}, 1, 4, 10109},
        {"nibbles 15 are not rejected", {0xFF}, 1, 2, 165},
        {"nine digits are exact", {0x09, 0x99, 0x99, 0x99, 0x99}, 1, 9, 999999999},
        {"ten digits wrap in 32 bits", {0x99, 0x99, 0x99, 0x99, 0x99}, 1, 10, 1410065407},
        {"count 0", {0x12}, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BcdToInt(c.buffer.data(), c.endFlag, c.count), c.expected);
    }
}

// With a count at or below zero the readers return 0 without reading the buffer, which is why a
// null pointer can be passed.
TEST(FieldReaders, NegativeCountReadsNothing)
{
    EXPECT_EQ(NibblesToInt(nullptr, 1, -1), 0);
    EXPECT_EQ(NibblesToInt(nullptr, 0, -8), 0);
    EXPECT_EQ(BcdToInt(nullptr, 1, -1), 0);
    EXPECT_EQ(BcdToInt(nullptr, 0, -4), 0);
}

// Always reads four nibbles. When every nibble is at most 10 the result is decimal, with 10
// weighted like any digit, so 0x1A34 gives 2034. If any nibble is 11 or more, the four nibbles are
// returned as hexadecimal and the indicator is set to 1. The decimal path leaves the indicator
// alone, which Untouched makes visible. With end flag 0 the field spans three bytes, and the high
// nibble of the first byte and the low nibble of the third are not read.
TEST(Bcd4ToInt, ReadsDecimalOrFallsBackToHexadecimal)
{
    constexpr std::uint8_t Untouched = 0x5A;
    struct Case
    {
        const char *name;
        Bytes buffer;
        int endFlag;
        std::int32_t expected;
        std::uint8_t indicator;
    };
    const std::vector<Case> cases = {
        {"decimal ending low", {0x12, 0x34}, 1, 1234, Untouched},
        {"all nines", {0x99, 0x99}, 1, 9999, Untouched},
        {"nibble 10 counts as ten", {0x1A, 0x34}, 1, 2034, Untouched},
        {"last nibble 10 counts as ten", {0x12, 0x3A}, 1, 1240, Untouched},
        {"nines and tens", {0x9A, 0xA9}, 1, 10109, Untouched},
        {"leading ten", {0xA0, 0x00}, 1, 10000, Untouched},
        {"all tens", {0xAA, 0xAA}, 1, 11110, Untouched},
        {"nibble 11 falls back", {0x1B, 0x34}, 1, 0x1B34, 1},
        {"first nibble 11 falls back", {0xB0, 0x00}, 1, 0xB000, 1},
        {"last nibble 11 falls back", {0x12, 0x3B}, 1, 0x123B, 1},
        {"all nibbles 15", {0xFF, 0xFF}, 1, 0xFFFF, 1},
        {"decimal ending high", {0x01, 0x23, 0x40}, 0, 1234, Untouched},
        {"nines ending high", {0x09, 0x99, 0x90}, 0, 9999, Untouched},
        {"tens ending high", {0x0A, 0xAA, 0xA0}, 0, 11110, Untouched},
        {"ending high with first nibble 11", {0x0B, 0x00, 0x00}, 0, 0xB000, 1},
        {"ending high ignores the outer nibbles", {0xF1, 0x23, 0x4F}, 0, 1234, Untouched},
        {"ending high falls back", {0x01, 0xB3, 0x40}, 0, 0x1B34, 1},
        {"ending high falls back without the outer nibbles", {0xF1, 0xB3, 0x4F}, 0, 0x1B34, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each row, so a row sees only whether this call wrote the indicator.
        std::uint8_t indicator = Untouched;
        EXPECT_EQ(Bcd4ToInt(c.buffer.data(), c.endFlag, &indicator), c.expected);
        EXPECT_EQ(indicator, c.indicator);
    }
}

// The hexadecimal fallback still works when no indicator is given.
TEST(Bcd4ToInt, FallsBackWithoutAnIndicator)
{
    const Bytes buffer = {0x1B, 0x34};
    EXPECT_EQ(Bcd4ToInt(buffer.data(), 1, nullptr), 0x1B34);
}

// Each nibble becomes '0' plus its value, so 10 becomes ':' and 11 to 15 become ';' to '?'. A zero
// byte follows the count characters, and the call returns 0.
TEST(BcdToText, WritesDigitCharactersAndATerminator)
{
    struct Case
    {
        const char *name;
        Bytes buffer;
        int endFlag;
        int count;
        Bytes expected; // the count + 1 bytes written, then the untouched guard byte
    };
    const std::vector<Case> cases = {
        {"four nibbles with a ten", {0x12, 0x3A}, 1, 4, {0x31, 0x32, 0x33, 0x3A, 0x00, Guard}},
        {"nines and tens", {0x9A, 0xA9}, 1, 4, {0x39, 0x3A, 0x3A, 0x39, 0x00, Guard}},
        {"three nibbles ending high", {0x12, 0x34}, 0, 3, {'1', '2', '3', 0x00, Guard}},
        {"three nibbles ending low", {0x12, 0x34}, 1, 3, {'2', '3', '4', 0x00, Guard}},
        {"nibbles 11 to 15", {0xBC, 0xDE, 0xF0}, 0, 5, {';', '<', '=', '>', '?', 0x00, Guard}},
        {"count 0 writes only the terminator", {0x12}, 1, 0, {0x00, Guard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Sized to the expected output, whose last byte is Guard, so a write past the terminator
        // shows.
        Bytes text(c.expected.size(), Guard);
        EXPECT_EQ(
            BcdToText(reinterpret_cast<char *>(text.data()), c.buffer.data(), c.endFlag, c.count),
            0);
        EXPECT_EQ(text, c.expected);
    }
}

// A negative count writes not even the terminator, and the guard bytes on both sides of the target
// pointer stay as they were.
TEST(BcdToText, NegativeCountWritesNothing)
{
    Bytes text(4, Guard);
    EXPECT_EQ(BcdToText(reinterpret_cast<char *>(text.data() + 2), nullptr, 1, -1), 0);
    EXPECT_EQ(text, Bytes(4, Guard));
}

// Only nibbles equal to 10 inside the field become 0. A nibble outside the field keeps its 10,
// such as the high nibble of the first byte with count 3 ending low. Other values, 9 and 11 among
// them, stay.
TEST(BcdTenToZero, ClearsTheTensInsideTheField)
{
    struct Case
    {
        const char *name;
        Bytes buffer;
        int endFlag;
        int count;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"four tens ending low", {0xAA, 0xAA}, 1, 4, {0x00, 0x00}},
        {"three tens ending low", {0xAA, 0xAA}, 1, 3, {0xA0, 0x00}},
        {"three tens ending high", {0xAA, 0xAA}, 0, 3, {0x00, 0x0A}},
        {"four tens ending high", {0xAA, 0xAA, 0xAA}, 0, 4, {0xA0, 0x00, 0x0A}},
        {"other digits stay", {0xA5, 0x5A}, 1, 4, {0x05, 0x50}},
        {"elevens stay", {0xBA, 0xAB}, 1, 4, {0xB0, 0x0B}},
        {"nines stay", {0x9A, 0xA9}, 1, 4, {0x90, 0x09}},
        {"count 0", {0xAA}, 1, 0, {0xAA}},
        {"negative count", {0xAA}, 1, -2, {0xAA}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the routine rewrites the buffer in place and the table rows are const.
        Bytes buffer = c.buffer;
        BcdTenToZero(buffer.data(), c.endFlag, c.count);
        EXPECT_EQ(buffer, c.expected);
    }
}

// Writes value / divisor as the first digit, then the next digits with the divisor divided by ten
// each time until it reaches zero, filling alternate nibbles. With highFirst 1 the first digit
// goes in the high nibble and replaces the whole byte, so 7 over 10 turns 0xFF into 0x07. With 0
// it is ORed into the low nibble and earlier bits stay, so 123 over 100 into 0xF0 gives 0xF1 then
// 0x23. The first quotient is not reduced: 12345 over 1000 puts 12 (0xC) first. A negative
// remainder ORs in its high bits too, so -5 over 10 gives 0xFB.
TEST(IntToBcd, PacksOneDigitPerDivisorStep)
{
    struct Case
    {
        const char *name;
        Bytes before;
        std::int32_t value;
        std::int32_t divisor;
        int highFirst;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"four digits high first", {0xFF, 0xFF, Guard}, 2006, 1000, 1, {0x20, 0x06, Guard}},
        {"high digit replaces the whole byte", {0xFF, Guard}, 7, 10, 1, {0x07, Guard}},
        {"last digit in a high nibble", {0xFF, 0xFF, Guard}, 123, 100, 1, {0x12, 0x30, Guard}},
        {"first digit ORed into the low nibble",
         {0xF0, 0xFF, Guard},
         123,
         100,
         0,
         {0xF1, 0x23, Guard}},
        {"one digit low first", {0x50, Guard}, 3, 1, 0, {0x53, Guard}},
        {"leading quotient not reduced", {0xFF, 0xFF, Guard}, 12345, 1000, 1, {0xC3, 0x45, Guard}},
        {"negative remainders", {0xFF, Guard}, -5, 10, 1, {0xFB, Guard}},
        {"lowest value", {0xFF, Guard}, Int32Min, 1, 1, {0x00, Guard}},
        {"divisor 0 writes nothing", {Guard}, 5, 0, 1, {Guard}},
        {"negative divisor writes nothing", {Guard}, 5, -10, 0, {Guard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = c.before;
        IntToBcd(buffer.data(), c.value, c.divisor, c.highFirst);
        EXPECT_EQ(buffer, c.expected);
    }
}

// Uses the same digit sequence as IntToBcd, but each digit fills a whole byte, cut to eight bits.
// 3000 over 1 keeps 3000 - 11 * 256 = 184 (0xB8), and -5 over 10 writes 0 then -5 as 0xFB.
TEST(IntToDigits, WritesOneDigitPerByte)
{
    struct Case
    {
        const char *name;
        std::int32_t value;
        std::int32_t divisor;
        Bytes expected; // the digits, then the untouched guard byte
    };
    const std::vector<Case> cases = {
        {"four digits", 2006, 1000, {0x02, 0x00, 0x00, 0x06, Guard}},
        {"one digit", 7, 1, {0x07, Guard}},
        {"leading quotient not reduced", 12345, 1000, {0x0C, 0x03, 0x04, 0x05, Guard}},
        {"leading quotient cut to 8 bits", 3000, 1, {0xB8, Guard}},
        {"negative remainders", -5, 10, {0x00, 0xFB, Guard}},
        {"divisor 0 writes nothing", 5, 0, {Guard}},
        {"negative divisor writes nothing", 5, -1, {Guard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(c.expected.size(), Guard);
        IntToDigits(buffer.data(), c.value, c.divisor);
        EXPECT_EQ(buffer, c.expected);
    }
}

// A digit of 10 or more becomes 'A' plus the digit less 10, and a lower one becomes '0' plus the
// digit; the sum is cut to eight bits and no terminator follows. So 35 gives 'Z', and -5 over 10
// gives '0' then 0x30 - 5 = 0x2B. INT_MAX over 1 gives 0xFF + 0x37 = 0x136, kept as 0x36.
TEST(IntToDecText, WritesOneCharacterPerDigit)
{
    struct Case
    {
        const char *name;
        std::int32_t value;
        std::int32_t divisor;
        Bytes expected; // the characters, then the untouched guard byte
    };
    const std::vector<Case> cases = {
        {"four digits", 2006, 1000, {'2', '0', '0', '6', Guard}},
        {"nine is 9", 9, 1, {'9', Guard}},
        {"ten is A", 10, 1, {'A', Guard}},
        {"ninety-nine", 99, 10, {'9', '9', Guard}},
        {"a hundred from divisor 10 leads with A", 100, 10, {'A', '0', Guard}},
        {"leading quotient not reduced", 12345, 1000, {'C', '3', '4', '5', Guard}},
        {"thirty-five is Z", 35, 1, {'Z', Guard}},
        {"negative quotient is below 0", -5, 10, {'0', 0x2B, Guard}},
        {"highest value cut to 8 bits", Int32Max, 1, {0x36, Guard}},
        {"lowest value cut to 8 bits", Int32Min, 1, {0x30, Guard}},
        {"divisor 0 writes nothing", 5, 0, {Guard}},
        {"negative divisor writes nothing", 5, -1000, {Guard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes text(c.expected.size(), Guard);
        IntToDecText(reinterpret_cast<char *>(text.data()), c.value, c.divisor);
        EXPECT_EQ(text, c.expected);
    }
}

// One row for a writer of count nibbles from an unsigned value. Nibbles beyond the eighth are
// zero, because the value holds only 32 bits.
struct NibbleWriteCase
{
    const char *name;
    std::uint32_t value;
    int count;
    Bytes expected; // the count bytes written, then the untouched guard byte
};

// Each nibble goes to its own byte, most significant first. A count below eight drops the high
// nibbles, and a count of zero or less writes nothing.
TEST(IntToNibbles, WritesTheMostSignificantNibbleFirst)
{
    const std::vector<NibbleWriteCase> cases = {
        {"three nibbles", 0x1F, 3, {0x00, 0x01, 0x0F, Guard}},
        {"the low nibbles only", 0x1234, 2, {0x03, 0x04, Guard}},
        {"eight nibbles", 0x89ABCDEF, 8, {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, Guard}},
        {"ten nibbles lead with zeros",
         0xFFFFFFFF,
         10,
         {0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, Guard}},
        {"count 0 writes nothing", 0x1F, 0, {Guard}},
        {"negative count writes nothing", 0x1F, -3, {Guard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(c.expected.size(), Guard);
        IntToNibbles(c.value, buffer.data(), c.count);
        EXPECT_EQ(buffer, c.expected);
    }
}

// Same layout as IntToNibbles, but each nibble is written as an upper-case hexadecimal character,
// with no terminator. The trailing \xEE in the TextBytes rows is the Guard byte.
TEST(IntToHexText, WritesUpperCaseDigits)
{
    const std::vector<NibbleWriteCase> cases = {
        {"four digits", 0x1F, 4, {0x30, 0x30, 0x31, 0x46, Guard}},
        {"nine then ten", 0x9A, 2, {0x39, 0x41, Guard}},
        {"ten then nine", 0xA9, 2, {0x41, 0x39, Guard}},
        {"eight digits", 0xABCDEF01, 8, TextBytes("ABCDEF01\xEE")},
        {"the low digits only", 0x1234, 2, TextBytes("34\xEE")},
        {"ten digits lead with zeros", 0xFFFFFFFF, 10, TextBytes("00FFFFFFFF\xEE")},
        {"count 0 writes nothing", 0x1F, 0, {Guard}},
        {"negative count writes nothing", 0x1F, -1, {Guard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes text(c.expected.size(), Guard);
        IntToHexText(c.value, reinterpret_cast<char *>(text.data()), c.count);
        EXPECT_EQ(text, c.expected);
    }
}

struct TextReadCase
{
    const char *name;
    Bytes chars;
    int count;
    std::int32_t expected;
};

// Each byte becomes a digit and shifts in four bits at a time, with nothing rejected. A byte above
// '9' counts as its value less 0x37, so 'A' is 10, ':' is 3, '@' is 9, 'G' is 16 and 'a' is 42. A
// byte from space to '9' counts as its value less '0', so '/' is -1. The raw bytes 0, 9, 10 and 11
// in these rows count as themselves. 0x80 counts as 128, giving 128 - 0x37 = 0x49.
TEST(HexTextToInt, ReadsEveryByteAsAHexadecimalDigit)
{
    const std::vector<TextReadCase> cases = {
        {"upper case", TextBytes("A0"), 2, 160},
        {"lower case is 42 and on", TextBytes("a0"), 2, 672},
        {"two digits", TextBytes("FF"), 2, 255},
        {"slash after a digit", TextBytes("0/"), 2, -1},
        {"slash before a digit", TextBytes("/F"), 2, -1},
        {"minus before lower case", TextBytes("-f"), 2, -1},
        {"digit and a byte 0", {'7', 0x00}, 2, 112},
        {"raw nibble values", {0x0A, 0x0B}, 2, 0xAB},
        {"space is -16", TextBytes(" "), 1, -16},
        {"nine is 9", TextBytes("9"), 1, 9},
        {"colon is 3", TextBytes(":"), 1, 3},
        {"nine then colon", TextBytes("9:"), 2, 0x93},
        {"raw 9 and raw 10", {0x09, 0x0A}, 2, 0x9A},
        {"at sign is 9", TextBytes("@"), 1, 9},
        {"letter after F", TextBytes("G"), 1, 16},
        {"byte 0x80 is not negative", {0x80}, 1, 0x49},
        {"eight digits wrap to negative", TextBytes("FFFFFFFE"), 8, -2},
        {"highest value", TextBytes("7FFFFFFF"), 8, Int32Max},
        {"nine digits keep the last eight", TextBytes("F12345678"), 9, 0x12345678},
        {"count 0", TextBytes("F"), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexTextToInt(AsChars(c.chars).data(), c.count), c.expected);
    }
}

// Sums digit by digit in base ten. In these rows it returns -1 when a byte's digit is above 9:
// ':', 0x80, a raw 10, or a character among raw digits. A '/' is not rejected and adds -1, so "1/"
// gives 1 * 10 - 1 = 9. The sum wraps in 32 bits, so 4294967297, which is 2^32 + 1, gives 1.
TEST(DecTextToInt, ReadsCharactersOrRawDigits)
{
    const std::vector<TextReadCase> cases = {
        {"characters", TextBytes("123"), 3, 123},
        {"letter at the end", TextBytes("12a"), 3, -1},
        {"letter at the start", TextBytes("a12"), 3, -1},
        {"nines are in range", TextBytes("99"), 2, 99},
        {"colon is out of range", TextBytes("1:"), 2, -1},
        {"colon before a nine is out of range", TextBytes(":9"), 2, -1},
        {"byte 0x80 is out of range", {'1', 0x80}, 2, -1},
        {"slash adds a negative amount", TextBytes("1/"), 2, 9},
        {"only count characters", TextBytes("12x"), 2, 12},
        {"highest value", TextBytes("2147483647"), 10, Int32Max},
        {"sum wraps in 32 bits", TextBytes("4294967297"), 10, 1},
        {"raw digits", {1, 2, 3}, 3, 123},
        {"raw nines are in range", {9, 9}, 2, 99},
        {"raw ten is out of range", {1, 10}, 2, -1},
        {"raw character is out of range", {1, '5'}, 2, -1},
        {"raw zeros", {0, 0}, 2, 0},
        {"count 0", TextBytes("x"), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecTextToInt(AsChars(c.chars).data(), c.count), c.expected);
    }
}

// With a count of zero or less, both text readers return 0 before reading any byte, so null is
// accepted.
TEST(TextReaders, NegativeCountReadsNothing)
{
    EXPECT_EQ(HexTextToInt(nullptr, -1), 0);
    EXPECT_EQ(HexTextToInt(nullptr, 0), 0);
    EXPECT_EQ(DecTextToInt(nullptr, -1), 0);
    EXPECT_EQ(DecTextToInt(nullptr, 0), 0);
}

// The first two bytes of OrderData take the terminal number, packed as IntToBcd packs it with
// divisor 1000 and the high digit first, so 12345 leads with 0xC. The third byte takes the command
// code cut to eight bits, so 0x2A0 keeps 0xA0, and the remaining twelve bytes are zeroed.
TEST(PackOrderParams, PacksTheTerminalNumberAndCode)
{
    struct Case
    {
        const char *name;
        std::int32_t terminalNumber;
        std::int32_t commandCode;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"four digits", 1234, 0xA1, {0x12, 0x34, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"highest four digits", 9999, 0xFF, {0x99, 0x99, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"five digits", 12345, 0x41, {0xC3, 0x45, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"code cut to 8 bits", 0, 0x2A0, {0x00, 0x00, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative number", -5, 0x01, {0x00, 0xFB, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative code", 1, -1, {0x00, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"lowest number", Int32Min, 0, {0xFA, 0xF8, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled with Guard for each row, so the expected zeros prove that the call itself
        // clears the tail.
        std::memset(OrderData, Guard, sizeof OrderData);
        PackOrderParams(c.terminalNumber, c.commandCode);
        EXPECT_EQ(OrderDataBytes(), c.expected);
    }
}

// Checks every number from 0 to 9999 against IntToBcd. ASSERT stops at the first mismatch rather
// than reporting thousands of failures.
TEST(PackOrderParams, AgreesWithIntToBcdForFourDigits)
{
    for (std::int32_t n = 0; n <= 9999; ++n) {
        std::uint8_t packed[2] = {};
        IntToBcd(packed, n, 1000, 1);
        PackOrderParams(n, 0);
        ASSERT_EQ(OrderData[0], packed[0]) << n;
        ASSERT_EQ(OrderData[1], packed[1]) << n;
    }
}

// Writes thirteen digits, one per byte, and zeroes the two bytes after them. Value 0 takes one
// nibble, value 1 four, value 2 three, value 3 two and value 4 three. With hexSecond 0, value 1 is
// four decimal digits with an unreduced leading quotient (12345 gives 0x0C, 3, 4, 5). Otherwise it
// is four hexadecimal nibbles, so 1234 (0x4D2) gives 0, 4, 0x0D, 2. The other values keep their
// low nibbles, so -1 fills each with 0x0F.
TEST(PackOrderDigits, LaysOutThirteenDigits)
{
    struct Case
    {
        const char *name;
        std::int32_t values[5];
        int hexSecond;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"decimal second",
         {1, 1234, 0x130, 1, 5},
         0,
         {0x01, 0x01, 0x02, 0x03, 0x04, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00,
          0x00}},
        {"hexadecimal second",
         {1, 1234, 0x130, 1, 5},
         1,
         {0x01, 0x00, 0x04, 0x0D, 0x02, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00,
          0x00}},
        {"values wider than their nibbles",
         {0x1F, 0x12345, 0x1ABC, 0x1DE, 0x1234},
         1,
         {0x0F, 0x02, 0x03, 0x04, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x02, 0x03, 0x04, 0x00,
          0x00}},
        {"decimal second above 9999",
         {0, 12345, 0, 0, 0},
         0,
         {0x00, 0x0C, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00}},
        {"negative values",
         {-1, -1, -1, -1, -1},
         1,
         {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x00,
          0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(OrderData, Guard, sizeof OrderData);
        PackOrderDigits(c.values[0], c.values[1], c.values[2], c.values[3], c.values[4],
                        c.hexSecond);
        EXPECT_EQ(OrderDataBytes(), c.expected);
    }
}

} // namespace
