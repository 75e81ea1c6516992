// Text between the terminal and the wire: arguments come in the locale's encoding and go out as
// Windows-1250; the panes' lines come in Windows-1250 and are printed in the locale's encoding.
//
// A printed line is the pane's line as the terminal can show it: a line feed and a carriage return
// as the panes show them (U+240A, U+240D), every other control character as its control picture
// (U+2400 + code, U+2421 for DEL) so that no byte of a datagram can move the cursor or change the
// terminal; a character that the locale's encoding cannot show, and the five bytes that
// Windows-1250 leaves undefined (C1 controls in the panes), as '?'. In a UTF-8 locale a line
// without control characters is thus printed exactly as the pane shows it.
//
// The tables are built from the locale in force when they are first used: set the locale
// (setlocale(LC_CTYPE, "")) before.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// The name of the locale's encoding ("UTF-8", "ANSI_X3.4-1968" ...).
std::string LocaleEncoding();

// text, as typed in the locale's encoding, in Windows-1250; a character that Windows-1250 lacks
// becomes '?', as in the window's fields. False, with badByte the offset of the first byte that
// begins no character of the locale's encoding, when there is such a byte.
bool Win1250FromLocale(const std::string &text, std::string &win1250, std::size_t &badByte);

// text, as typed in the locale's encoding, as the characters of a printed line (for --until).
bool WideFromLocale(const std::string &text, std::wstring &wide, std::size_t &badByte);

// A pane's line (Windows-1250) printed: its bytes in the locale's encoding, and the characters
// they stand for.
struct PrintedText
{
    std::string bytes;
    std::wstring characters;
};
// Only the bytes; characters is filled when asked for.
PrintedText Printed(const std::string &win1250, bool withCharacters = false);

// A pane's line (Windows-1250) as a JSON string, quotes included: the pane's own characters
// (a line feed as U+240A, a carriage return as U+240D, as the pane shows them), every character
// outside printable ASCII written as \uXXXX, so that the JSON text is ASCII whatever the locale.
std::string JsonString(const std::string &win1250);
// ASCII text (hex digits, addresses, the program's own words) as a JSON string.
std::string JsonAscii(const std::string &ascii);

} // namespace cli
