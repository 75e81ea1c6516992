// A datagram's two pane lines, the dump line and the decoded line exactly as the program's panes
// show them (taken from the decoder's own steps), for ulmido-terminal's printouts: its live
// exchange and its decoding of a capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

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

// The decoded line for a terminal: Win1250ToTerminalUtf8 of the pane's line, or for a datagram
// the program ignores, a note that says so.
std::string DecodedText(const PaneLines &lines);

} // namespace capture
