// The terminal's side of the protocol: the frames a terminal sends, the acknowledgement it waits
// for (by the rules of Acknowledgement.h), and the answer it gives to a command.
//
// Frames are plain byte vectors, built with the codec and outbound libraries, so that they read
// back through the decoder exactly as the program shows them.
#pragma once

#include "OrderFrame.h"
#include "Protocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;
using Params = std::array<std::uint8_t, 7>;

// Everything a frame carries besides its content: the terminal that sends it.
struct Sender
{
    TerminalType type = TerminalType::Ethernet;
    int object = 0; // 0-9999, four packed digits
    std::uint8_t counter = 0; // byte 2
};

// 0C 01 counter object subsystem, the event code (3 nibbles from the high nibble of byte 6) and
// the sector (3 nibbles from the low nibble of byte 7), marker.
Bytes EventReport(const Sender &from, int subsystem, int eventCode, int sector);

// n, 4 or 5 text bytes (Windows-1250), one zero byte, the object number in two packed bytes,
// marker: n = 7 for four characters, 8 for five. Empty for any other length.
Bytes TextReport(const Sender &from, const std::string &text);

// 0C 04 counter object code, and for the codes 0 and 1 the four 12-bit values where the decoder
// reads them (bytes 6-7, 7-8, 9-10, 10-11).
Bytes MeasurementReport(const Sender &from, int code, const std::array<int, 4> &values);
// 0C 04 counter object code, the seven data bytes 6-12, marker.
Bytes TerminalReport(const Sender &from, int code, const Params &data);

// A command of kind 2 or 3, built as "Wyślij rozkaz" builds it (for kind 2 without parameters,
// the codes A0 and A1 carry now's date and time), with the kind in byte 1 and, when given, the
// seven parameter bytes in bytes 6-12.
Bytes CommandFrame(const Sender &from, int kind, int code, const Params *params,
                   const LocalDateTime &now);

// The acknowledgement a terminal gives to a command it receives (kind 2 -> 0x20, kind 3 -> 0x30,
// every other byte unchanged); empty when the datagram is not a command.
Bytes AnswerToCommand(const Bytes &datagram);

} // namespace sim
