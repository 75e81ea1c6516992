// How a datagram is printed: the dump line and the decoded line exactly as the program's panes
// show them (taken from the decoder's own steps), turned into UTF-8 for a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The two pane lines of a datagram received from fromIP while selectedType is chosen (0 GPRS,
// 1 Ethernet), in Windows-1250. A datagram longer than MaxDatagramSize has no decoded line: the
// program leaves it without a trace.
struct PaneLines
{
    std::string hex;
    std::string decoded;
    bool shown = true; // false for a datagram the program ignores
};
PaneLines DecodeForPanes(const std::vector<std::uint8_t> &datagram, const std::string &fromIP,
                         int selectedType);

// The decoded line for a terminal: TerminalText of the pane's line, or for a datagram the
// program ignores, a note that says so.
std::string DecodedText(const PaneLines &lines);

// Windows-1250 to UTF-8. A control character becomes its control picture (U+2400 + code, U+2421
// for DEL) so that one pane line stays one terminal line; the panes do the same for line feed
// and carriage return.
std::string TerminalText(const std::string &win1250);

// The offset of the first byte of text that begins no well-formed UTF-8 character (a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate, a code point above
// U+10FFFF), or std::string::npos when all of text is well-formed UTF-8.
std::size_t FirstInvalidUtf8(const std::string &text);

// UTF-8 (as typed in a terminal or a script) to Windows-1250; characters it lacks become '?', and
// so does each byte that begins no well-formed UTF-8 character.
std::string Win1250FromUtf8(const std::string &utf8);

// "HH:MM:SS.mmm" in local time.
std::string ClockText(std::chrono::system_clock::time_point when);

// One printed datagram: "time  >> peer  hex" (">>" sent, "<<" received), then the decoded line
// indented below it, both ending with a line feed.
std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const PaneLines &lines);

} // namespace sim
