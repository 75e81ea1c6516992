/*
 * Checks the simulator's frame builders against known byte strings, and checks the capture side's
 * reading of those same frames. Each FrameRow pairs a builder with the hex text it must produce
 * and the pane line the decoder must make of it. FrameBuilding runs every row through HexText,
 * DecodeForPanes and ExpectsAcknowledgement. A second table feeds raw datagrams to
 * ExpectsAcknowledgement and AnswerToCommand, so the acknowledgement rule and the command answer
 * are checked on the same inputs.
 */
#include "Frames.h"
#include "Acknowledgement.h"
#include "HexBytes.h"
#include "PaneLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sim::Bytes;
using sim::Sender;

const LocalDateTime Now {2006, 3, 7, 9, 5, 2};
const sim::Params DataBytes {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

// One built frame and what both the byte dump and the decoder must make of it; name also becomes
// the gtest instance name.
struct FrameRow
{
    const char *name;
    std::function<Bytes()> build;
    std::string frame; // hex
    std::string decoded; // the decoded pane line
};

// gtest calls this to print a parameter, so a failure shows the row name instead of the raw bytes
// of the struct.
void PrintTo(const FrameRow &row, std::ostream *out)
{
    *out << row.name;
}

// Rows take their expected hex and pane line either from the shared frames vectors or give them
// inline.
const std::vector<FrameRow> FrameRows = {
    {"EventReport",
     [] {
         return sim::EventReport({TerminalType::GPRS, 1234, 5}, 0x03, 0x130, 0x102);
     },
     frames::GprsEvent, frames::EventLine},
    {"EventReportHighestFields",
     [] {
         // The largest field values: 9999 shows as bytes 99 99, and the third header field, 255,
         // shows as FF at index 2.
         return sim::EventReport({TerminalType::Ethernet, 9999, 255}, 0xFF, 0xFFF, 0xFFF);
     },
     "0C 01 FF 99 99 FF FF FF FF 00 00 00 00 59",
     "Obiekt: 9999   Podsystem: FF   Zdarzenie: FFF   Sektor: FFF"},
    {"TextReportOfFour",
     [] {
         return sim::TextReport({TerminalType::GPRS, 42, 0}, "ABCD");
     },
     frames::GprsText, frames::TextLine},
    {"TextReportOfFive",
     [] {
         return sim::TextReport({TerminalType::Ethernet, 42, 0}, "ABCDE");
     },
     frames::EthernetTextOfFive, frames::TextOfFiveLine},
    {"MeasurementsL0ToL3",
     [] {
         return sim::MeasurementReport({TerminalType::Ethernet, 42, 7}, 0,
                                       {0x123, 0x456, 0x789, 0xABC});
     },
     frames::EthernetMeasurementsL0, frames::MeasurementsL0Line},
    {"MeasurementsL4ToL7",
     [] {
         return sim::MeasurementReport({TerminalType::Ethernet, 42, 7}, 1,
                                       {0x123, 0x456, 0x789, 0xABC});
     },
     frames::EthernetMeasurementsL4, frames::MeasurementsL4Line},
    {"TerminalReportOtherCode",
     [] {
         // Code A0 with empty data: object 42 appears as bytes 00 42, and the seven data bytes are
         // zero.
         return sim::TerminalReport({TerminalType::Ethernet, 42, 8}, 0xA0, {});
     },
     "0C 04 08 00 42 A0 00 00 00 00 00 00 00 59",
     "Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: A0"},
    {"CommandOfKind3",
     [] {
         // Kind 3 carries the seven DataBytes at the fixed time Now; the kind-2 rows below pass
         // nullptr for the data.
         return sim::CommandFrame({TerminalType::GPRS, 42, 9}, 3, 0x15, &DataBytes, Now);
     },
     frames::GprsCommandKind3, frames::CommandKind3Line},
    {"CommandOfKind2",
     [] {
         return sim::CommandFrame({TerminalType::Ethernet, 42, 9}, 2, 0x15, nullptr, Now);
     },
     frames::EthernetCommandKind2, frames::CommandKind2Line},
    {"CommandOfKind2WithTheClock",
     [] {
         return sim::CommandFrame({TerminalType::GPRS, 1234, 5}, 2, 0xA1, nullptr, Now);
     },
     frames::GprsClockCommand, "Rozkaz - Typ: 2  Obiekt: 1234  Nr: A1"},
};

class FrameBuilding : public testing::TestWithParam<FrameRow>
{ };

TEST_P(FrameBuilding, BytesAndDecodedLine)
{
    const FrameRow &row = GetParam();
    const Bytes frame = row.build();
    EXPECT_EQ(HexText(frame), row.frame);
    // lines.hex keeps the blank after the last byte, which HexText drops, hence the appended space
    // in the next check.
    const capture::PaneLines lines = capture::DecodeForPanes(frame, "192.0.2.2", 1);
    EXPECT_EQ(lines.hex, row.frame + " ");
    EXPECT_EQ(lines.decoded, row.decoded);
    // Every row here (events, texts, measurements, terminal reports and commands) is a frame the
    // receiver must acknowledge.
    EXPECT_TRUE(capture::ExpectsAcknowledgement(frame));
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameBuilding, testing::ValuesIn(FrameRows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(TextReport, OtherLengthsGiveNothing)
{
    // Only four or five characters make a text frame; three and six give an empty result, so a
    // caller can test empty() for rejection.
    EXPECT_TRUE(sim::TextReport({}, "ABC").empty());
    EXPECT_TRUE(sim::TextReport({}, "ABCDEF").empty());
}

// A received datagram, whether the capture side must acknowledge it, and the terminal's answer
// when it is a command.
struct ExpectRow
{
    const char *name;
    std::string datagram;
    bool expects;
    std::string answer; // what a terminal answers to it, when it is a command
};

void PrintTo(const ExpectRow &row, std::ostream *out)
{
    *out << row.name;
}

// A command's answer differs only in byte 1, where 02 becomes 20 and 03 becomes 30; everything
// else is echoed. With 00 in place of the last byte, the same command is neither acknowledged nor
// answered.
const std::vector<ExpectRow> ExpectRows = {
    {"Event", frames::GprsEvent, true, ""},
    {"EventWithoutMarker", frames::EventWithoutMarker, false, ""},
    {"TextReport", frames::GprsText, true, ""},
    {"ShortFrame", "0C 01 05", false, ""},
    {"PlainText", frames::Hello, false, ""},
    {"Acknowledgement", frames::GprsEventAck, false, ""},
    {"CommandKind2", "0C 02 00 12 34 41 00 00 00 00 00 00 00 59", true,
     "0C 20 00 12 34 41 00 00 00 00 00 00 00 59"},
    {"CommandKind3", "0C 03 01 12 34 41 01 02 03 04 05 06 07 58", true,
     "0C 30 01 12 34 41 01 02 03 04 05 06 07 58"},
    {"CommandWithoutMarker", "0C 02 00 12 34 41 00 00 00 00 00 00 00 00", false, ""},
};

class Expectations : public testing::TestWithParam<ExpectRow>
{ };

TEST_P(Expectations, AcknowledgementAndAnswer)
{
    const ExpectRow &row = GetParam();
    EXPECT_EQ(capture::ExpectsAcknowledgement(Hex(row.datagram)), row.expects);
    // For anything but a command, AnswerToCommand gives no bytes, and HexText of no bytes is the
    // empty answer in the row.
    EXPECT_EQ(HexText(sim::AnswerToCommand(Hex(row.datagram))), row.answer);
}

INSTANTIATE_TEST_SUITE_P(Frames, Expectations, testing::ValuesIn(ExpectRows),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
