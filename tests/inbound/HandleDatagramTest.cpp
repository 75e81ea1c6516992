/*
 * Checks HandleDatagram against the decoder for each combination of datagram, received count,
 * sender, selected type and answer-port setting. A handling is either not shown, with no steps and
 * no answer, or it carries the decoder's steps with the SendReply step taken out. That reply
 * becomes an answer addressed to the sender's host. The rows cover the port choice and its 16-bit
 * truncation, the program's own datagrams, the size limit between 64 and 65 bytes, a failed
 * receive, and a count larger than the buffer. A second test reuses one DatagramHandling for every
 * row, forwards and backwards, and compares it with a fresh handling each time.
 */
#include "HandleDatagram.h"

#include "FrameVectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The same field-by-field equality as in the decoder test, needed to compare step vectors.
static bool operator==(const DecodeStep &a, const DecodeStep &b)
{
    return a.kind == b.kind && a.text == b.text && a.bytes == b.bytes;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int SelectedGprs = 0;
constexpr int SelectedEthernet = 1;

// Terminal and Itself differ in their last field, which the checks below read as sender.self. Only
// Itself's reply is dropped.
const DatagramSender Terminal {"10.0.0.23", 9000, false};
const DatagramSender Itself {"127.0.0.1", 8024, true};
// ChannelPort answers at 8024 whatever port the sender used. SendersPort, with its flag set,
// answers at the sender's own port, which is 9000 for Terminal in the rows.
const AnswerPort ChannelPort {false, 8024};
const AnswerPort SendersPort {true, 8024};

// The expected answer, with its bytes as hex text so rows can use the frame vectors directly.
struct Answer
{
    std::string bytes; // as the dump pane shows them
    std::string host;
    std::uint16_t port;
};

struct Case
{
    const char *name;
    Bytes datagram;
    int count; // as received; the datagram's own size unless a failure or more than it holds
    DatagramSender sender;
    int selectedType;
    AnswerPort answerPort;
    // false means the handling shows nothing and answers nothing.
    bool shown;
    std::string line; // the decoded line
    std::optional<Answer> answer;
    // Left empty when no ShowNotice step is expected.
    std::string notice;
};

// Pads a frame with EE bytes up to size, for example a 14-byte frame up to 64 bytes.
Bytes Filled(const char *frame, std::size_t size)
{
    Bytes bytes = Hex(frame);
    bytes.resize(size, 0xEE);
    return bytes;
}

// The count defaults to the datagram's size; rows that need another count change it after Row
// returns.
Case Row(const char *name, Bytes datagram, DatagramSender sender, int selectedType,
         AnswerPort answerPort, bool shown, std::string line, std::optional<Answer> answer,
         std::string notice = std::string())
{
    // Taken before datagram is moved into the result, so the count still sees its size.
    const int count = static_cast<int>(datagram.size());
    return {name,
            std::move(datagram),
            count,
            std::move(sender),
            selectedType,
            answerPort,
            shown,
            std::move(line),
            std::move(answer),
            std::move(notice)};
}

std::vector<Case> Cases()
{
    Bytes largest = Filled(frames::GprsEvent, 64);
    Bytes largestAnswer = largest;
    // The expected answer is the datagram with byte 1 set to 10, matching how the decoder table
    // answers event reports, where 0C 01 becomes 0C 10.
    largestAnswer[1] = 0x10;
    // The port-setting row passes 0x10000 + 1024 = 66560; keeping its low 16 bits leaves 1024. The
    // 64-byte and 65-byte rows put the size limit between them.
    std::vector<Case> cases = {
        Row("event report: answered at the sender's address and the channel's port",
            Hex(frames::GprsEvent), Terminal, SelectedGprs, ChannelPort, true, frames::EventLine,
            Answer {frames::GprsEventAck, "10.0.0.23", 8024}),
        Row("event report: answered at the sender's own port", Hex(frames::GprsEvent), Terminal,
            SelectedGprs, SendersPort, true, frames::EventLine,
            Answer {frames::GprsEventAck, "10.0.0.23", 9000}),
        Row("a port setting takes its low 16 bits", Hex(frames::GprsEvent), Terminal, SelectedGprs,
            {false, 0x10000 + 1024}, true, frames::EventLine,
            Answer {frames::GprsEventAck, "10.0.0.23", 1024}),
        Row("event report of the other type: the notice", Hex(frames::GprsEvent), Terminal,
            SelectedEthernet, ChannelPort, true, frames::EventLine,
            Answer {frames::GprsEventAck, "10.0.0.23", 8024}, "vGPRS w Ethernet"),
        Row("terminal report", Hex(frames::EthernetMeasurementsL0), Terminal, SelectedGprs,
            ChannelPort, true, frames::MeasurementsL0Line,
            Answer {frames::EthernetMeasurementsL0Ack, "10.0.0.23", 8024}, "Ethernet w vGPRS"),
        Row("text report: returned unchanged", Hex(frames::EthernetText), Terminal,
            SelectedEthernet, ChannelPort, true, frames::TextLine,
            Answer {frames::EthernetText, "10.0.0.23", 8024}),
        Row("command of kind 3", Hex(frames::GprsCommandKind3), Terminal, SelectedGprs, ChannelPort,
            true, frames::CommandKind3Line,
            Answer {frames::GprsCommandKind3Ack, "10.0.0.23", 8024}),
        Row("command acknowledgement: not answered", Hex(frames::GprsA0Ack), Terminal,
            SelectedEthernet, ChannelPort, true, frames::MeasurementsL0Line, std::nullopt),
        Row("anything else: not answered", Hex(frames::Hello), Terminal, SelectedEthernet,
            ChannelPort, true, "Komunikat: Hello", std::nullopt),
        Row("from the program itself: shown, notice and all, but not answered",
            Hex(frames::GprsText), Itself, SelectedEthernet, ChannelPort, true, frames::TextLine,
            std::nullopt, "vGPRS w Ethernet"),
        Row("empty datagram", Bytes(), Terminal, SelectedEthernet, ChannelPort, true,
            "Komunikat: ", std::nullopt),
        Row("64 bytes: shown, and answered whole", largest, Terminal, SelectedGprs, ChannelPort,
            true, frames::EventLine, Answer {HexLine(largestAnswer.data(), 64), "10.0.0.23", 8024}),
        Row("65 bytes: no trace", Filled(frames::GprsEvent, 65), Terminal, SelectedGprs,
            ChannelPort, false, "", std::nullopt),
    };

    // A count of -1 stands for a failed receive: the bytes are there, but nothing may be shown.
    Case failed = Row("a failed receive: no trace", Hex(frames::GprsEvent), Terminal, SelectedGprs,
                      ChannelPort, false, "", std::nullopt);
    failed.count = -1;
    cases.push_back(failed);
    // A datagram larger than the caller holds: only its size tells.
    Case oversized
        = Row("3000 bytes, of which 66 are held: no trace", Filled(frames::GprsEvent, 66), Terminal,
              SelectedGprs, ChannelPort, false, "", std::nullopt);
    // The count exceeds the 66 bytes held, and even those are over 64, so the handling must show
    // nothing.
    oversized.count = 3000;
    cases.push_back(oversized);
    return cases;
}

TEST(HandleDatagram, ShowsAnswersAndLeavesOutAsTheWindowDoes)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const DatagramHandling handling
            = HandleDatagram(c.datagram.data(), c.count, c.sender, c.selectedType, c.answerPort);
        ASSERT_EQ(handling.shown, c.shown);
        if (!c.shown) {
            EXPECT_TRUE(handling.steps.empty());
            EXPECT_FALSE(handling.answer);
            continue;
        }

        // The decoder's steps in order, its reply taken out as the answer.
        std::vector<DecodeStep> steps
            = DecodeDatagram(c.datagram.data(), c.count, c.sender.address, c.selectedType);
        std::optional<Bytes> reply;
        // Only the first SendReply is taken out. erase invalidates step, hence the break straight
        // after.
        for (auto step = steps.begin(); step != steps.end(); ++step) {
            if (step->kind == DecodeStep::SendReply) {
                reply = step->bytes;
                steps.erase(step);
                break;
            }
        }
        EXPECT_EQ(handling.steps, steps);

        // If there are several, the last AddLine and the last ShowNotice are kept. Duplicates
        // would already fail the step comparison above.
        std::string line;
        std::string notice;
        for (const DecodeStep &step : handling.steps) {
            if (step.kind == DecodeStep::AddLine)
                line = step.text;
            else if (step.kind == DecodeStep::ShowNotice)
                notice = step.text;
        }
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(notice, c.notice);

        // Asserted rather than expected, so answer is never dereferenced when it is empty.
        ASSERT_EQ(handling.answer.has_value(), c.answer.has_value());
        if (!c.answer) {
            // The rows that go unanswered are never answered, but for the program's own
            // datagram, whose reply the decoder gives and which is dropped.
            EXPECT_EQ(reply.has_value(), c.sender.self);
            continue;
        }
        EXPECT_EQ(handling.answer->bytes, Hex(c.answer->bytes));
        // The answer bytes must equal both the row's expected text and the exact reply the decoder
        // gave.
        EXPECT_EQ(handling.answer->bytes, *reply);
        EXPECT_EQ(handling.answer->host, c.answer->host);
        EXPECT_EQ(handling.answer->port, c.answer->port);
    }
}

// One handling used for datagram after datagram (the window's) says what a fresh one says; its
// steps keep the reply's place, without bytes.
TEST(HandleDatagram, HandlesIntoAUsedHandlingAsIntoAFreshOne)
{
    // The same forward-then-reversed order as the decoder test, so each row follows rows of other
    // kinds and sizes.
    const std::vector<Case> cases = Cases();
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < cases.size(); ++i)
        order.push_back(i);
    for (std::size_t i = cases.size(); i > 0; --i)
        order.push_back(i - 1);
    DatagramHandling used;
    for (const std::size_t i : order) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // This overload fills used in place; fresh, built on the next line, is what it has to
        // agree with.
        HandleDatagram(c.datagram.data(), c.count, c.sender, c.selectedType, c.answerPort, used);
        const DatagramHandling fresh
            = HandleDatagram(c.datagram.data(), c.count, c.sender, c.selectedType, c.answerPort);
        ASSERT_EQ(used.shown, fresh.shown);
        std::vector<DecodeStep> shown;
        // In a reused handling the reply's step keeps its place but with empty bytes. Every other
        // step must equal the fresh handling's steps.
        for (const DecodeStep &step : used.steps) {
            if (step.kind == DecodeStep::SendReply)
                EXPECT_TRUE(step.bytes.empty());
            else
                shown.push_back(step);
        }
        EXPECT_EQ(shown, fresh.steps);
        ASSERT_EQ(used.answer.has_value(), fresh.answer.has_value());
        if (fresh.answer) {
            EXPECT_EQ(used.answer->bytes, fresh.answer->bytes);
            EXPECT_EQ(used.answer->host, fresh.answer->host);
            EXPECT_EQ(used.answer->port, fresh.answer->port);
        }
    }
}

} // namespace
