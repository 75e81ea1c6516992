// How the simulator prints the datagrams it exchanges: the time, the way and the peer, then the
// pane lines of capture/PaneLines in UTF-8 for a terminal.
#pragma once

#include "PaneLines.h"

#include <chrono>
#include <string>

namespace sim {

// "HH:MM:SS.mmm" in local time.
std::string ClockText(std::chrono::system_clock::time_point when);

// One printed datagram: "time  >> peer  hex" (">>" sent, "<<" received), then the decoded line
// indented below it, both ending with a line feed.
std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const capture::PaneLines &lines);

} // namespace sim
