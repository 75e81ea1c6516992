/*
 * Converts text between the locale's encoding and Windows-1250. A 256-entry Glyphs table, built
 * once from the locale in force at first use, gives each Windows-1250 byte the character and
 * locale bytes it prints as. Printed walks a line in runs of bytes that print as themselves and
 * appends a glyph's bytes only where they differ. Locale input is decoded with mbrtowc into
 * Windows-1250 or wide characters, and JSON strings escape everything outside printable ASCII.
 */
#include "LocaleText.h"

#include "Win1250.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cwchar>

#include <langinfo.h>

// wchar_t holds Unicode code points (glibc): the tables below compare them with Windows-1250's.
#ifndef __STDC_ISO_10646__
#error "wchar_t must hold ISO 10646 code points"
#endif

namespace cli {

namespace {

constexpr wchar_t Unshowable = L'?';

// The locale's bytes for c, or nothing when its encoding has none.
std::string Encoded(wchar_t c)
{
    char bytes[MB_LEN_MAX];
    std::mbstate_t state {};
    // wcrtomb returns (size_t)-1 for a character the locale's encoding cannot hold, and the empty
    // result marks that case.
    const std::size_t length = std::wcrtomb(bytes, c, &state);
    if (length == static_cast<std::size_t>(-1))
        return std::string();
    return std::string(bytes, length);
}

// Each Windows-1250 byte printed: its character and the locale's bytes for it.
struct Glyph
{
    wchar_t character = Unshowable;
    std::string bytes;
    // Printed as the byte itself, as nearly every byte of a line is: taken a run at a time.
    bool itself = false;
};

class Glyphs
{
public:
    Glyphs()
    {
        const std::string question = Encoded(Unshowable);
        for (int byte = 0; byte < 256; ++byte) {
            // The control-picture mapping is applied after the byte's Unicode value, so a control
            // byte reaches the terminal as a visible picture.
            wchar_t c = ControlPicture(Win1250ToUnicode(static_cast<std::uint8_t>(byte)));
            // The five bytes Windows-1250 leaves undefined, C1 controls to a terminal.
            if (c >= 0x80 && c <= 0x9F)
                c = Unshowable;
            std::string bytes = Encoded(c);
            // A character the locale cannot encode falls back to '?', both in what is printed and
            // in the characters matched by --until.
            if (bytes.empty()) {
                c = Unshowable;
                bytes = question;
            }
            // In a UTF-8 locale 0x41 'A' prints as itself, while 0xE9 (é) encodes to the two bytes
            // C3 A9 and does not.
            const bool itself = bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) == byte;
            m_glyphs[static_cast<std::size_t>(byte)] = {c, bytes, itself};
        }
    }
    const Glyph &operator[](char byte) const { return m_glyphs[static_cast<unsigned char>(byte)]; }

private:
    std::array<Glyph, 256> m_glyphs;
};

const Glyphs &PrintedGlyphs()
{
    // The table is built on the first call and then kept, so later locale changes do not affect
    // it.
    static const Glyphs glyphs;
    return glyphs;
}

// The characters of text in the locale's encoding, each passed to take; false with badByte at the
// first byte that begins none.
template<typename Take>
bool DecodeLocale(const std::string &text, std::size_t &badByte, Take &&take)
{
    std::mbstate_t state {};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        // (size_t)-1 is an invalid sequence, and (size_t)-2 an incomplete one at the end of text.
        // Both stop at the byte where the character began.
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            badByte = at;
            return false;
        }
        take(c);
        // mbrtowc returns 0 for a null character, which still uses one byte.
        at += used == 0 ? 1 : used;
    }
    return true;
}

void AppendEscaped(std::string &out, char32_t c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xF];
}

} // namespace

std::string LocaleEncoding()
{
    // The codeset of the current LC_CTYPE locale.
    return nl_langinfo(CODESET);
}

bool Win1250FromLocale(const std::string &text, std::string &win1250, std::size_t &badByte)
{
    std::string bytes;
    const bool whole = DecodeLocale(text, badByte, [&bytes](wchar_t c) {
        // Characters above U+FFFF cannot reach UnicodeToWin1250's char16_t and become '?'.
        bytes += static_cast<char>(c > 0xFFFF ? '?' : UnicodeToWin1250(static_cast<char16_t>(c)));
    });
    // On failure win1250 keeps its previous contents and only badByte is set.
    if (whole)
        win1250 = std::move(bytes);
    return whole;
}

bool WideFromLocale(const std::string &text, std::wstring &wide, std::size_t &badByte)
{
    std::wstring characters;
    const bool whole = DecodeLocale(text, badByte, [&characters](wchar_t c) { characters += c; });
    if (whole)
        wide = std::move(characters);
    return whole;
}

PrintedText Printed(const std::string &win1250, bool withCharacters)
{
    const Glyphs &glyphs = PrintedGlyphs();
    PrintedText printed;
    printed.bytes.reserve(win1250.size());
    if (withCharacters)
        printed.characters.reserve(win1250.size());
    for (std::size_t at = 0; at < win1250.size();) {
        std::size_t run = at;
        // Scans the run of bytes that print as themselves, which are copied in one append.
        while (run < win1250.size() && glyphs[win1250[run]].itself)
            ++run;
        printed.bytes.append(win1250, at, run - at);
        if (run < win1250.size())
            printed.bytes += glyphs[win1250[run]].bytes;
        if (withCharacters) {
            // The characters cover the run and the byte that ended it. For "ab\n", run stops at 2,
            // three characters are added and at becomes 3.
            for (std::size_t i = at; i <= run && i < win1250.size(); ++i)
                printed.characters += glyphs[win1250[i]].character;
        }
        at = run + 1;
    }
    return printed;
}

std::string JsonString(const std::string &win1250)
{
    std::string out = "\"";
    out.reserve(win1250.size() + 2);
    for (const char byte : win1250) {
        // The pane's own character is used, so a line feed is escaped as the character the pane
        // shows, not as \n.
        const char16_t c = PaneCharacter(Win1250ToUnicode(static_cast<std::uint8_t>(byte)));
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            AppendEscaped(out, c);
        }
    }
    out += '"';
    return out;
}

std::string JsonAscii(const std::string &ascii)
{
    std::string out = "\"";
    for (const char byte : ascii) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += byte;
        } else if (c >= 0x20 && c < 0x7F) {
            out += byte;
        } else {
            AppendEscaped(out, c);
        }
    }
    out += '"';
    return out;
}

} // namespace cli
