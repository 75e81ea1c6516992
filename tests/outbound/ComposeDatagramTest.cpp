/*
 * Checks how a data line becomes the bytes of a datagram, against a table of lines with the bytes
 * they must give and against thousands of random lines. A line with no double quote in its first
 * 64 characters goes out as its own text. Otherwise it is split at commas into quoted pieces, sent
 * as text, and number tokens, read as hexadecimal. The stores overlap: a number writes four bytes
 * yet moves on by one, and a quoted piece leaves its closing character behind, so later tokens can
 * uncover or overwrite them.
 */
#include "ComposeDatagram.h"
#include "FrameVectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the first length bytes count as sent; what lies behind them is checked separately in the
// random test.
Bytes Sent(const Datagram &datagram)
{
    return Bytes(datagram.bytes.begin(), datagram.bytes.begin() + datagram.length);
}

// "01234567890123..." cut to count characters.
std::string Digits(std::size_t count)
{
    std::string digits;
    for (std::size_t i = 0; i < count; ++i)
        digits += static_cast<char>('0' + i % 10);
    return digits;
}

Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

struct ComposeCase
{
    const char *name;
    std::string line;
    Bytes expected;
};

const std::vector<ComposeCase> &ComposeCases()
{
    // Built once on first call and kept for the process. The "zz" tokens carry no digits and move
    // on one byte without writing, which is how the rows after a number uncover its upper bytes:
    // "\"\",1234,zz" gives 34 12.
    static const std::vector<ComposeCase> cases = {
        // The notation of the data line, as the operator's manual shows it.
        {"hex digits and commas without a quote are text",
         "41,42,43",
         {0x34, 0x31, 0x2C, 0x34, 0x32, 0x2C, 0x34, 0x33}},
        {"quoted text then bytes", frames::AtLine, Hex(frames::AtDatagram)},
        {"bytes around quoted text", "02,\"ABC\",03", {0x02, 0x41, 0x42, 0x43, 0x03}},
        {"Windows-1250 text", "\"Wy\x9Clij\"", {0x57, 0x79, 0x9C, 0x6C, 0x69, 0x6A}},
        {"empty quoted piece adds nothing", "\"\",41,1FF", {0x41, 0xFF}},
        {"minus one", "-1,\"x\"", {0xFF, 0x78}},
        {"0x prefix", "0x41,\"B\"", {0x41, 0x42}},
        {"empty tokens skipped", ",,\"AB\",,0D,", {0x41, 0x42, 0x0D}},
        {"missing closing quote loses the last character", "\"ABC", {0x41, 0x42}},
        {"comma inside quotes splits the piece", "\"A,B\"", {0x0B}},
        {"blank behind the closing quote", "\"Hi\" , 0D", {0x48, 0x69, 0x22, 0x0D}},
        {"token without digits sends the left closing quote", "\"AB\",zz", {0x41, 0x42, 0x22}},
        {"token without digits exposes a number's second byte", "\"\",1234,zz", {0x34, 0x12}},
        {"leading blank makes a number token", " \"AB\",01", {0x00, 0x01}},
        {"quote inside plain words", "Say \"hi\"", {0x00}},
        {"two quotes only", "\"\"", {}},
        {"empty line", "", {}},

        // Limits of the line.
        {"line of 70 characters sends its first 64", Digits(70), Text(Digits(64))},
        {"quoted piece of 64 characters sends 62 bytes", "\"" + std::string(62, 'a') + "\"",
         Bytes(62, 'a')},
        {"quoted piece cut at 64 characters", "\"" + std::string(70, 'b') + "\"", Bytes(62, 'b')},
        {"quote beyond 64 characters is not seen", std::string(64, 'C') + "\"", Bytes(64, 'C')},
        {"zero byte ends the line", std::string("AB\0\"CD\"", 7), {0x41, 0x42}},
        {"zero byte ends a quoted line", std::string("\"AB\"\0,41", 8), {0x41, 0x42}},

        // The "%x" reading of a number token.
        {"lone quote advances by nothing", "\",41", {0x41}},
        {"lone quote at the end", "41,\"", {0x41}},
        {"0x alone counts as the digit 0", "\"A\",0x", {0x41, 0x00}},
        {"0x before a non-digit counts as 0", "\"A\",0xZ5", {0x41, 0x00}},
        {"x without 0 is no digit", "\"A\",x1", {0x41, 0x22}},
        {"sign without digits", "\"A\",-", {0x41, 0x22}},
        {"plus sign", "\"A\",+7F", {0x41, 0x7F}},
        {"white space before the number", "\"A\",\t\r\n\v\f 0X1b", {0x41, 0x1B}},
        {"lower-case digits", "\"A\",ab", {0x41, 0xAB}},
        {"digits end at the first other character", "\"A\",12G4", {0x41, 0x12}},
        {"minus one stores four bytes of ones", "\"\",-1,zz,zz,zz", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"low 32 bits of a long number", "\"\",123456789,zz,zz,zz", {0x89, 0x67, 0x45, 0x23}},
        {"largest 64-bit value", "\"\",FFFFFFFFFFFFFFFF,zz,zz,zz", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"2^64 saturates to all ones", "\"\",10000000000000000,zz,zz,zz", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"minus 2^64 saturates to zero",
         "\"\",-10000000000000000,zz,zz,zz",
         {0x00, 0x00, 0x00, 0x00}},
        {"minus a large number below 2^64",
         "\"\",-FFFFFFFF00000001,zz,zz,zz",
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"number over a quoted piece's left quote", "\"AB\",7", {0x41, 0x42, 0x07}},
    };
    return cases;
}

TEST(ComposeDatagram, SendsWhatTheNotationSays)
{
    for (const auto &c : ComposeCases()) {
        SCOPED_TRACE(c.name);
        const Datagram datagram = ComposeDatagram(c.line);
        EXPECT_EQ(Sent(datagram), c.expected);
    }
}

// What a composition leaves behind its length: nothing in a plain-text line, and in the token
// notation at most the tail of the last store (a quoted token's closing character and zero byte,
// or the upper bytes of a number).
TEST(ComposeDatagram, RandomLinesStayWithinTheDatagram)
{
    const std::string alphabet = "\"\"\",,,,0123456789abcdefABCDEFxX+- \tzG";
    // A fixed seed, so a failing line comes back the same on every run.
    std::mt19937 generator(20060307);
    std::uniform_int_distribution<int> lengthOf(0, 200);
    // Both bounds are inclusive, so the one value past the last index picks a random byte instead
    // of an alphabet character.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size());
    // Zero is left out because a zero byte ends the line, which would break the check that plain
    // text is sent whole.
    std::uniform_int_distribution<int> anyByte(1, 255);

    for (int round = 0; round < 5000; ++round) {
        std::string line(static_cast<std::size_t>(lengthOf(generator)), ' ');
        for (char &c : line) {
            const std::size_t i = pick(generator);
            c = i < alphabet.size() ? alphabet[i] : static_cast<char>(anyByte(generator));
        }
        SCOPED_TRACE(line);

        const Datagram datagram = ComposeDatagram(line);
        // Only the first 64 characters are read, and a quote beyond them does not switch to
        // tokens.
        const std::string used = line.substr(0, 64);
        const bool tokens = used.find('"') != std::string::npos;
        ASSERT_GE(datagram.length, 0);
        // With tokens, a quoted piece of 64 characters yields at most 62 bytes, since the opening
        // quote and the last character are dropped.
        ASSERT_LE(datagram.length, tokens ? 62 : 64);
        if (!tokens) {
            ASSERT_EQ(datagram.length, static_cast<int>(used.size()));
        }
        // Up to three bytes past the length may hold the tail of the last store, since a number
        // writes four bytes but advances by one; every byte beyond that must still be zero.
        const std::size_t clearFrom = static_cast<std::size_t>(datagram.length) + (tokens ? 3 : 0);
        for (std::size_t i = clearFrom; i < datagram.bytes.size(); ++i)
            ASSERT_EQ(datagram.bytes[i], 0) << "byte " << i;
    }
}

} // namespace
