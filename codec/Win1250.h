// Windows-1250, the single-byte code of every text the program shows, reads or sends, and how
// its characters are shown: the one home of both for the window's panes, ulmido-cli and
// ulmido-terminal.
//
// The five byte values that the code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) map to
// the C1 control characters of the same value, so every byte round-trips through Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

char16_t Win1250ToUnicode(std::uint8_t byte);

// The byte for a UTF-16 code unit, or '?' for a character that Windows-1250 lacks.
std::uint8_t UnicodeToWin1250(char16_t character);

std::u16string Win1250ToUtf16(const std::string &bytes);
std::string Utf16ToWin1250(const std::u16string &text);

// How a control character is shown: as its control picture, U+2400 + its code for C0 (U+240A
// for a line feed), U+2421 for DEL; any other character is itself. A datagram's byte thus never
// breaks a line nor moves a terminal's cursor.
constexpr char16_t ControlPicture(char16_t c)
{
    return c < 0x20 ? static_cast<char16_t>(0x2400 + c) : c == 0x7F ? u'\u2421' : c;
}

// The controls that end a line: line feed and carriage return.
constexpr bool IsLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

// A character as the window's panes show it, and ulmido-cli's JSON strings with them: a line
// break as its control picture, so that one line stays one line; every other character, other
// controls too, is itself (the pane draws those as the font does).
constexpr char16_t PaneCharacter(char16_t c)
{
    return c == u'\n' ? ControlPicture(u'\n') : c == u'\r' ? ControlPicture(u'\r') : c;
}

// Windows-1250 in UTF-8 as ulmido-terminal prints it: every control as its ControlPicture, so
// that one line stays one terminal line; the five undefined bytes as their C1 characters.
// (ulmido-cli prints through the locale's encoding, and shows those five as '?'.)
std::string Win1250ToTerminalUtf8(const std::string &bytes);

// The offset of the first byte of text that begins no well-formed UTF-8 character (a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate, a code point above
// U+10FFFF), or std::string::npos when all of text is well-formed UTF-8.
std::size_t FirstInvalidUtf8(const std::string &text);

// UTF-8 (as typed in a terminal or a script) to Windows-1250; characters it lacks become '?', and
// so does each byte that begins no well-formed UTF-8 character.
std::string Win1250FromUtf8(const std::string &utf8);
