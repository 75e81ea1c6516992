/*
 * Tests the codec's helper routines: local date and time records converted to and from a shifted
 * seconds count under a chosen zone, in-place scrambling of 11-byte blocks and its inverse, event
 * codes classified into a status and an index, the first 64 bytes of a file copied into alarm.cnf,
 * and Polish letters converted between Mazovia and other code pages. The time tests use a fixture
 * that saves and restores TZ. The file tests run in a fresh temporary directory because alarm.cnf
 * is written relative to the current directory.
 */
#include "Auxiliary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Block = std::array<std::uint8_t, 11>;
using Bytes = std::vector<std::uint8_t>;

// Runs a test under a fixed time zone and puts the process's setting back afterwards.
class TimeShiftTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *zone = std::getenv("TZ");
        m_hadZone = zone != nullptr;
        if (m_hadZone)
            m_savedZone = zone;
    }

    void TearDown() override
    {
        if (m_hadZone)
            setenv("TZ", m_savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the library reread TZ, so later tests see the restored zone rather than the
        // last one used.
        tzset();
    }

    // Named zones need the system's zone files; a test skips instead of failing where one is
    // absent.
    static bool ZoneInstalled(const std::string &zone)
    {
        return fs::exists(fs::path("/usr/share/zoneinfo") / zone);
    }

    static void UseZone(const std::string &zone)
    {
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_savedZone;
};

struct LocalTime
{
    std::int32_t year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

TEST_F(TimeShiftTest, ConvertsBothWaysInAFixedZone)
{
    struct Case
    {
        const char *name;
        const char *zone;
        LocalTime local;
        std::int32_t shiftedSeconds;
    };
    // Each shifted count is the Unix seconds of the moment plus 21600: midnight UTC on 1 January
    // 1970 gives 21600, and 18:00 the day before gives 0. Warsaw times 2 hours later in summer and
    // 1 hour later in winter give the same counts as UTC, so the zone's offset is removed.
    const std::vector<Case> cases = {
        {"start of the standard count", "UTC", {1970, 1, 1, 0, 0, 0}, 21600},
        {"before the standard count", "UTC", {1969, 12, 31, 18, 0, 0}, 0},
        {"spring day", "UTC", {2006, 5, 15, 12, 34, 56}, 1147696496 + 21600},
        {"summer time in Warsaw", "Europe/Warsaw", {2006, 5, 15, 14, 34, 56}, 1147696496 + 21600},
        {"winter time in Warsaw", "Europe/Warsaw", {2006, 1, 15, 9, 0, 0}, 1137312000 + 21600},
        {"start of the count in Warsaw", "Europe/Warsaw", {1970, 1, 1, 1, 0, 0}, 21600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!ZoneInstalled(c.zone))
            GTEST_SKIP() << "time zone " << c.zone << " is not installed";
        UseZone(c.zone);

        // The 37 in TimeRecord's third field must not change the count, and converting back must
        // give 0 hundredths.
        const DateRecord date {c.local.year, static_cast<std::uint8_t>(c.local.day),
                               static_cast<std::uint8_t>(c.local.month)};
        const TimeRecord time {static_cast<std::uint8_t>(c.local.minute),
                               static_cast<std::uint8_t>(c.local.hour), 37,
                               static_cast<std::uint8_t>(c.local.second)};
        EXPECT_EQ(LocalToShiftedSeconds(&date, &time), c.shiftedSeconds);

        // Outputs start with values no case expects, so each field must be written.
        DateRecord outDate {-1, 0xEE, 0xEE};
        TimeRecord outTime {0xEE, 0xEE, 0xEE, 0xEE};
        ShiftedSecondsToLocal(c.shiftedSeconds, &outDate, &outTime);
        EXPECT_EQ(outDate.year, c.local.year);
        EXPECT_EQ(outDate.month, c.local.month);
        EXPECT_EQ(outDate.day, c.local.day);
        EXPECT_EQ(outTime.hour, c.local.hour);
        EXPECT_EQ(outTime.minute, c.local.minute);
        EXPECT_EQ(outTime.second, c.local.second);
        EXPECT_EQ(outTime.hundredths, 0);
    }
}

TEST_F(TimeShiftTest, RoundTripsEverySecondsCountInUtc)
{
    if (!ZoneInstalled("UTC"))
        GTEST_SKIP() << "time zone UTC is not installed";
    UseZone("UTC");

    // UTC has no daylight-saving change, so every count stands for one local time.
    constexpr std::int64_t Step = 9999991;
    for (std::int64_t s = std::numeric_limits<std::int32_t>::min();
         s <= std::numeric_limits<std::int32_t>::max(); s += Step) {
        const std::int32_t seconds = static_cast<std::int32_t>(s);
        DateRecord date {};
        TimeRecord time {};
        ShiftedSecondsToLocal(seconds, &date, &time);
        ASSERT_EQ(LocalToShiftedSeconds(&date, &time), seconds);
    }
}

// The block is taken by value; the routine must work in place and return the pointer it was given.
Block Scrambled(Block block)
{
    EXPECT_EQ(ScrambleBlock(block.data()), block.data());
    return block;
}

Block Unscrambled(Block block)
{
    EXPECT_EQ(UnscrambleBlock(block.data()), block.data());
    return block;
}

TEST(ScrambleBlock, ScramblesTheKnownBlocks)
{
    struct Case
    {
        const char *name;
        Block plain;
        Block scrambled;
    };
    const std::vector<Case> cases = {
        {"letters a to k",
         {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B},
         {0x9E, 0xFF, 0x9D, 0xFE, 0x9C, 0xFD, 0x9B, 0xFC, 0x9A, 0xFB, 0x99}},
        {"zeros",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scrambled(c.plain), c.scrambled);
        EXPECT_EQ(Unscrambled(c.scrambled), c.plain);
    }
}

TEST(ScrambleBlock, RoundTripsBlocksBelow0x80)
{
    // A fixed seed keeps the 100000 random blocks the same on every run.
    std::mt19937 generator(20060515);
    std::uniform_int_distribution<int> byte(0x00, 0x7F);
    for (int round = 0; round < 100000; ++round) {
        Block plain;
        for (auto &b : plain)
            b = static_cast<std::uint8_t>(byte(generator));
        ASSERT_EQ(Unscrambled(Scrambled(plain)), plain) << "round " << round;
    }
}

TEST(ScrambleBlock, RoundTripsEveryPairButTheKnownExceptions)
{
    // Every byte 1 after every scrambled byte 0, the rest zeros: only these pairs are lost.
    const auto isException = [](int plain, int scrambledBefore) {
        return ((plain == 0x80 || plain == 0xFE)
                && (scrambledBefore == 0x80 || scrambledBefore == 0x81))
               || ((plain == 0x81 || plain == 0xFF) && scrambledBefore == 0x80);
    };
    for (int scrambledBefore = 0; scrambledBefore < 256; ++scrambledBefore) {
        for (int plain = 0; plain < 256; ++plain) {
            // Byte 0 scrambles to its complement, as the known blocks show (0x61 to 0x9E, 0 to
            // 0xFF), so 0xFF minus scrambledBefore scrambles to scrambledBefore; the other nine
            // bytes are zero.
            const Block block = {static_cast<std::uint8_t>(0xFF - scrambledBefore),
                                 static_cast<std::uint8_t>(plain)};
            const bool restored = Unscrambled(Scrambled(block)) == block;
            ASSERT_EQ(restored, !isException(plain, scrambledBefore))
                << "byte " << plain << " after scrambled byte " << scrambledBefore;
        }
    }
}

TEST(ClassifyEventCode, ClassifiesByCode)
{
    struct Case
    {
        const char *name;
        int code;
        int status;
        int index;
    };
    // Codes 0x10 to 0x3F take their low four bits as index (0x27 gives 7), D codes add 16 (0xD3
    // gives 19), E1 to E3 give 16 and ED gives 32; anything else gives -1 for both. A bit above
    // the low byte is ignored for the groups (0x115 gives 5) but not for E2 and ED.
    const std::vector<Case> cases = {
        {"first group start", 0x10, 0, 0},
        {"second group", 0x27, 0, 7},
        {"third group end", 0x3F, 0, 15},
        {"D group", 0xD3, 0, 19},
        {"D group end", 0xDF, 0, 31},
        {"E1", 0xE1, 0, 16},
        {"E2", 0xE2, 0, 16},
        {"E3", 0xE3, 0, 16},
        {"ED", 0xED, 0, 32},
        {"E4", 0xE4, -1, -1},
        {"group 4", 0x40, -1, -1},
        {"group 0", 0x05, -1, -1},
        {"higher bits ignored by the groups", 0x115, 0, 5},
        {"higher bits count for E2", 0x1E2, -1, -1},
        {"higher bits count for ED", 0x1ED, -1, -1},
        {"negative code", -1, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 99 shows both outputs are written even for unclassified codes, while the
        // return is 0 in every case.
        int status = 99;
        int index = 99;
        EXPECT_EQ(ClassifyEventCode(c.code, &status, &index), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(index, c.index);
    }
}

// Runs a test in a fresh temporary working directory and returns to the old one afterwards.
class CopyAlarmConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "ulmido-alarm-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        fs::current_path(m_directory);
    }

    void TearDown() override
    {
        fs::current_path(m_previous);
        std::error_code ignored;
        fs::remove_all(m_directory, ignored);
    }

    // i*37+10 wraps modulo 256; since 37 is odd, the first 256 bytes all differ, so a shifted or
    // partial copy shows up.
    static Bytes Pattern(std::size_t size)
    {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 10);
        return bytes;
    }

    static void WriteFile(const fs::path &path, const Bytes &bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    static Bytes ReadFile(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_directory;

private:
    fs::path m_previous;
};

TEST_F(CopyAlarmConfigTest, CopiesTheFirst64Bytes)
{
    struct Case
    {
        const char *name;
        std::size_t sourceSize;
    };
    const std::vector<Case> cases = {
        {"longer source", 100},
        {"source of exactly 64 bytes", 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = Pattern(c.sourceSize);
        WriteFile(m_directory / "source.bin", source);
        // An older, longer alarm.cnf of 200 bytes is put first, so matching exactly 64 bytes also
        // proves it was truncated.
        WriteFile("alarm.cnf", Bytes(200, 0x55));
        EXPECT_EQ(CopyAlarmConfig((m_directory / "source.bin").c_str()), 0);
        EXPECT_EQ(ReadFile("alarm.cnf"), Bytes(source.begin(), source.begin() + 64));
    }
}

TEST_F(CopyAlarmConfigTest, LeavesAlarmConfigUntouchedForABadSource)
{
    struct Case
    {
        const char *name;
        std::size_t sourceSize;
        bool createSource;
        int expected;
    };
    // A missing source gives 1 and one shorter than 64 bytes gives 2, empty included; in both, the
    // earlier alarm.cnf must stay byte for byte.
    const std::vector<Case> cases = {
        {"missing source", 0, false, 1},
        {"source of 63 bytes", 63, true, 2},
        {"empty source", 0, true, 2},
    };
    const Bytes previous = Pattern(70);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_directory / c.name;
        if (c.createSource)
            WriteFile(source, Pattern(c.sourceSize));
        WriteFile("alarm.cnf", previous);
        EXPECT_EQ(CopyAlarmConfig(source.c_str()), c.expected);
        EXPECT_EQ(ReadFile("alarm.cnf"), previous);
    }
}

TEST_F(CopyAlarmConfigTest, MissingSourceCreatesNoAlarmConfig)
{
    EXPECT_EQ(CopyAlarmConfig((m_directory / "missing.bin").c_str()), 1);
    EXPECT_FALSE(fs::exists("alarm.cnf"));
}

TEST_F(CopyAlarmConfigTest, ReportsAnAlarmConfigThatCannotBeCreated)
{
    // A directory in its place stops the creation even for root.
    WriteFile(m_directory / "source.bin", Pattern(64));
    ASSERT_TRUE(fs::create_directory("alarm.cnf"));
    // Code 3 is for an alarm.cnf that cannot be created, and the directory must survive.
    EXPECT_EQ(CopyAlarmConfig((m_directory / "source.bin").c_str()), 3);
    EXPECT_TRUE(fs::is_directory("alarm.cnf"));
}

TEST_F(CopyAlarmConfigTest, ReportsAFailedWrite)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available";
    // Opening succeeds, but no byte can be stored.
    WriteFile(m_directory / "source.bin", Pattern(64));
    // Linking alarm.cnf to /dev/full makes the write step fail, which must give code 4.
    fs::create_symlink("/dev/full", "alarm.cnf");
    EXPECT_EQ(CopyAlarmConfig((m_directory / "source.bin").c_str()), 4);
}

// Five strings of 18 bytes each: position i of each other string is what position i of
// MazoviaLetters converts to in that form.
const std::string MazoviaLetters
    = "\x8F\x95\x90\x9C\xA5\xA3\x98\xA0\xA1\x86\x8D\x91\x92\xA4\xA2\x9E\xA6\xA7";
const std::string Cp852Letters
    = "\xA4\x8F\xA8\x9D\xE3\xE0\x97\x8D\xBD\xA5\x86\xA9\x88\xE4\xA2\x98\xAB\xBE";
const std::string IsoLetters
    = "\xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAC\xAF\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBC\xBF";
const std::string BaseLetters = "ACELNOSZZacelnoszz";
const std::string WindowsLetters
    = "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF";

std::string AsciiBytes()
{
    std::string text;
    // Every byte from 1 to 0x7F; 0 is left out because it ends the C string the routine walks.
    for (int c = 1; c < 0x80; ++c)
        text += static_cast<char>(c);
    return text;
}

TEST(TransliteratePolish, ConvertsBetweenMazoviaAndTheOtherForms)
{
    struct Case
    {
        const char *name;
        std::string text;
        int direction;
        std::string expected;
    };
    // Positive directions convert from Mazovia and the matching negative ones back: 1 code page
    // 852, 2 ISO 8859-2, 3 base letters, 4 Windows-1250. Direction -3 changes nothing, directions
    // 0 and beyond 4 either way leave the text as it is, and bytes below 0x80 stay. In the two
    // once cases with direction 1, 0x8F becomes 0xA4 and the original 0xA4 becomes 0xE4, so a
    // converted byte is not converted again.
    const std::vector<Case> cases = {
        {"small a-ogonek to Windows-1250", "\x86", 4, "\xB9"},
        {"small a-ogonek from Windows-1250", "\xB9", -4, "\x86"},
        {"not a Mazovia letter", "\xE3", 4, "\xE3"},
        {"bytes below 0x80", AsciiBytes(), 4, AsciiBytes()},
        {"word with letters", "Gr\xA2\xA7 12", 4, "Gr\xF3\xBF 12"},
        {"Mazovia to code page 852", MazoviaLetters, 1, Cp852Letters},
        {"code page 852 to Mazovia", Cp852Letters, -1, MazoviaLetters},
        {"Mazovia to ISO 8859-2", MazoviaLetters, 2, IsoLetters},
        {"ISO 8859-2 to Mazovia", IsoLetters, -2, MazoviaLetters},
        {"Mazovia to base letters", MazoviaLetters, 3, BaseLetters},
        {"base letters stay", BaseLetters, -3, BaseLetters},
        {"no letters from base form", MazoviaLetters, -3, MazoviaLetters},
        {"Mazovia to Windows-1250", MazoviaLetters, 4, WindowsLetters},
        {"Windows-1250 to Mazovia", WindowsLetters, -4, MazoviaLetters},
        {"each byte converted once to code page 852", "\x8F\xA4", 1, "\xA4\xE4"},
        {"each byte converted once from code page 852", "\xA4\x8F", -1, "\x8F\x95"},
        {"direction 0", MazoviaLetters, 0, MazoviaLetters},
        {"direction 5", MazoviaLetters, 5, MazoviaLetters},
        {"direction -5", WindowsLetters, -5, WindowsLetters},
        {"highest direction", MazoviaLetters, std::numeric_limits<int>::max(), MazoviaLetters},
        {"lowest direction", WindowsLetters, std::numeric_limits<int>::min(), WindowsLetters},
        {"empty text", "", 4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        TransliteratePolish(text.data(), c.direction);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(TransliteratePolish, StopsAtTheTerminator)
{
    // Only the byte before the NUL is converted, so the routine stops at the terminator and not at
    // the string's length.
    std::string text("\x86\0\x86", 3);
    TransliteratePolish(text.data(), 4);
    EXPECT_EQ(text, std::string("\xB9\0\x86", 3));
}

} // namespace
