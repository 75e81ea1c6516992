#include "Win1250.h"

namespace {

// The upper half of Windows-1250. The five unassigned positions hold the C1 control of the same
// value, so that datagram bytes shown in a pane can be read back unchanged.
constexpr char16_t UpperHalf[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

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

char16_t Win1250ToUnicode(std::uint8_t byte)
{
    return byte < 0x80 ? static_cast<char16_t>(byte) : UpperHalf[byte - 0x80];
}

std::uint8_t UnicodeToWin1250(char16_t character)
{
    if (character < 0x80)
        return static_cast<std::uint8_t>(character);
    for (int i = 0; i < 128; ++i) {
        if (UpperHalf[i] == character)
            return static_cast<std::uint8_t>(0x80 + i);
    }
    return '?';
}

std::u16string Win1250ToUtf16(const std::string &bytes)
{
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = Win1250ToUnicode(static_cast<std::uint8_t>(bytes[i]));
    return text;
}

std::string Utf16ToWin1250(const std::u16string &text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A character outside the basic plane is one character to the operator: one '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF)
            ++i;
        bytes.push_back(static_cast<char>(UnicodeToWin1250(c)));
    }
    return bytes;
}

std::string Win1250ToTerminalUtf8(const std::string &bytes)
{
    std::string out;
    for (const char byte : bytes)
        AppendUtf8(out, ControlPicture(Win1250ToUnicode(static_cast<std::uint8_t>(byte))));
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
