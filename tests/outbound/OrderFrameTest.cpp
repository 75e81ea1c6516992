#include "OrderFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr LocalDateTime March2006 {2006, 3, 7, 9, 5, 2};
constexpr LocalDateTime NewYearsEve {1999, 12, 31, 23, 59, 59};

struct FrameCase
{
    const char *name;
    std::int32_t terminalNumber;
    std::int32_t commandCode;
    std::uint8_t counter;
    TerminalType type;
    LocalDateTime now;
    OrderFrame expected;
};

const std::vector<FrameCase> &FrameCases()
{
    static const std::vector<FrameCase> cases = {
        {"A1 carries the date and time",
         1234,
         0xA1,
         5,
         TerminalType::GPRS,
         March2006,
         {0x0C, 0x02, 0x05, 0x12, 0x34, 0xA1, 0x20, 0x06, 0x03, 0x07, 0x09, 0x05, 0x02, 0x58}},
        {"other codes carry no date",
         7,
         0x41,
         255,
         TerminalType::Ethernet,
         March2006,
         {0x0C, 0x02, 0xFF, 0x00, 0x07, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59}},
        {"A0 carries the date and time",
         9876,
         0xA0,
         0,
         TerminalType::Ethernet,
         NewYearsEve,
         {0x0C, 0x02, 0x00, 0x98, 0x76, 0xA0, 0x19, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x59}},
        {"code 2A0 sends A0 without the date",
         1234,
         0x2A0,
         1,
         TerminalType::GPRS,
         March2006,
         {0x0C, 0x02, 0x01, 0x12, 0x34, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58}},
        {"terminal number above 9999",
         12345,
         0x41,
         0,
         TerminalType::GPRS,
         March2006,
         {0x0C, 0x02, 0x00, 0xC3, 0x45, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58}},
        {"negative terminal number",
         -5,
         0x41,
         0,
         TerminalType::GPRS,
         March2006,
         {0x0C, 0x02, 0x00, 0x00, 0xFB, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58}},
        {"code 09",
         10,
         0x09,
         9,
         TerminalType::GPRS,
         March2006,
         {0x0C, 0x02, 0x09, 0x00, 0x10, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58}},
        {"code 99",
         9999,
         0x99,
         0x99,
         TerminalType::Ethernet,
         NewYearsEve,
         {0x0C, 0x02, 0x99, 0x99, 0x99, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59}},
        {"terminal number 0 and code 0",
         0,
         0,
         128,
         TerminalType::Ethernet,
         NewYearsEve,
         {0x0C, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59}},
    };
    return cases;
}

TEST(BuildOrderFrame, LaysOutTheCommandFrame)
{
    for (const auto &c : FrameCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildOrderFrame(c.terminalNumber, c.commandCode, c.counter, c.type, c.now),
                  c.expected);
    }
}

TEST(ParseOrderCode, ReadsTheFirstTwoCharacters)
{
    struct Case
    {
        const char *name;
        std::string entry;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"A0 entry", "A0 Pomiary", 0xA0},
        {"A1 entry", "A1 Pomiary L4-L7", 0xA1},
        {"two digits alone", "41", 0x41},
        {"FF", "FF", 0xFF},
        {"09", "09 Test", 0x09},
        {"99", "99 Kasowanie", 0x99},
        {"nine then ten", "9A", 0x9A},
        {"ten then nine", "A9", 0xA9},
        {"colon after a nine is 3", "9:", 0x93},
        {"lower-case letter is no hexadecimal digit", "a0 pomiary", 0x2A0},
        {"single character counts the end as 0", "7", 0x70},
        {"single letter", "B", 0xB0},
        {"empty entry", "", -1},
        {"slash after a zero", "0/ x", -1},
        {"slash first", "/F", -1},
        {"minus and lower-case f", "-f", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseOrderCode(c.entry), c.expected);
    }
}

// "Wyślij rozkaz" from the window's fields: the silent stops send nothing, whatever else the
// fields hold; every other row is the frame that goes out, carrying the counter as given.
TEST(OrderFrameFromFields, StopsSilentlyOrBuildsTheFrame)
{
    struct Case
    {
        const char *name;
        std::string terminalNumber;
        std::optional<std::string> entry;
        std::uint8_t counter;
        TerminalType type;
        LocalDateTime now;
        std::optional<OrderFrame> expected;
    };
    const std::optional<std::string> noEntry;
    const std::vector<Case> cases = {
        {"terminal number Brak", "Brak", "41 Test", 9, TerminalType::Ethernet, March2006, {}},
        {"terminal number 12x", "12x", "41 Test", 9, TerminalType::Ethernet, March2006, {}},
        {"terminal number -1", "-1", "A1 Czas", 9, TerminalType::GPRS, March2006, {}},
        {"empty terminal number", "", "41 Test", 9, TerminalType::GPRS, March2006, {}},
        {"trailing blank after the number", "1234 ", "41", 9, TerminalType::GPRS, March2006, {}},
        {"no entry selected", "1234", noEntry, 9, TerminalType::Ethernet, March2006, {}},
        {"no number and no entry", "Brak", noEntry, 9, TerminalType::GPRS, March2006, {}},
        {"entry beginning 0/", "1234", "0/ z\xB3y", 9, TerminalType::Ethernet, March2006, {}},
        {"entry beginning /F", "1234", "/F", 9, TerminalType::GPRS, March2006, {}},
        {"entry beginning -f", "1234", "-f", 9, TerminalType::Ethernet, March2006, {}},
        {"empty entry", "1234", "", 9, TerminalType::GPRS, March2006, {}},
        {"A1 carries the date and time", "1234", "A1 Czas", 5, TerminalType::GPRS, March2006,
         OrderFrame {0x0C, 0x02, 0x05, 0x12, 0x34, 0xA1, 0x20, 0x06, 0x03, 0x07, 0x09, 0x05, 0x02,
                     0x58}},
        {"A0 carries the date and time", "9876", "A0 Ustaw czas", 0, TerminalType::Ethernet,
         NewYearsEve,
         OrderFrame {0x0C, 0x02, 0x00, 0x98, 0x76, 0xA0, 0x19, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59,
                     0x59}},
        {"counter 255", "7", "41 Test", 255, TerminalType::Ethernet, March2006,
         OrderFrame {0x0C, 0x02, 0xFF, 0x00, 0x07, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x59}},
        {"a0 in lower case sends A0 without the date", "1234", "a0 ustaw czas", 0x33,
         TerminalType::GPRS, March2006,
         OrderFrame {0x0C, 0x02, 0x33, 0x12, 0x34, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x58}},
        {"single-character entry 7", "1234", "7", 1, TerminalType::Ethernet, March2006,
         OrderFrame {0x0C, 0x02, 0x01, 0x12, 0x34, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x59}},
        {"leading blanks and a hexadecimal number", "  $4D2", "41", 0, TerminalType::GPRS,
         March2006,
         OrderFrame {0x0C, 0x02, 0x00, 0x12, 0x34, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x58}},
        {"-2 is a terminal number", "-2", "41", 0, TerminalType::GPRS, March2006,
         OrderFrame {0x0C, 0x02, 0x00, 0x00, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x58}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrderFrameFromFields(c.terminalNumber, c.entry, c.counter, c.type, c.now),
                  c.expected);
    }
}

} // namespace
