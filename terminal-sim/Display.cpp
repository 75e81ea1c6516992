#include "Display.h"

#include "Conventions.h"
#include "DecodeDatagram.h"
#include "Win1250.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

constexpr std::size_t MaxShown = 64;

void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string HexLine(const std::vector<std::uint8_t> &datagram)
{
    std::string line;
    for (std::uint8_t byte : datagram)
        line += IntToHex(byte, 2) + " ";
    return line;
}

} // namespace

PaneLines DecodeForPanes(const std::vector<std::uint8_t> &datagram, const std::string &fromIP,
                         int selectedType)
{
    PaneLines lines;
    if (datagram.size() > MaxShown) {
        lines.hex = HexLine(datagram);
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

std::string TerminalText(const std::string &win1250)
{
    std::string out;
    for (char16_t c : Win1250ToUtf16(win1250)) {
        if (c < 0x20)
            c = static_cast<char16_t>(0x2400 + c);
        else if (c == 0x7F)
            c = 0x2421;
        AppendUtf8(out, c);
    }
    return out;
}

std::string Win1250FromUtf8(const std::string &utf8)
{
    std::u16string text;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= utf8.size() + (extra == 0)) {
            text += u'?';
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        text += c > 0xFFFF ? u'?' : static_cast<char16_t>(c);
        i += extra + 1;
    }
    return Utf16ToWin1250(text);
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

std::string CaptureTimeText(std::int64_t microseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(microseconds % 1000000));
    return text;
}

std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const PaneLines &lines)
{
    std::string out = time + (sent ? "  >> " : "  << ") + peer;
    out += "  " + std::to_string(std::count(lines.hex.begin(), lines.hex.end(), ' ')) + " B  ";
    out += TerminalText(lines.hex) + "\n";
    const std::string indent(time.size() + 2, ' ');
    if (lines.shown)
        out += indent + "   " + TerminalText(lines.decoded) + "\n";
    else
        out += indent + "   (65 bytes or more: the program leaves it without a trace)\n";
    return out;
}

} // namespace sim
