// Which datagram acknowledges which, as the simulator waits and a capture is paired.
#include "Acknowledgement.h"
#include "FrameVectors.h"
#include "HexBytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace capture;

// One table row: the datagram sent, the reply received, the match expected, and the byte positions
// that MismatchingBytes must return in that order when the match is not Unrelated.
struct AckRow
{
    const char *name;
    std::string sent;
    std::string received;
    AckMatch match;
    std::vector<int> mismatches;
};

// gtest finds this overload by argument-dependent lookup in the same namespace and prints a
// failing row by its name instead of dumping the whole struct.
void PrintTo(const AckRow &row, std::ostream *out)
{
    *out << row.name;
}

// Row names become test names through the generator below, so each must be unique and hold only
// letters, digits and underscores; a Right row with an empty list means MismatchingBytes must find
// no differing byte.
const std::vector<AckRow> AckRows = {
    {"EventRight", frames::GprsEvent, frames::GprsEventAck, AckMatch::Right, {}},
    {"EventWrongByte",
     frames::GprsEvent,
     "0C 10 05 12 34 03 14 01 02 00 00 00 00 58",
     AckMatch::Wrong,
     {6}},
    {"EventWrongMarker", frames::GprsEvent, frames::EthernetEventAck, AckMatch::Wrong, {13}},
    {"EventShortReply",
     frames::GprsEvent,
     "0C 10 05 12 34 03 13 01 02 00 00 00 00",
     AckMatch::Wrong,
     {13}},
    {"EventKindUnchanged", frames::GprsEvent, frames::GprsEvent, AckMatch::Unrelated, {}},
    {"EventOtherCounter",
     frames::GprsEvent,
     "0C 10 06 12 34 03 13 01 02 00 00 00 00 58",
     AckMatch::Unrelated,
     {}},
    {"TerminalReportRight",
     frames::EthernetMeasurementsL0,
     frames::EthernetMeasurementsL0Ack,
     AckMatch::Right,
     {}},
    {"CommandKind2Right",
     frames::EthernetCommandKind2,
     frames::EthernetCommandKind2Ack,
     AckMatch::Right,
     {}},
    {"CommandKind3Right",
     frames::GprsCommandKind3,
     frames::GprsCommandKind3Ack,
     AckMatch::Right,
     {}},
    {"CommandKind3AnsweredAsKind2",
     frames::GprsCommandKind3,
     "0C 20 09 00 42 15 01 02 03 04 05 06 07 58",
     AckMatch::Unrelated,
     {}},
    {"TextUnchanged", frames::GprsText, frames::GprsText, AckMatch::Right, {}},
    {"TextChanged", frames::GprsText, "07 41 42 43 45 00 00 42 58", AckMatch::Wrong, {4}},
    {"TextWithKindTimes16",
     frames::GprsText,
     "70 41 42 43 44 00 00 42 58",
     AckMatch::Unrelated,
     {}},
};

class AcknowledgementMatching : public testing::TestWithParam<AckRow>
{ };

TEST_P(AcknowledgementMatching, MatchAndMismatches)
{
    const AckRow &row = GetParam();
    EXPECT_EQ(MatchAcknowledgement(Hex(row.sent), Hex(row.received)), row.match);
    // Byte positions are compared only when the reply is taken as an answer at all; for Unrelated
    // rows the expected list is empty and goes unchecked.
    if (row.match != AckMatch::Unrelated) {
        EXPECT_EQ(MismatchingBytes(Hex(row.sent), Hex(row.received)), row.mismatches);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, AcknowledgementMatching, testing::ValuesIn(AckRows),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
