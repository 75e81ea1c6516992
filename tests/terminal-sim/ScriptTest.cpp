#include "Script.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using sim::Action;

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

const std::vector<ParseRow> kRows = {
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
    EXPECT_EQ(sim::ParseAction(row.line, action, error), row.valid) << error;
    if (row.valid) {
        EXPECT_EQ(action.kind, row.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Script, ActionParsing, testing::ValuesIn(kRows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Script, SkipsCommentsAndBlankLinesAndNamesTheBadLine)
{
    std::vector<Action> actions;
    std::string error;
    ASSERT_TRUE(sim::ParseScript("# a scenario\n\n  event 03 130 102\r\nwait 10\n", actions, error))
        << error;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].milliseconds, 10);

    actions.clear();
    EXPECT_FALSE(sim::ParseScript("wait 10\nevent 03\n", actions, error));
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
}

TEST(Script, ListenIsInSecondsAndUnansweredKeepsItsSource)
{
    Action action;
    std::string error;
    ASSERT_TRUE(sim::ParseAction("listen 3", action, error));
    EXPECT_EQ(action.milliseconds, 3000);
    ASSERT_TRUE(sim::ParseAction("unanswered hex 41 42", action, error));
    EXPECT_TRUE(action.expectSilence);
    EXPECT_EQ(action.source, "unanswered hex 41 42");
    EXPECT_EQ(HexText(action.bytes), "41 42");
}

TEST(Script, RawGoesThroughTheComposer)
{
    Action action;
    std::string error;
    ASSERT_TRUE(sim::ParseAction("raw \"Wyślij\",0D", action, error)) << error;
    sim::UdpSocket socket({0x7F000001, 0});
    sim::Terminal terminal(socket, {}, nullptr);
    EXPECT_EQ(HexText(sim::BuildFrame(action, terminal, TerminalType::Ethernet, 1)),
              "57 79 9C 6C 69 6A 0D");
}

TEST(Script, CountedFramesTakeTheNextCounter)
{
    sim::UdpSocket socket({0x7F000001, 0});
    sim::Terminal terminal(socket, {}, nullptr);
    Action event;
    Action text;
    std::string error;
    ASSERT_TRUE(sim::ParseAction("event 03 130 102", event, error));
    ASSERT_TRUE(sim::ParseAction("text ABCD", text, error));
    EXPECT_EQ(sim::BuildFrame(event, terminal, TerminalType::Ethernet, 1)[2], 0);
    sim::BuildFrame(text, terminal, TerminalType::Ethernet, 1);
    EXPECT_EQ(sim::BuildFrame(event, terminal, TerminalType::Ethernet, 1)[2], 1);
}

} // namespace
