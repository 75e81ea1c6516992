#include "Display.h"

#include "Conventions.h"
#include "DecodeDatagram.h"
#include "Protocol.h"
#include "Win1250.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace sim {

PaneLines DecodeForPanes(const std::vector<std::uint8_t> &datagram, const std::string &fromIP,
                         int selectedType)
{
    PaneLines lines;
    if (datagram.size() > MaxDatagramSize) {
        lines.hex = HexLine(datagram.data(), datagram.size());
        lines.shown = false;
        return lines;
    }
    const std::vector<DecodeStep> steps
        = DecodeDatagram(datagram.data(), static_cast<int>(datagram.size()), fromIP, selectedType);
    for (const DecodeStep &step : steps) {
        if (step.kind == DecodeStep::AddHexLine)
            lines.hex = step.text;
        else if (step.kind == DecodeStep::AddLine)
            lines.decoded = step.text;
    }
    return lines;
}

std::string DecodedText(const PaneLines &lines)
{
    if (lines.shown)
        return Win1250ToTerminalUtf8(lines.decoded);
    return "(" + std::to_string(MaxDatagramSize + 1)
           + " bytes or more: the program leaves it without a trace)";
}

std::string ClockText(std::chrono::system_clock::time_point when)
{
    const auto micros
        = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(micros % 1000000 / 1000));
    return text;
}

std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const PaneLines &lines)
{
    std::string out = time + (sent ? "  >> " : "  << ") + peer;
    out += "  " + std::to_string(std::count(lines.hex.begin(), lines.hex.end(), ' ')) + " B  ";
    out += Win1250ToTerminalUtf8(lines.hex) + "\n";
    const std::string indent(time.size() + 2, ' ');
    out += indent + "   " + DecodedText(lines) + "\n";
    return out;
}

} // namespace sim
