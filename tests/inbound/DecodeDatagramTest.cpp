/*
 * Checks DecodeDatagram, KindOf and ObjectNumberOf against one shared table. Each row gives a
 * datagram as hex text, the selected terminal type, and the steps expected after the leading hex
 * line. The table is first decoded into fresh step lists. It is then decoded forwards and
 * backwards into one reused list, so each decoding has to replace whatever the one before left
 * behind. Further tests use buffers longer than the stated count, and the kind and object each
 * datagram reports. A last test draws thousands of framed datagrams from a linear congruential
 * generator and compares each decoded line with the same nibbles spelled through NibblesToInt,
 * IntToHex and IntToStr.
 */
#include "DecodeDatagram.h"

#include "Codec.h"
#include "Conventions.h"
#include "FrameVectors.h"
#include "HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Equality field by field lets EXPECT_EQ compare whole step vectors. Kind, text and bytes must all
// match, so a SendReply with the right kind but other bytes still fails.
static bool operator==(const DecodeStep &a, const DecodeStep &b)
{
    return a.kind == b.kind && a.text == b.text && a.bytes == b.bytes;
}

// gtest uses PrintTo to show a step in a failure message: the kind's name, the quoted text, then
// each byte as two upper-case hex digits. For example, a reply of 0C 10 prints as SendReply "" 0C
// 10.
static void PrintTo(const DecodeStep &step, std::ostream *out)
{
    // Names are looked up by step.kind, so their order has to stay in step with the values of
    // DecodeStep's kinds.
    static const char *const kinds[] = {"AddHexLine",        "SendReply",          "AddLine",
                                        "SetTerminalNumber", "SetTerminalAddress", "ShowNotice"};
    *out << kinds[step.kind] << " \"" << step.text << "\"";
    // setw applies to one insertion only, so it is set again for each byte. std::dec afterwards
    // puts the stream back to decimal for whatever prints next.
    for (std::uint8_t byte : step.bytes)
        *out << ' ' << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
             << static_cast<int>(byte) << std::dec;
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Steps = std::vector<DecodeStep>;

// Every decode in this file is given this sender, so each expected SetTerminalAddress step carries
// exactly this text.
const std::string FromIP = "10.0.0.23";
// These are the selectedType values passed to the decoder. Whether a row expects a notice depends
// on the datagram's type against this selection: the GPRS event report gets one under Ethernet and
// none under GPRS.
constexpr int SelectedGprs = 0;
constexpr int SelectedEthernet = 1;

// Expected reply steps have empty text and carry only bytes, parsed here from hex text.
DecodeStep Reply(const std::string &hex)
{
    return {DecodeStep::SendReply, {}, Hex(hex)};
}

DecodeStep Line(const std::string &text)
{
    return {DecodeStep::AddLine, text, {}};
}

// The terminal number is expected as the decimal text the decoder writes, for example "-20480" for
// object bytes B0 00.
DecodeStep Number(const std::string &text)
{
    return {DecodeStep::SetTerminalNumber, text, {}};
}

// Takes no argument because every case decodes from FromIP.
DecodeStep Address()
{
    return {DecodeStep::SetTerminalAddress, FromIP, {}};
}

// Rows without a notice simply leave this step out. Because step lists are compared whole, an
// unexpected notice also fails.
DecodeStep Notice(const std::string &text)
{
    return {DecodeStep::ShowNotice, text, {}};
}

// One table row: a datagram, the selection to decode it under, and every step expected after the
// leading AddHexLine, in order.
struct DecodeCase
{
    const char *name;
    std::string datagram; // as the dump pane shows it, without the trailing blank
    int selectedType;
    // The hex line is left out here because both table tests build it from datagram.
    Steps afterHexLine;
};

// Joins count copies of a hex byte with single blanks, so Repeat("EE", 3) gives "EE EE EE". Here
// it pads the 64-byte event report: 14 field bytes plus 50.
std::string Repeat(const std::string &hexByte, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + hexByte;
    return text;
}

// Built on the first call and shared by the two table tests.
const std::vector<DecodeCase> &DecodeCases()
{
    // Rows are grouped as event reports, object numbers, terminal reports, acknowledgements,
    // commands, text reports, and then datagrams that fall back to a plain "Komunikat: " line. The
    // order of steps within a row is checked too: terminal reports give number, address and notice
    // before the line, while event and text reports give them after it.
    static const std::vector<DecodeCase> cases = {
        // Event reports.
        {"event report from a GPRS terminal while Ethernet is selected",
         frames::GprsEvent,
         SelectedEthernet,
         {Reply(frames::GprsEventAck), Line(frames::EventLine), Number("1234"), Address(),
          Notice("vGPRS w Ethernet")}},
        {"event report from a GPRS terminal while GPRS is selected",
         frames::GprsEvent,
         SelectedGprs,
         {Reply(frames::GprsEventAck), Line(frames::EventLine), Number("1234"), Address()}},
        {"event report longer than 14 bytes is returned whole",
         "0C 01 05 12 34 03 13 01 02 00 00 00 00 59 AA BB",
         SelectedGprs,
         {Reply("0C 10 05 12 34 03 13 01 02 00 00 00 00 59 AA BB"), Line(frames::EventLine),
          Number("1234"), Address(), Notice("Ethernet w vGPRS")}},
        {"event report of 64 bytes",
         "0C 01 05 12 34 03 13 01 02 00 00 00 00 59 " + Repeat("EE", 50),
         SelectedEthernet,
         {Reply("0C 10 05 12 34 03 13 01 02 00 00 00 00 59 " + Repeat("EE", 50)),
          Line(frames::EventLine), Number("1234"), Address()}},

        // Object numbers.
        {"object number 00 07",
         "0C 01 05 00 07 03 13 01 02 00 00 00 00 59",
         SelectedEthernet,
         {Reply("0C 10 05 00 07 03 13 01 02 00 00 00 00 59"),
          Line("Obiekt: 7   Podsystem: 03   Zdarzenie: 130   Sektor: 102"), Number("7"),
          Address()}},
        {"object number 00 0A counts the nibble ten as ten",
         "0C 01 05 00 0A 03 13 01 02 00 00 00 00 59",
         SelectedEthernet,
         {Reply("0C 10 05 00 0A 03 13 01 02 00 00 00 00 59"),
          Line("Obiekt: 10   Podsystem: 03   Zdarzenie: 130   Sektor: 102"), Number("10"),
          Address()}},
        {"object number B0 00 is a negative 16-bit value",
         "0C 01 05 B0 00 03 13 01 02 00 00 00 00 59",
         SelectedEthernet,
         {Reply("0C 10 05 B0 00 03 13 01 02 00 00 00 00 59"),
          Line("Obiekt: -20480   Podsystem: 03   Zdarzenie: 130   Sektor: 102"), Number("-20480"),
          Address()}},
        {"object number 1B 00 is read as hexadecimal",
         "0C 01 05 1B 00 03 13 01 02 00 00 00 00 59",
         SelectedEthernet,
         {Reply("0C 10 05 1B 00 03 13 01 02 00 00 00 00 59"),
          Line("Obiekt: 6912   Podsystem: 03   Zdarzenie: 130   Sektor: 102"), Number("6912"),
          Address()}},
        {"object number FF FF",
         "0C 01 FE FF FF FA FF F0 00 00 00 00 00 59",
         SelectedEthernet,
         {Reply("0C 10 FE FF FF FA FF F0 00 00 00 00 00 59"),
          Line("Obiekt: -1   Podsystem: FA   Zdarzenie: FFF   Sektor: 000"), Number("-1"),
          Address()}},

        // Terminal reports: the terminal fields and the notice come before the line.
        {"terminal report L0 to L3",
         frames::EthernetMeasurementsL0,
         SelectedEthernet,
         {Reply(frames::EthernetMeasurementsL0Ack), Number("42"), Address(),
          Line(frames::MeasurementsL0Line)}},
        {"terminal report L4 to L7",
         frames::EthernetMeasurementsL4,
         SelectedEthernet,
         {Reply("0C 40 07 00 42 01 12 34 56 78 9A BC 00 59"), Number("42"), Address(),
          Line(frames::MeasurementsL4Line)}},
        {"terminal report of the other type gives the notice before the line",
         frames::EthernetMeasurementsL0,
         SelectedGprs,
         {Reply(frames::EthernetMeasurementsL0Ack), Number("42"), Address(),
          Notice("Ethernet w vGPRS"), Line(frames::MeasurementsL0Line)}},
        {"terminal report with code A0 is a confirmation",
         "0C 04 07 00 42 A0 12 34 56 78 9A BC 00 59",
         SelectedEthernet,
         {Reply("0C 40 07 00 42 A0 12 34 56 78 9A BC 00 59"), Number("42"), Address(),
          Line("Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: A0")}},
        {"terminal report with code 02 is a confirmation",
         "0C 04 07 00 42 02 12 34 56 78 9A BC 00 58",
         SelectedEthernet,
         {Reply("0C 40 07 00 42 02 12 34 56 78 9A BC 00 58"), Number("42"), Address(),
          Notice("vGPRS w Ethernet"), Line("Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: 02")}},

        // Command acknowledgements: no reply, no terminal fields, no notice.
        {"acknowledgement of A0 gives L0 to L3",
         frames::GprsA0Ack,
         SelectedEthernet,
         {Line(frames::MeasurementsL0Line)}},
        {"acknowledgement of A1 gives L4 to L7",
         frames::GprsA1Ack,
         SelectedEthernet,
         {Line(frames::MeasurementsL4Line)}},
        {"acknowledgement of 05",
         "0C 20 07 00 42 05 12 34 56 78 9A BC 00 59",
         SelectedGprs,
         {Line("Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: 05")}},
        {"acknowledgement of 01 is a confirmation",
         "0C 20 07 00 42 01 12 34 56 78 9A BC 00 59",
         SelectedEthernet,
         {Line("Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: 01")}},
        {"acknowledgement of A2",
         "0C 20 07 00 42 A2 12 34 56 78 9A BC 00 59",
         SelectedEthernet,
         {Line("Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: A2")}},

        // Commands.
        {"command of kind 3 with parameters",
         frames::GprsCommandKind3,
         SelectedEthernet,
         {Reply(frames::GprsCommandKind3Ack), Line(frames::CommandKind3Line)}},
        {"command of kind 2",
         "0C 02 09 00 42 15 01 02 03 04 05 06 07 58",
         SelectedEthernet,
         {Reply("0C 20 09 00 42 15 01 02 03 04 05 06 07 58"), Line(frames::CommandKind2Line)}},
        {"command parameters in upper case",
         "0C 03 00 99 99 AB CD EF 0A B0 FF 00 7F 59",
         SelectedGprs,
         {Reply("0C 30 00 99 99 AB CD EF 0A B0 FF 00 7F 59"),
          Line("Rozkaz - Typ: 3  Obiekt: 9999  Nr: AB  Param: CDEF0AB0FF007F")}},

        // Text reports.
        {"text report of four characters",
         frames::GprsText,
         SelectedEthernet,
         {Reply(frames::GprsText), Line(frames::TextLine), Number("42"), Address(),
          Notice("vGPRS w Ethernet")}},
        {"text report of five characters",
         frames::EthernetTextOfFive,
         SelectedEthernet,
         {Reply(frames::EthernetTextOfFive), Line(frames::TextOfFiveLine), Number("42"),
          Address()}},
        {"text of four characters stops before byte n - 2",
         "07 41 42 43 44 45 00 42 58",
         SelectedEthernet,
         {Reply("07 41 42 43 44 45 00 42 58"), Line("ABCD 42"), Number("42"), Address(),
          Notice("vGPRS w Ethernet")}},
        {"text of five characters stops before byte n - 2",
         "08 41 42 43 44 45 46 00 42 59",
         SelectedEthernet,
         {Reply("08 41 42 43 44 45 46 00 42 59"), Line("ABCDE 42"), Number("42"), Address()}},
        {"text report longer than its fields is returned whole",
         "07 41 42 43 44 00 00 42 59 EE FF",
         SelectedGprs,
         {Reply("07 41 42 43 44 00 00 42 59 EE FF"), Line("ABCD 42"), Number("42"), Address(),
          Notice("Ethernet w vGPRS")}},
        {"text report is tested before the frames",
         "07 01 42 43 44 00 12 34 59 00 00 00 00 58",
         SelectedEthernet,
         {Reply("07 01 42 43 44 00 12 34 59 00 00 00 00 58"),
          Line("\x01"
               "BCD 1234"),
          Number("1234"), Address()}},
        {"text report with a zero byte keeps the number",
         frames::EthernetTextWithZero,
         SelectedEthernet,
         {Reply(frames::EthernetTextWithZero), Line("A 42"), Number("42"), Address()}},
        {"text report beginning with a zero byte",
         "08 00 42 43 44 45 00 12 34 59",
         SelectedEthernet,
         {Reply("08 00 42 43 44 45 00 12 34 59"), Line(" 1234"), Number("1234"), Address()}},
        {"text report in Windows-1250",
         "07 9C 6C 69 6A 00 00 07 59",
         SelectedEthernet,
         {Reply("07 9C 6C 69 6A 00 00 07 59"), Line("\x9Clij 7"), Number("7"), Address()}},
        {"byte 0 of 7 without a marker at byte 8",
         "07 41 42 43 44 00 00 42 5A",
         SelectedEthernet,
         {Line("Komunikat: \x07"
               "ABCD")}},

        // Everything else.
        {"plain text", frames::Hello, SelectedEthernet, {Line("Komunikat: Hello")}},
        {"event report without a marker",
         frames::EventWithoutMarker,
         SelectedEthernet,
         {Line("Komunikat: \x0C\x01\x05\x12"
               "4")}},
        {"text ends at a zero byte",
         frames::TextEndingAtZero,
         SelectedEthernet,
         {Line("Komunikat: AB")}},
        {"short datagram", "41 42", SelectedEthernet, {Line("Komunikat: AB")}},
        {"empty datagram", "", SelectedEthernet, {Line("Komunikat: ")}},
        {"unknown kind with a marker",
         "0C 05 05 12 34 03 13 01 02 00 00 00 00 58",
         SelectedEthernet,
         {Line("Komunikat: \x0C\x05\x05\x12"
               "4")}},
        {"event report one byte too short",
         frames::EventOneByteShort,
         SelectedEthernet,
         {Line("Komunikat: \x0C\x01\x05\x12"
               "4")}},
        {"text report one byte too short",
         frames::TextOneByteShort,
         SelectedEthernet,
         {Line("Komunikat: \x07"
               "ABCD")}},
    };
    return cases;
}

// Feeds a whole vector to the pointer-and-count form of DecodeDatagram, always from FromIP.
Steps Decode(const Bytes &bytes, int selectedType)
{
    return DecodeDatagram(bytes.data(), static_cast<int>(bytes.size()), FromIP, selectedType);
}

TEST(DecodeDatagram, GivesTheStepsOfEachKind)
{
    for (const auto &c : DecodeCases()) {
        // Names the row in any failure message, since one test loops over them all.
        SCOPED_TRACE(c.name);
        // The first expected step is always the hex line: the datagram text plus one trailing
        // blank, or nothing at all when the datagram is empty. For example, "41 42" is expected as
        // "41 42 ".
        Steps expected {{DecodeStep::AddHexLine, c.datagram.empty() ? "" : c.datagram + " ", {}}};
        expected.insert(expected.end(), c.afterHexLine.begin(), c.afterHexLine.end());
        EXPECT_EQ(Decode(Hex(c.datagram), c.selectedType), expected);
    }
}

// A list used for one datagram after another holds each one's steps alone, whatever the one
// before left in it: longer or shorter decodings, other kinds, a notice or none.
TEST(DecodeDatagram, DecodesIntoAUsedListAsIntoAFreshOne)
{
    const std::vector<DecodeCase> cases = DecodeCases();
    // The order runs forward and then reversed, so the last row is decoded twice in a row. Every
    // row also follows both a longer and a shorter decoding, or a row of another kind.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < cases.size(); ++i)
        order.push_back(i);
    for (std::size_t i = cases.size(); i > 0; --i)
        order.push_back(i - 1);
    // This one list lives across the whole loop; after each call it must hold only the current
    // datagram's steps.
    Steps used;
    for (const std::size_t i : order) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        Steps expected {{DecodeStep::AddHexLine, c.datagram.empty() ? "" : c.datagram + " ", {}}};
        expected.insert(expected.end(), c.afterHexLine.begin(), c.afterHexLine.end());
        const Bytes bytes = Hex(c.datagram);
        // The overload that takes a list fills used in place instead of returning a new list.
        DecodeDatagram(bytes.data(), static_cast<int>(bytes.size()), FromIP, c.selectedType, used);
        EXPECT_EQ(used, expected);
    }
}

// The caller's buffer may hold more than was received; nothing behind the count is read.
TEST(DecodeDatagram, ReadsNothingBeyondTheReceivedBytes)
{
    // count is the number of bytes received; buffer holds those bytes and more behind them.
    struct Case
    {
        const char *name;
        std::string buffer;
        int count;
        Steps expected;
    };
    // Read in full, the first two buffers would decode as framed reports. Cut at the count they
    // lose their marker byte, so they fall back to the plain line, and the hex line shows only
    // count bytes. For example, the event report cut to 13 bytes stops just before byte 13.
    const std::vector<Case> cases = {
        {"marker of an event report behind the count",
         frames::GprsEvent,
         13,
         {{DecodeStep::AddHexLine, "0C 01 05 12 34 03 13 01 02 00 00 00 00 ", {}},
          Line("Komunikat: \x0C\x01\x05\x12"
               "4")}},
        {"marker of a text report behind the count",
         frames::GprsText,
         8,
         {{DecodeStep::AddHexLine, "07 41 42 43 44 00 00 42 ", {}},
          Line("Komunikat: \x07"
               "ABCD")}},
        {"text behind the count",
         "41 42 43 44 45",
         2,
         {{DecodeStep::AddHexLine, "41 42 ", {}}, Line("Komunikat: AB")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes buffer = Hex(c.buffer);
        EXPECT_EQ(DecodeDatagram(buffer.data(), c.count, FromIP, SelectedEthernet), c.expected);
    }
}

// The kind that the decoder takes, and the object number its line shows, as the JSON objects of
// ulmido-cli give them.
TEST(DecodeDatagram, TellsTheKindAndTheObjectItsLineShows)
{
    // object is empty exactly for the rows of kind DatagramKind::Other, where the decoded line
    // shows no object.
    struct Case
    {
        const char *name;
        std::string datagram;
        DatagramKind kind;
        std::optional<std::int32_t> object;
    };
    // The rows include the program's own acknowledgement of an event report, which has to read as
    // Other rather than as an event report.
    const std::vector<Case> cases = {
        {"event report", frames::GprsEvent, DatagramKind::EventReport, 1234},
        {"terminal report", frames::EthernetMeasurementsL0, DatagramKind::TerminalReport, 42},
        {"command acknowledgement", frames::GprsA0Ack, DatagramKind::CommandAcknowledgement, 42},
        {"command of kind 2", frames::EthernetCommandKind2, DatagramKind::Command, 42},
        {"command of kind 3", frames::GprsCommandKind3, DatagramKind::Command, 42},
        {"text report of four characters", frames::GprsText, DatagramKind::TextReport, 42},
        {"text report of five characters", "08 41 42 43 44 45 00 12 34 59",
         DatagramKind::TextReport, 1234},
        {"text report is tested before the frames", "07 01 42 43 44 00 12 34 59 00 00 00 00 58",
         DatagramKind::TextReport, 1234},
        {"negative object number", "0C 01 05 B0 00 03 13 01 02 00 00 00 00 59",
         DatagramKind::EventReport, -20480},
        {"event report without a marker", frames::EventWithoutMarker, DatagramKind::Other,
         std::nullopt},
        {"event report one byte too short", frames::EventOneByteShort, DatagramKind::Other,
         std::nullopt},
        {"Ulmido's own answer to an event report", frames::GprsEventAck, DatagramKind::Other,
         std::nullopt},
        {"plain text", frames::Hello, DatagramKind::Other, std::nullopt},
        {"empty datagram", "", DatagramKind::Other, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Hex(c.datagram);
        const int count = static_cast<int>(bytes.size());
        // KindOf and ObjectNumberOf take the same pointer-and-count pair as the decoder.
        EXPECT_EQ(KindOf(bytes.data(), count), c.kind);
        EXPECT_EQ(ObjectNumberOf(bytes.data(), count), c.object);
    }
}

} // namespace

namespace {

// A framed datagram of the kind given, every field byte from the generator.
Bytes Framed(std::uint8_t kind, std::uint32_t &state)
{
    // All 14 bytes come from a linear congruential generator (multiplier 1103515245, increment
    // 12345). state is passed by reference, so each call continues the same sequence.
    Bytes bytes(14);
    for (std::uint8_t &byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so the whole sequence follows from the seed and
        // is the same on every run.
        state = state * 1103515245u + 12345u;
        // Keeps bits 16 to 23 of the state, because the lowest bits of a power-of-two generator
        // like this one repeat with short periods.
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    // These three bytes are set after the random fill so they stay fixed: 0C at the start, the
    // kind in byte 1, and the marker in byte 13.
    bytes[0] = 0x0C;
    bytes[1] = kind;
    bytes[13] = 0x59; // a marker
    return bytes;
}

// Dereferences without a check, because callers pass only Framed datagrams, whose object number
// the decoder is expected to give.
std::string ObjectText(const Bytes &bytes)
{
    return IntToStr(*ObjectNumberOf(bytes.data(), static_cast<int>(bytes.size())));
}

// The decoded line among the steps.
std::string LineOf(const Steps &steps)
{
    // Returns the text of the first AddLine step. If there is none, it returns a text that no
    // expected line equals, so a missing line fails the comparison.
    for (const DecodeStep &step : steps) {
        if (step.kind == DecodeStep::AddLine)
            return step.text;
    }
    return "(no line)";
}

// Reads nibbles nibbles starting at byte at, passing endFlag through to NibblesToInt, and writes
// the value back as that many hex digits. For example, Field(bytes, 6, 0, 3) spells the
// three-nibble field that starts at byte 6.
std::string Field(const Bytes &bytes, int at, int endFlag, int nibbles)
{
    return IntToHex(static_cast<std::uint32_t>(NibblesToInt(bytes.data() + at, endFlag, nibbles)),
                    nibbles);
}

} // namespace

// The lines of every kind with fields, for thousands of field values, as the codec's general
// readings of the same nibbles (NibblesToInt, IntToHex, IntToStr) spell them.
TEST(DecodeDatagram, FieldsReadAsTheCodecReadsThem)
{
    // A fixed seed keeps the 4000 rounds the same on every run. Each round draws one datagram of
    // each kind from the shared state.
    std::uint32_t state = 2026;
    for (int i = 0; i < 4000; ++i) {
        const Bytes event = Framed(0x01, state);
        // The event line is the object, then the fields at bytes 5, 6 and 7 with 2, 3 and 3
        // nibbles.
        EXPECT_EQ(LineOf(Decode(event, SelectedGprs)),
                  "Obiekt: " + ObjectText(event) + "   Podsystem: " + Field(event, 5, 1, 2)
                      + "   Zdarzenie: " + Field(event, 6, 0, 3)
                      + "   Sektor: " + Field(event, 7, 1, 3));

        Bytes report = Framed(0x04, state);
        // Byte 5 alternates between 0 and 1 to pick the L0–L3 or the L4–L7 names below; no other
        // value of byte 5 is tried here.
        report[5] = static_cast<std::uint8_t>(i % 2);
        const char *const names[2][4]
            = {{"  L0: ", "  L1: ", "  L2: ", "  L3: "}, {"  L4: ", "  L5: ", "  L6: ", "  L7: "}};
        const std::string measured
            = "Pomiary z obiektu: " + ObjectText(report) + names[i % 2][0] + Field(report, 6, 0, 3)
              + names[i % 2][1] + Field(report, 7, 1, 3) + names[i % 2][2] + Field(report, 9, 0, 3)
              + names[i % 2][3] + Field(report, 10, 1, 3);
        EXPECT_EQ(LineOf(Decode(report, SelectedGprs)), measured);

        const Bytes acknowledgement = Framed(0x20, state);
        const int code = acknowledgement[5];
        const std::string confirmed
            = "Potwierdzenie rozkazu - Obiekt: " + ObjectText(acknowledgement)
              + "   Rozkaz: " + Field(acknowledgement, 5, 1, 2);
        // Codes A0 and A1 decode as measurement lines instead, as the table rows show, so only
        // other codes are checked against the confirmation text.
        if (code != 0xA0 && code != 0xA1) {
            EXPECT_EQ(LineOf(Decode(acknowledgement, SelectedGprs)), confirmed);
        }

        // Alternates kinds 2 and 3. Only kind 3 adds the Param part: bytes 6 to 12, two hex digits
        // each.
        const Bytes command = Framed(i % 2 == 0 ? 0x02 : 0x03, state);
        // IntToStr(command[1]) gives the type as "2" or "3".
        std::string line = "Rozkaz - Typ: " + IntToStr(command[1]) + "  Obiekt: "
                           + ObjectText(command) + "  Nr: " + Field(command, 5, 1, 2);
        if (command[1] == 0x03) {
            line += "  Param: ";
            for (int at = 6; at <= 12; ++at)
                line += IntToHex(command[static_cast<std::size_t>(at)], 2);
        }
        EXPECT_EQ(LineOf(Decode(command, SelectedGprs)), line);
    }
}
