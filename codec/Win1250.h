// Windows-1250, the single-byte code of every text the program shows, reads or sends.
//
// The five byte values that the code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) map to
// the C1 control characters of the same value, so every byte round-trips through Unicode.
#pragma once

#include <cstdint>
#include <string>

char16_t Win1250ToUnicode(std::uint8_t byte);

// The byte for a UTF-16 code unit, or '?' for a character that Windows-1250 lacks.
std::uint8_t UnicodeToWin1250(char16_t character);

std::u16string Win1250ToUtf16(const std::string &bytes);
std::string Utf16ToWin1250(const std::u16string &text);
