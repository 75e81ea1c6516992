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
//
// Counts the protocol never uses are still safe: a count of 0 or less reads no byte and gives 0,
// a negative count writes nothing (a count of 0 writes only BcdToText's terminator), and no count
// makes a routine shift by 32 bits or more or touch bytes beyond the count it was given.
#pragma once

#include <cstdint>

// The one process-wide area of packed command parameters. Only PackOrderParams and
// PackOrderDigits write it, and each clears all 15 bytes first.
extern std::uint8_t OrderData[15];

// The field read as decimal digits (a nibble 10-15 adds 10-15 times its weight); exact for up to
// 9 digits.
std::int32_t BcdToInt(const std::uint8_t *buffer, int endFlag, int count);
// The field read as hexadecimal digits; exact for up to 8 nibbles, and in a longer field only the
// last 8 count.
std::int32_t NibblesToInt(const std::uint8_t *buffer, int endFlag, int count);
// The 4-nibble field read as decimal (a nibble 10 counts as ten). When a nibble is above 10 it
// sets *fallback to 1 (if fallback is not null) and returns the nibbles read as hexadecimal.
// The indicator is never cleared.
std::int32_t Bcd4ToInt(const std::uint8_t *buffer, int endFlag, std::uint8_t *fallback);
// Writes count digit characters ('0' + nibble, so 10-15 give ':' to '?') and a terminating zero
// into text; returns 0. A negative count writes nothing.
std::int32_t BcdToText(char *text, const std::uint8_t *buffer, int endFlag, int count);
// Clears every nibble of the field whose value is 0x0A.
void BcdTenToZero(std::uint8_t *buffer, int endFlag, int count);

// The next three write one digit per divisor step (1000 gives 4 digits, 1 gives 1) and nothing
// for a divisor of 0 or less. The leading quotient is not reduced modulo 10.
//
// Packs the digits two to a byte. A digit for a high nibble replaces the whole byte (its low
// nibble becomes 0); a digit for a low nibble is ORed into the byte. A non-zero highFirst starts
// in the high nibble of byte 0, zero ORs the first digit into its low nibble.
void IntToBcd(std::uint8_t *buffer, std::int32_t value, std::int32_t divisor, int highFirst);
// One digit per divisor step, each cut to 8 bits in a byte of its own.
void IntToDigits(std::uint8_t *buffer, std::int32_t value, std::int32_t divisor);
// One digit character per divisor step ('0'-'9', 'A' for ten and on, each cut to 8 bits); no
// terminator.
void IntToDecText(char *text, std::int32_t value, std::int32_t divisor);
// count nibbles of value, most significant first, one per byte. For a count above 8 the first
// count - 8 bytes are 0, the nibbles beyond the 32-bit value.
void IntToNibbles(std::uint32_t value, std::uint8_t *buffer, int count);
// count upper-case hexadecimal digits of value, most significant first; no terminator. For a
// count above 8 the first count - 8 characters are '0'.
void IntToHexText(std::uint32_t value, char *text, int count);
// count bytes read as hexadecimal digits, first most significant; no byte is rejected. A byte
// below 0x10 is its own value, 0x10-0x39 give byte - 0x30 (negative below '0'), higher bytes give
// byte - 0x37 (so 'a' gives 42). For a count above 8 every byte is read but, as the weights wrap
// in 32 bits, only the last 8 count.
std::int32_t HexTextToInt(const char *chars, int count);
// count decimal digits (characters, or raw digit values when the first byte is below 0x10);
// -1 for a digit above 9 or a character above '9'. Characters below '0' are not rejected and add
// a negative amount.
std::int32_t DecTextToInt(const char *chars, int count);

// OrderData := terminal number as four packed digits, then the command code cut to 8 bits.
// Numbers outside 0-9999 are packed by the same truncating steps (12345 gives 0xC3 0x45).
void PackOrderParams(std::int32_t terminalNumber, std::int32_t commandCode);
// OrderData := thirteen unpacked digits of the five values, one per byte: 1 nibble of first,
// second as 4 nibbles (non-zero hexSecond) or 4 decimal digits from divisor 1000, 3 nibbles of
// third, 2 of fourth, 3 of fifth; bytes 13 and 14 stay 0.
void PackOrderDigits(std::int32_t first, std::int32_t second, std::int32_t third,
                     std::int32_t fourth, std::int32_t fifth, int hexSecond);
