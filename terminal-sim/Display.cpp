/*
 * Formats the simulator's own console output. ClockText gives local wall-clock time to the
 * millisecond, and FormatDatagram prints one datagram as a header line with its hex, then its
 * decoded text.
 */
#include "Display.h"

#include "Win1250.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace sim {

std::string ClockText(std::chrono::system_clock::time_point when)
{
    const auto micros
        = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    // Whole seconds for localtime_r, which fills the caller's struct.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    // The milliseconds come from the microsecond remainder: 345678 us becomes 345.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(micros % 1000000 / 1000));
    return text;
}

std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const capture::PaneLines &lines)
{
    std::string out = time + (sent ? "  >> " : "  << ") + peer;
    // The byte count is the number of spaces in the hex line.
    out += "  " + std::to_string(std::count(lines.hex.begin(), lines.hex.end(), ' ')) + " B  ";
    out += Win1250ToTerminalUtf8(lines.hex) + "\n";
    const std::string indent(time.size() + 2, ' ');
    // The decoded line sits three columns further in than the time's width plus two, under the
    // peer.
    out += indent + "   " + capture::DecodedText(lines) + "\n";
    return out;
}

} // namespace sim
