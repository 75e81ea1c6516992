// A capture's datagrams paired: every report with its answer by the rules the Wireshark dissector
// follows too, and for a report that went unacknowledged, why.
#pragma once

#include "CaptureFile.h"

#include <cstdint>
#include <vector>

namespace capture {

// What a datagram does: the word before its line.
enum class Direction { Report, Answer, Command, Text };
const char *DirectionWord(Direction direction);
// From the bytes alone: a text, event or terminal report is a Report, a frame of kind 2 or 3 a
// Command, one of kind 0x10, 0x20, 0x30 or 0x40 an Answer, anything else Text. Pairing makes any
// datagram that answers a report an Answer.
Direction DirectionOf(const Bytes &datagram);

// What pairing learns of each datagram; indices are into the datagrams paired, -1 for none.
struct Finding
{
    // false: a datagram on the ports that is not the protocol's, neither a frame nor a text
    // report and of 65 bytes or more; it takes no part in pairing.
    bool ours = true;
    Direction direction = Direction::Text;
    bool report = false; // it calls for an answer and answers nothing itself
    int answer = -1; // report: its answer
    int answers = -1; // answer: the report it answers
    std::int64_t responseTime = 0; // answer: nanoseconds from the report
    std::vector<int> mismatches; // answer: positions that differ from the answer due
    int retransmissionOf = -1; // report: the first copy of the same report still waiting
    int wrongPortIn = -1; // report: the first answer that went to another port
    int wrongPortOf = -1; // answer to another port: the report it would answer
    int icmpIn = -1; // the ICMP error that quotes it
    int quotes = -1; // quoted in an ICMP error: the datagram it quotes
};

// Pairs reports with their answers, in order:
// - a report (a text report, or a frame of kind 1-4 with a marker at byte 13) is answered by a
//   later datagram in the same conversation going back (from the address and port the report
//   went to, to the address and port it came from) that carries the kind times 16 and the same
//   counter, or for a text report is a text report with the same length byte; the nearest
//   waiting report first; a datagram that answers is no report itself;
// - a datagram that would be such an answer but goes to the reporter's address at another port
//   answers nothing; it and the nearest waiting report it would answer are linked;
// - a report with the same bytes as one still waiting in its conversation is a retransmission;
// - a datagram quoted in an ICMP error takes no part, and names the latest earlier datagram of the
//   same addresses and ports whose bytes begin with the quoted ones.
std::vector<Finding> MatchCapture(const std::vector<CapturedDatagram> &datagrams);

// Whether the report i was acknowledged: it has an answer, and no ICMP error says the answer was
// not delivered.
bool Acknowledged(const std::vector<Finding> &findings, int i);

// The reports that were not acknowledged, or were acknowledged with other bytes than due.
int NotAcknowledgedRight(const std::vector<Finding> &findings);

} // namespace capture
