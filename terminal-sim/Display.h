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

// The decoded line for a terminal: Win1250ToTerminalUtf8 of the pane's line, or for a datagram the
// program ignores, a note that says so.
std::string DecodedText(const PaneLines &lines);

// "HH:MM:SS.mmm" in local time.
std::string ClockText(std::chrono::system_clock::time_point when);

// One printed datagram: "time  >> peer  hex" (">>" sent, "<<" received), then the decoded line
// indented below it, both ending with a line feed.
std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const PaneLines &lines);

} // namespace sim
