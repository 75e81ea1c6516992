// Which datagram acknowledges which: the rules a terminal waits by (ulmido-terminal) and the
// pairing of a capture follows (ulmido-terminal decode, the Wireshark dissector's tests).
#pragma once

#include <cstdint>
#include <vector>

namespace capture {

using Bytes = std::vector<std::uint8_t>;

// A text report: n = 7 or 8 in byte 0, and a terminal's marker at n + 1.
bool IsTextReport(const Bytes &datagram);

// The kind of the reply to a frame of this kind: the kind times 16.
std::uint8_t AcknowledgementKind(std::uint8_t kind);

// Whether the receiver of the datagram answers it: a text report (returned unchanged) or a
// report or command of 14 bytes or more (returned with kind x 16). Positions beyond the datagram
// read as zero, as in the decoder.
bool ExpectsAcknowledgement(const Bytes &datagram);

enum class AckMatch {
    Unrelated, // not a reply to this datagram
    Right, // every byte but the kind matches (a text report: every byte)
    Wrong, // a reply of the right kind (and counter) whose other bytes differ
};

// How received relates to sent, a datagram that expects an acknowledgement. A reply to a frame
// is one with kind x 16 and the frame's counter; a reply to a text report is a text report of the
// same length byte.
AckMatch MatchAcknowledgement(const Bytes &sent, const Bytes &received);

// The positions where received differs from the acknowledgement that sent expects; a length
// difference lists the positions beyond the shorter one.
std::vector<int> MismatchingBytes(const Bytes &sent, const Bytes &received);

} // namespace capture
