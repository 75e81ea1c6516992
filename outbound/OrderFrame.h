// The 14-byte command frame of "Wyślij rozkaz".
#pragma once

#include "LocalDateTime.h"
#include "Protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using OrderFrame = std::array<std::uint8_t, FrameSize>;

// The command code of a command-list entry: its first two characters as hexadecimal digits.
// An entry of one character counts the end of the text as the digit 0; an empty entry gives -1.
std::int32_t ParseOrderCode(const std::string &entry);

// 0C 02 counter, terminal number as four packed digits, code cut to 8 bits, the date and time
// in packed decimal for the codes 0xA0 and 0xA1 only (zero otherwise), and the type marker
// 'X' (GPRS) or 'Y' (Ethernet). Leaves OrderData as PackOrderParams wrote it.
OrderFrame BuildOrderFrame(std::int32_t terminalNumber, std::int32_t commandCode,
                           std::uint8_t counter, TerminalType type, const LocalDateTime &now);

// What "Wyślij rozkaz" sends for the window's fields, or nothing. terminalNumberText (TermNoE)
// and selectedEntry (the chosen command-list entry; none when no entry is selected) are
// Windows-1250. Nothing comes back when the terminal number reads as -1 (a text that is no
// integer, such as "Brak", reads so too), when no entry is selected, or when the entry's code
// reads as -1. A frame carries counter as it is; advancing it is the caller's.
std::optional<OrderFrame> OrderFrameFromFields(const std::string &terminalNumberText,
                                               const std::optional<std::string> &selectedEntry,
                                               std::uint8_t counter, TerminalType type,
                                               const LocalDateTime &now);
