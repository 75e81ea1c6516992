#include "Display.h"

#include "Conventions.h"
#include "DecodeDatagram.h"
#include "Protocol.h"
#include "Win1250.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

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

// The well-formed UTF-8 character at text[at]: true with its code point, and at moved past it;
// false, and at left alone, for a byte that begins none. The second byte's range excludes the
// overlong forms, the surrogates U+D800-U+DFFF and everything above U+10FFFF; 0xC0, 0xC1 and
// 0xF5-0xFF begin nothing.
bool NextCodePoint(const std::string &text, std::size_t &at, char32_t &c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        c = lead;
        ++at;
        return true;
    }
    int extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return false;
    }
    if (text.size() - at <= static_cast<std::size_t>(extra))
        return false;
    char32_t value = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = byte(at + k);
        if (next < low || next > high)
            return false;
        value = (value << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    c = value;
    at += extra + 1;
    return true;
}

} // namespace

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
        return TerminalText(lines.decoded);
    return "(" + std::to_string(MaxDatagramSize + 1)
           + " bytes or more: the program leaves it without a trace)";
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

std::size_t FirstInvalidUtf8(const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        if (!NextCodePoint(text, at, c))
            return at;
    }
    return std::string::npos;
}

std::string Win1250FromUtf8(const std::string &utf8)
{
    std::u16string text;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        if (!NextCodePoint(utf8, at, c)) {
            // One '?' for the offending byte alone, so the characters after it still count.
            text += u'?';
            ++at;
            continue;
        }
        text += c > 0xFFFF ? u'?' : static_cast<char16_t>(c);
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

std::string FormatDatagram(const std::string &time, bool sent, const std::string &peer,
                           const PaneLines &lines)
{
    std::string out = time + (sent ? "  >> " : "  << ") + peer;
    out += "  " + std::to_string(std::count(lines.hex.begin(), lines.hex.end(), ' ')) + " B  ";
    out += TerminalText(lines.hex) + "\n";
    const std::string indent(time.size() + 2, ' ');
    out += indent + "   " + DecodedText(lines) + "\n";
    return out;
}

} // namespace sim
