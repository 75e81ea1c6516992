/*
 * Checks the simulator's script language: how single action lines parse, how a whole script
 * reports the line and byte of an error, and how well-formed UTF-8 text is converted to
 * Windows-1250 before it goes out. ParseAction fills an Action and an error string and returns
 * whether the line was valid; ParseScript does the same for many lines and prefixes the error with
 * the line number. The shipped program is run once over a script file to see its exit status and
 * message. BuildFrame is run with a Terminal to see raw bytes and frame counters.
 */
#include "Script.h"
#include "HexBytes.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using sim::Action;

// One script line, whether ParseAction accepts it, and, when it does, the Action kind it must
// give.
struct ParseRow
{
    const char *name;
    std::string line;
    bool valid;
    Action::Kind kind;
};

void PrintTo(const ParseRow &row, std::ostream *out)
{
    *out << row.name;
}

// listen parses to the Wait kind and takes no negative count; unanswered wraps another action but
// is refused in front of wait; a line with an unknown word is refused.
const std::vector<ParseRow> ParseRows = {
    {"Event", "event 03 130 102", true, Action::Event},
    {"EventMissingSector", "event 03 130", false, Action::Event},
    {"EventCodeTooBig", "event 03 1000 102", false, Action::Event},
    {"TextOfFour", "text ABCD", true, Action::Text},
    {"TextOfFivePolish", "text Łódź!", true, Action::Text},
    {"TextOfThree", "text ABC", false, Action::Text},
    {"Measure", "measure 0 123 456 789 ABC", true, Action::Measure},
    {"MeasureBadCode", "measure 2 123 456 789 ABC", false, Action::Measure},
    {"ReportCodeOnly", "report 05", true, Action::Report},
    {"ReportWithData", "report 05 1 2 3 4 5 6 7", true, Action::Report},
    {"ReportSixBytes", "report 05 1 2 3 4 5 6", false, Action::Report},
    {"Command2", "command 2 A0", true, Action::Command},
    {"Command3", "command 3 15 01 02 03 04 05 06 07", true, Action::Command},
    {"Command4", "command 4 15", false, Action::Command},
    {"Raw", "raw \"AT\",0D,0A", true, Action::Raw},
    {"RawEmpty", "raw \"\"", false, Action::Raw},
    {"Hex", "hex 0C 01 05", true, Action::Hex},
    {"HexOdd", "hex 0C 1", false, Action::Hex},
    {"Wait", "wait 250", true, Action::Wait},
    {"Listen", "listen 3", true, Action::Wait},
    {"ListenNegative", "listen -3", false, Action::Wait},
    {"Unanswered", "unanswered hex 41", true, Action::Hex},
    {"UnansweredWait", "unanswered wait 5", false, Action::Wait},
    {"Unknown", "shout 1", false, Action::Wait},
};

class ActionParsing : public testing::TestWithParam<ParseRow>
{ };

TEST_P(ActionParsing, ValidityAndKind)
{
    const ParseRow &row = GetParam();
    Action action;
    std::string error;
    // The error text is streamed only on failure, to show why a line expected to be valid was
    // refused.
    EXPECT_EQ(sim::ParseAction(row.line, action, error), row.valid) << error;
    // For refused lines the row's kind is not compared.
    if (row.valid) {
        EXPECT_EQ(action.kind, row.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Script, ActionParsing, testing::ValuesIn(ParseRows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Script, SkipsCommentsAndBlankLinesAndNamesTheBadLine)
{
    std::vector<Action> actions;
    std::string error;
    // A comment, a blank line, leading blanks and a CRLF ending are all accepted, leaving the
    // event and the wait as the only two actions.
    ASSERT_TRUE(sim::ParseScript("# a scenario\n\n  event 03 130 102\r\nwait 10\n", actions, error))
        << error;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].milliseconds, 10);

    actions.clear();
    EXPECT_FALSE(sim::ParseScript("wait 10\nevent 03\n", actions, error));
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
}

// A script line that is not well-formed UTF-8, as the second line of a script; byte counts from
// 1 and names the first byte that begins no character.
struct BadUtf8Row
{
    const char *name;
    std::string line;
    std::string error;
};

void PrintTo(const BadUtf8Row &row, std::ostream *out)
{
    *out << row.name;
}

// Counting example: "text " is five bytes, so A and B are bytes 6 and 7 and the byte after them is
// 8. The lead byte of a broken or overlong sequence is named, not the continuation after it.
// Inside "unanswered text " the prefix is sixteen bytes, so its bad byte is 19.
const std::vector<BadUtf8Row> BadUtf8Rows = {
    {"StrayContinuationByte",
     "text AB\x80"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0x80)"},
    {"TwoByteLeadBeforeALetter",
     "text AB\xC5"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xC5)"},
    {"TwoByteLeadAtTheEnd", "text ABCD\xC5", "line 2: not valid UTF-8 at byte 10 (0xC5)"},
    {"ThreeByteCutShort",
     "text AB\xE2\x82"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xE2)"},
    {"FourByteCutShort",
     "text AB\xF0\x9F\x98"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xF0)"},
    {"FourByteCutAtTheEnd", "text ABC\xF0\x9F\x98", "line 2: not valid UTF-8 at byte 9 (0xF0)"},
    {"OverlongNul",
     "text AB\xC0\x80"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xC0)"},
    {"OverlongTwoByteC1",
     "text AB\xC1\xBF"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xC1)"},
    {"OverlongThreeByteSlash",
     "text AB\xE0\x80\xAF"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xE0)"},
    {"OverlongThreeByteU07FF",
     "text AB\xE0\x9F\xBF"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xE0)"},
    {"OverlongFourByteUFFFF",
     "text AB\xF0\x8F\xBF\xBF"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xF0)"},
    {"SurrogateD800",
     "text AB\xED\xA0\x80"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xED)"},
    {"SurrogateDFFF",
     "text AB\xED\xBF\xBF"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xED)"},
    {"Above10FFFF",
     "text AB\xF4\x90\x80\x80"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xF4)"},
    {"ByteF5",
     "text AB\xF5\x80\x80\x80"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xF5)"},
    {"ByteFF",
     "text AB\xFF"
     "CD",
     "line 2: not valid UTF-8 at byte 8 (0xFF)"},
    {"AfterAPolishLetterCountsBytes",
     "text \xC5\x81\xC3("
     "D!",
     "line 2: not valid UTF-8 at byte 8 (0xC3)"},
    {"Windows1250Text",
     "text \xA3\xF3"
     "d\x9F!",
     "line 2: not valid UTF-8 at byte 6 (0xA3)"},
    {"Windows1250RawLine", "raw \"Wy\x9Clij\"", "line 2: not valid UTF-8 at byte 8 (0x9C)"},
    {"InsideUnanswered",
     "unanswered text AB\xC5"
     "CD",
     "line 2: not valid UTF-8 at byte 19 (0xC5)"},
    {"Comment", "# Wy\x9Clij", "line 2: not valid UTF-8 at byte 5 (0x9C)"},
    {"LoneByte", "\xA0", "line 2: not valid UTF-8 at byte 1 (0xA0)"},
};

class BadUtf8 : public testing::TestWithParam<BadUtf8Row>
{ };

TEST_P(BadUtf8, IsAnErrorNamingTheLine)
{
    const BadUtf8Row &row = GetParam();
    std::vector<Action> actions;
    std::string error;
    EXPECT_FALSE(sim::ParseScript("wait 1\n" + row.line + "\r\nwait 2\n", actions, error));
    EXPECT_EQ(error, row.error);
}

INSTANTIATE_TEST_SUITE_P(Script, BadUtf8, testing::ValuesIn(BadUtf8Rows),
                         [](const auto &row) { return std::string(row.param.name); });

// Well-formed lines at the edges of what UTF-8 allows, and how their text goes out.
struct GoodUtf8Row
{
    const char *name;
    std::string line;
    std::size_t actions; // after the script's first line, "wait 1"
    std::string text; // of the text action, in Windows-1250
};

void PrintTo(const GoodUtf8Row &row, std::ostream *out)
{
    *out << row.name;
}

// Characters beyond the basic plane, up to the highest code point, each become one question mark.
// A comment line of boundary characters is accepted and gives no action, so the count stays 1.
const std::vector<GoodUtf8Row> GoodUtf8Rows = {
    {"PolishText",
     "text \xC5\x81\xC3\xB3"
     "d\xC5\xBA!",
     2,
     "\xA3\xF3"
     "d\x9F!"},
    {"EuroSign",
     "text \xE2\x82\xAC"
     "ABC",
     2,
     "\x80"
     "ABC"},
    {"CharacterBeyondTheBasicPlaneIsOneQuestionMark",
     "text AB\xF0\x9F\x98\x80"
     "C",
     2, "AB?C"},
    {"HighestCodePoint",
     "text AB\xF4\x8F\xBF\xBF"
     "C",
     2, "AB?C"},
    {"BoundaryCharactersInAComment",
     "# \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF \xF0\x90\x80\x80", 1,
     ""},
};

class GoodUtf8 : public testing::TestWithParam<GoodUtf8Row>
{ };

TEST_P(GoodUtf8, IsReadAndConverted)
{
    const GoodUtf8Row &row = GetParam();
    std::vector<Action> actions;
    std::string error;
    ASSERT_TRUE(sim::ParseScript("wait 1\n" + row.line + "\n", actions, error)) << error;
    ASSERT_EQ(actions.size(), row.actions);
    // Only a text action has converted text to compare; for the comment row the check stops at the
    // count.
    if (row.actions == 2) {
        EXPECT_EQ(actions[1].kind, Action::Text);
        EXPECT_EQ(actions[1].text, row.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Script, GoodUtf8, testing::ValuesIn(GoodUtf8Rows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Script, ActionOnTheCommandLineMustBeUtf8Too)
{
    Action action;
    std::string error;
    EXPECT_FALSE(sim::ParseAction("text AB\xC5"
                                  "CD",
                                  action, error));
    // A single action carries no line number, so the message starts directly at the byte position.
    EXPECT_EQ(error, "not valid UTF-8 at byte 8 (0xC5)");
}

// The shipped program over a script file whose third line is cut off inside a character: it
// stops before sending anything, with status 2, naming the file and the line. The peer is a
// socket of this test that never answers, so a program that went on would end with status 1.
TEST(Script, FileWithALineNotUtf8EndsTheRunWithStatus2)
{
    // mkstemp replaces the XXXXXX in place and creates the file; the descriptor is closed at once
    // because the script is written through an ofstream.
    char pattern[] = "/tmp/ulmido-script-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = pattern;
    // Deletes the file at scope exit, also when an ASSERT returns early from the test.
    struct Remove
    {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove {path};
    {
        std::ofstream out(path, std::ios::binary);
        out << "# \xC5\x81\xC3\xB3"
               "d\xC5\xBA\n"
               "event 03 130 102\n"
               "text AB\xC5"
               "CD\n"
               "wait 0\n";
    }

    // Bound to an ephemeral loopback port, whose endpoint is passed to --to.
    net::UdpSocket silentPeer({net::LoopbackAddress, 0});
    // ULMIDO_TERMINAL holds the program's path; 2>&1 joins its error output to what the pipe
    // reads, so the message can be searched.
    const std::string command = std::string(ULMIDO_TERMINAL) + " --listen 127.0.0.1:0 --to "
                                + net::EndpointText(silentPeer.Local())
                                + " --timeout 1 --retries 0 --script " + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, which happens once the program closes its output; pclose then
    // gives its wait status.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);

    // WIFEXITED rules out a signal before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("ulmido-terminal: " + path + ": line 3: not valid UTF-8 at byte 8 (0xC5)"),
              std::string::npos)
        << out;
    // No ">>" in the output means no frame went out before the error stopped the run.
    EXPECT_EQ(out.find(">>"), std::string::npos) << "something was sent:\n" << out;
}

TEST(Script, ListenIsInSecondsAndUnansweredKeepsItsSource)
{
    Action action;
    std::string error;
    // listen counts seconds: 3 becomes 3000 milliseconds.
    ASSERT_TRUE(sim::ParseAction("listen 3", action, error));
    EXPECT_EQ(action.milliseconds, 3000);
    // source keeps the whole line including the unanswered prefix, while bytes hold only the hex
    // after hex.
    ASSERT_TRUE(sim::ParseAction("unanswered hex 41 42", action, error));
    EXPECT_TRUE(action.expectSilence);
    EXPECT_EQ(action.source, "unanswered hex 41 42");
    EXPECT_EQ(HexText(action.bytes), "41 42");
}

TEST(Script, RawGoesThroughTheComposer)
{
    Action action;
    std::string error;
    // The quoted text is converted to Windows-1250, one byte per letter, and the 0D after the
    // comma is appended, giving seven bytes.
    ASSERT_TRUE(sim::ParseAction("raw \"Wyślij\",0D", action, error)) << error;
    net::UdpSocket socket({net::LoopbackAddress, 0});
    // BuildFrame takes a Terminal; default options and a null log callback are enough here.
    sim::Terminal terminal(socket, {}, nullptr);
    EXPECT_EQ(HexText(sim::BuildFrame(action, terminal, TerminalType::Ethernet, 1)),
              "57 79 9C 6C 69 6A 0D");
}

TEST(Script, CountedFramesTakeTheNextCounter)
{
    net::UdpSocket socket({net::LoopbackAddress, 0});
    sim::Terminal terminal(socket, {}, nullptr);
    Action event;
    Action text;
    std::string error;
    ASSERT_TRUE(sim::ParseAction("event 03 130 102", event, error));
    ASSERT_TRUE(sim::ParseAction("text ABCD", text, error));
    // Byte 2 of an event frame holds the counter: the first event gets 0, and after a text frame
    // in between, the next event gets 1.
    EXPECT_EQ(sim::BuildFrame(event, terminal, TerminalType::Ethernet, 1)[2], 0);
    sim::BuildFrame(text, terminal, TerminalType::Ethernet, 1);
    EXPECT_EQ(sim::BuildFrame(event, terminal, TerminalType::Ethernet, 1)[2], 1);
}

} // namespace
