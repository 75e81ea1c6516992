// Digit, nibble and hexadecimal codecs of the terminal protocol.
//
// Numbers travel as packed decimal digits (two to a byte, high nibble first) or as hexadecimal
// nibbles, and a field may begin in the middle of a byte. A nibble field is addressed by its
// buffer, its count of nibbles and an end flag: a non-zero flag means the field's last nibble is
// a low nibble, zero means it is a high nibble. The field's first nibble is the most significant.
//
// All routines work on caller buffers and 32-bit integers, allocate nothing and throw nothing.
// Sums and weights wrap in 32 bits; division truncates toward zero; "cut to 8 bits" keeps the
// low 8 bits. The caller supplies buffers long enough for the field or the digits written.
#pragma once

#include <cstdint>

// The one process-wide area of packed command parameters. Only PackOrderParams and
// PackOrderDigits write it, and each clears all 15 bytes first.
extern std::uint8_t OrderData[15];

// The field read as decimal digits (a nibble 10-15 adds 10-15 times its weight).
std::int32_t BcdToInt(const std::uint8_t *buffer, int endFlag, int count);
// The field read as hexadecimal digits; exact for up to 8 nibbles.
std::int32_t NibblesToInt(const std::uint8_t *buffer, int endFlag, int count);
// The 4-nibble field read as decimal (a nibble 10 counts as ten). When a nibble is above 10 it
// sets *fallback to 1 (if fallback is not null) and returns the nibbles read as hexadecimal.
// The indicator is never cleared.
std::int32_t Bcd4ToInt(const std::uint8_t *buffer, int endFlag, std::uint8_t *fallback);
// Writes count digit characters ('0' + nibble) and a terminating zero into text; returns 0.
std::int32_t BcdToText(char *text, const std::uint8_t *buffer, int endFlag, int count);
// Clears every nibble of the field whose value is 0x0A.
void BcdTenToZero(std::uint8_t *buffer, int endFlag, int count);

// Packs one digit per divisor step, two to a byte; a non-zero highFirst starts in a high nibble.
void IntToBcd(std::uint8_t *buffer, std::int32_t value, std::int32_t divisor, int highFirst);
// One digit per divisor step, each in a byte of its own.
void IntToDigits(std::uint8_t *buffer, std::int32_t value, std::int32_t divisor);
// One digit character per divisor step ('0'-'9', 'A' for ten and on); no terminator.
void IntToDecText(char *text, std::int32_t value, std::int32_t divisor);
// count nibbles of value, most significant first, one per byte.
void IntToNibbles(std::uint32_t value, std::uint8_t *buffer, int count);
// count upper-case hexadecimal digits of value, most significant first; no terminator.
void IntToHexText(std::uint32_t value, char *text, int count);
// count bytes read as hexadecimal digits, first most significant; no byte is rejected.
std::int32_t HexTextToInt(const char *chars, int count);
// count decimal digits (characters, or raw digit values when the first byte is below 0x10);
// -1 for a digit out of range.
std::int32_t DecTextToInt(const char *chars, int count);

// OrderData := terminal number as four packed digits, then the command code cut to 8 bits.
void PackOrderParams(std::int32_t terminalNumber, std::int32_t commandCode);
// OrderData := thirteen unpacked digits of the five values.
void PackOrderDigits(std::int32_t first, std::int32_t second, std::int32_t third,
                     std::int32_t fourth, std::int32_t fifth, int hexSecond);
