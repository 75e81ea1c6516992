/*
 * Checks the command frame sent to a terminal, built either from numbers directly or from the
 * window's text fields, and the reading of a command code from a list entry's first two
 * characters. Each test walks a table of rows under SCOPED_TRACE, comparing against frames written
 * in the dump pane's hexadecimal. The field path parses the terminal number and the entry, and
 * yields no frame when either is refused. Otherwise it gives the same frame as the direct builder
 * does for the same values, as the shared rows show.
 */
#include "OrderFrame.h"
#include "FrameVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Two fixed clocks, so the date and time in A0 and A1 frames never depend on when the test runs.
constexpr LocalDateTime March2006 {2006, 3, 7, 9, 5, 2};
constexpr LocalDateTime NewYearsEve {1999, 12, 31, 23, 59, 59};

// A command frame written as the dump pane shows it.
OrderFrame Frame(std::string_view hex)
{
    const std::vector<std::uint8_t> bytes = Hex(hex);
    OrderFrame frame {};
    // Text of the wrong length throws, so a mistyped row fails the test while the table is built
    // instead of being compared against a short frame.
    if (bytes.size() != frame.size())
        throw std::invalid_argument("not a command frame: " + std::string(hex));
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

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
    // Built on first call; a throw from Frame here leaves the table unbuilt and fails the calling
    // test. Across rows the counter lands in the third byte (00, 01, 09, 80 for 128), and the last
    // byte is 58 for GPRS and 59 for Ethernet. Code 2A0 puts its low byte A0 in the frame, but
    // only the codes A0 and A1 themselves get the date.
    static const std::vector<FrameCase> cases = {
        {"A1 carries the date and time", 1234, 0xA1, 5, TerminalType::GPRS, March2006,
         Frame(frames::GprsClockCommand)},
        {"other codes carry no date", 7, 0x41, 255, TerminalType::Ethernet, March2006,
         Frame(frames::EthernetCommand41)},
        {"A0 carries the date and time", 9876, 0xA0, 0, TerminalType::Ethernet, NewYearsEve,
         Frame("0C 02 00 98 76 A0 19 99 12 31 23 59 59 59")},
        {"code 2A0 sends A0 without the date", 1234, 0x2A0, 1, TerminalType::GPRS, March2006,
         Frame("0C 02 01 12 34 A0 00 00 00 00 00 00 00 58")},
        {"terminal number above 9999", 12345, 0x41, 0, TerminalType::GPRS, March2006,
         Frame("0C 02 00 C3 45 41 00 00 00 00 00 00 00 58")},
        {"negative terminal number", -5, 0x41, 0, TerminalType::GPRS, March2006,
         Frame("0C 02 00 00 FB 41 00 00 00 00 00 00 00 58")},
        {"code 09", 10, 0x09, 9, TerminalType::GPRS, March2006,
         Frame("0C 02 09 00 10 09 00 00 00 00 00 00 00 58")},
        {"code 99", 9999, 0x99, 0x99, TerminalType::Ethernet, NewYearsEve,
         Frame("0C 02 99 99 99 99 00 00 00 00 00 00 00 59")},
        {"terminal number 0 and code 0", 0, 0, 128, TerminalType::Ethernet, NewYearsEve,
         Frame("0C 02 80 00 00 00 00 00 00 00 00 00 00 59")},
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
    // The expectations read each of the two characters as a digit: '0' to '9' give 0 to 9, and
    // anything above '9' gives its code less 0x37. So 'B' is 11, ':' is 3 and 'a' is 0x2A, which
    // makes "a0" 0x2A0. A missing second character counts as 0, while an empty entry or a
    // character below '0' gives -1.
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
    // An empty optional stands for no entry selected in the list.
    const std::optional<std::string> noEntry;
    // A terminal number is refused when it is not wholly a number, as "12x" and "1234 " show, or
    // when it is -1. By contrast, -2 is taken, and "  $4D2" is read as hexadecimal 4D2, that is
    // 1234. Any refusal gives no frame, whatever the entry holds.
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
         Frame(frames::GprsClockCommand)},
        {"A0 carries the date and time", "9876", "A0 Ustaw czas", 0, TerminalType::Ethernet,
         NewYearsEve, Frame("0C 02 00 98 76 A0 19 99 12 31 23 59 59 59")},
        {"counter 255", "7", "41 Test", 255, TerminalType::Ethernet, March2006,
         Frame(frames::EthernetCommand41)},
        {"a0 in lower case sends A0 without the date", "1234", "a0 ustaw czas", 0x33,
         TerminalType::GPRS, March2006, Frame("0C 02 33 12 34 A0 00 00 00 00 00 00 00 58")},
        {"single-character entry 7", "1234", "7", 1, TerminalType::Ethernet, March2006,
         Frame("0C 02 01 12 34 70 00 00 00 00 00 00 00 59")},
        {"leading blanks and a hexadecimal number", "  $4D2", "41", 0, TerminalType::GPRS,
         March2006, Frame("0C 02 00 12 34 41 00 00 00 00 00 00 00 58")},
        {"-2 is a terminal number", "-2", "41", 0, TerminalType::GPRS, March2006,
         Frame("0C 02 00 00 FE 41 00 00 00 00 00 00 00 58")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrderFrameFromFields(c.terminalNumber, c.entry, c.counter, c.type, c.now),
                  c.expected);
    }
}

} // namespace
