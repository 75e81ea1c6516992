/*
 * Decides whether a datagram awaits a reply and how a received datagram relates to it: a text
 * report must come back unchanged, any other answered frame with its kind byte times 16 and its
 * other bytes as sent.
 */
#include "Acknowledgement.h"

#include "Codec.h"
#include "Protocol.h"

#include <algorithm>
#include <cstddef>

namespace capture {

namespace {

// Zero for a position past the end, so checks on short datagrams fail instead of reading out of
// bounds.
std::uint8_t At(const Bytes &bytes, std::size_t index)
{
    return index < bytes.size() ? bytes[index] : 0;
}

bool IsAnsweredKind(std::uint8_t kind)
{
    return kind == EventKind || kind == CommandKind || kind == ParamCommandKind
           || kind == TerminalReportKind;
}

} // namespace

std::uint8_t AcknowledgementKind(std::uint8_t kind)
{
    // The product wraps to eight bits: kind 0x12 gives 0x120, kept as 0x20.
    return static_cast<std::uint8_t>(kind * 16);
}

bool IsTextReport(const Bytes &bytes)
{
    const std::uint8_t n = At(bytes, 0);
    // n is the length byte; for n = 7 the marker is looked for at byte 8.
    return (n == 7 || n == 8) && IsMarker(At(bytes, n + 1u));
}

bool ExpectsAcknowledgement(const Bytes &datagram)
{
    if (IsTextReport(datagram))
        return true;
    return IsAnsweredKind(At(datagram, 1)) && IsMarker(At(datagram, MarkerAt));
}

AckMatch MatchAcknowledgement(const Bytes &sent, const Bytes &received)
{
    if (IsTextReport(sent)) {
        if (received == sent)
            return AckMatch::Right;
        return IsTextReport(received) && received[0] == sent[0] ? AckMatch::Wrong
                                                                : AckMatch::Unrelated;
    }
    // The counter tells a reply to this frame from a late reply to an earlier one.
    if (received.size() < 3 || received[1] != AcknowledgementKind(At(sent, 1))
        || received[2] != At(sent, 2))
        return AckMatch::Unrelated;
    // Kind and counter already match here, so any position listed lies among the remaining bytes.
    return MismatchingBytes(sent, received).empty() ? AckMatch::Right : AckMatch::Wrong;
}

std::vector<int> MismatchingBytes(const Bytes &sent, const Bytes &received)
{
    Bytes expected = sent;
    if (!IsTextReport(sent) && expected.size() > 1)
        expected[1] = AcknowledgementKind(expected[1]);
    std::vector<int> positions;
    const std::size_t longest = std::max(expected.size(), received.size());
    for (std::size_t i = 0; i < longest; ++i) {
        // A position held by one side only counts as a mismatch: a 14-byte expectation against a
        // 12-byte reply lists 12 and 13.
        if (i >= expected.size() || i >= received.size() || expected[i] != received[i])
            positions.push_back(static_cast<int>(i));
    }
    return positions;
}

} // namespace capture
