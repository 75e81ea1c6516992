/*
 * Implements the protocol library's helper routines. A seconds count kept six hours ahead is
 * converted to and from the local date and time, using the process's time zone. An 11-byte block
 * is scrambled in a chain, where each byte depends on the byte before it. Event codes are sorted
 * into indices, 64 bytes of alarm configuration are copied, and Polish letters are converted
 * between encodings with Mazovia as the hub row of PolishLetterTable. The routines share no
 * mutable state.
 */
#include "Auxiliary.h"

#include <cstdio>
#include <ctime>

// The columns line up by letter across every row, so a byte's column in one row finds the same
// letter in any other row.
const std::uint8_t PolishLetterTable[5][18] = {
    // Mazovia
    {0x8F, 0x95, 0x90, 0x9C, 0xA5, 0xA3, 0x98, 0xA0, 0xA1, 0x86, 0x8D, 0x91, 0x92, 0xA4, 0xA2, 0x9E,
     0xA6, 0xA7},
    // Code page 852
    {0xA4, 0x8F, 0xA8, 0x9D, 0xE3, 0xE0, 0x97, 0x8D, 0xBD, 0xA5, 0x86, 0xA9, 0x88, 0xE4, 0xA2, 0x98,
     0xAB, 0xBE},
    // ISO 8859-2
    {0xA1, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0xA6, 0xAC, 0xAF, 0xB1, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0xB6,
     0xBC, 0xBF},
    // The base letters without diacritics
    {'A', 'C', 'E', 'L', 'N', 'O', 'S', 'Z', 'Z', 'a', 'c', 'e', 'l', 'n', 'o', 's', 'z', 'z'},
    // Windows-1250
    {0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0x8F, 0xAF, 0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C,
     0x9F, 0xBF},
};

namespace {

// Added going from the standard count to the library's count, and subtracted going back.
constexpr std::int64_t SecondsShift = 21600;
constexpr int BlockSize = 11;
constexpr int AlarmConfigSize = 64;

// A block byte as the signed 8-bit value the scrambling arithmetic works on.
int SignedByte(std::uint8_t byte)
{
    // Maps 0x80-0xFF to -128..-1, so 0xFF gives -1.
    return byte < 0x80 ? byte : byte - 0x100;
}

std::uint8_t ScrambleStep(std::uint8_t byte, std::uint8_t previous)
{
    // C++ % truncates toward zero, so the remainder lies in -255..254 and the cast keeps the
    // result modulo 256. Example: byte 0x10 and previous 0x20 give 48 % 255 = 48, and 255 - 48 =
    // 0xCF.
    const int remainder = (SignedByte(byte) + SignedByte(previous)) % 255;
    return static_cast<std::uint8_t>(255 - remainder);
}

} // namespace

void ShiftedSecondsToLocal(std::int32_t seconds, DateRecord *date, TimeRecord *time)
{
    // Called first because localtime_r is not required to reread TZ.
    tzset();
    // The int32 count is widened to the int64 constant's type before subtracting, so the
    // subtraction cannot overflow.
    const std::time_t standard = static_cast<std::time_t>(seconds - SecondsShift);
    std::tm local {};
    localtime_r(&standard, &local);
    date->year = local.tm_year + 1900;
    date->day = static_cast<std::uint8_t>(local.tm_mday);
    date->month = static_cast<std::uint8_t>(local.tm_mon + 1);
    time->minute = static_cast<std::uint8_t>(local.tm_min);
    time->hour = static_cast<std::uint8_t>(local.tm_hour);
    time->hundredths = 0;
    time->second = static_cast<std::uint8_t>(local.tm_sec);
}

std::int32_t LocalToShiftedSeconds(const DateRecord *date, const TimeRecord *time)
{
    tzset();
    std::tm local {};
    // Wraps instead of overflowing for a year within 1900 of the 32-bit minimum.
    local.tm_year = static_cast<int>(static_cast<std::uint32_t>(date->year) - 1900u);
    local.tm_mon = date->month - 1;
    local.tm_mday = date->day;
    local.tm_hour = time->hour;
    local.tm_min = time->minute;
    local.tm_sec = time->second;
    // A value of -1 lets mktime decide whether daylight saving applies on that date.
    local.tm_isdst = -1;
    const std::int64_t shifted = static_cast<std::int64_t>(std::mktime(&local)) + SecondsShift;
    // Passing through uint32 keeps the low 32 bits, which gives the documented wrap without signed
    // overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(shifted));
}

std::uint8_t *ScrambleBlock(std::uint8_t *block)
{
    // Byte 0 has no predecessor, so it is only complemented.
    block[0] = 0xFF - block[0];
    for (int i = 1; i < BlockSize; ++i)
        block[i] = ScrambleStep(block[i], block[i - 1]);
    return block;
}

std::uint8_t *UnscrambleBlock(std::uint8_t *block)
{
    // Walks backward so that block[i - 1] still holds the scrambled value that ScrambleStep saw
    // for byte i when scrambling.
    for (int i = BlockSize - 1; i >= 1; --i)
        block[i] = ScrambleStep(block[i], block[i - 1]);
    block[0] = 0xFF - block[0];
    return block;
}

int ClassifyEventCode(int code, int *status, int *index)
{
    const int highNibble = code & 0xF0;
    *status = 0;
    // For example, 0x25 gives index 5, 0xD7 gives 0x17 = 23, and 0xE2 gives 16.
    if (highNibble == 0x10 || highNibble == 0x20 || highNibble == 0x30) {
        *index = code & 0x0F;
    } else if (highNibble == 0xD0) {
        *index = code & 0x1F;
    } else if (code == 0xE1 || code == 0xE2 || code == 0xE3) {
        *index = 16;
    } else if (code == 0xED) {
        *index = 32;
    } else {
        *status = -1;
        *index = -1;
    }
    return 0;
}

int CopyAlarmConfig(const char *sourcePath)
{
    std::uint8_t data[AlarmConfigSize];

    std::FILE *source = std::fopen(sourcePath, "rb");
    if (!source)
        return 1;
    const std::size_t bytesRead = std::fread(data, 1, sizeof data, source);
    std::fclose(source);
    // A short read or a read error returns before the target is opened, so "alarm.cnf" stays as it
    // was.
    if (bytesRead < sizeof data)
        return 2;

    // "wb" creates or truncates the file in the working directory.
    std::FILE *target = std::fopen("alarm.cnf", "wb");
    if (!target)
        return 3;
    const std::size_t written = std::fwrite(data, 1, sizeof data, target);
    // The block usually sits in the stream's buffer until the close, so a full disk shows only
    // there; that is a failed write too.
    const int closed = std::fclose(target);
    if (written < sizeof data || closed != 0)
        return 4;
    return 0;
}

void TransliteratePolish(char *text, int direction)
{
    // Directions run from -4 to 4 because the table has five rows.
    if (direction == 0 || direction < -4 || direction > 4)
        return;
    // Example: direction 4 converts row 0 (Mazovia) to row 4 (Windows-1250), and direction -2
    // converts row 2 (ISO 8859-2) to row 0.
    const std::uint8_t *from = PolishLetterTable[direction > 0 ? 0 : -direction];
    const std::uint8_t *to = PolishLetterTable[direction > 0 ? direction : 0];

    for (char *p = text; *p != 0; ++p) {
        const std::uint8_t byte = static_cast<std::uint8_t>(*p);
        // Bytes below 0x80 are skipped, so direction -3, whose source row is all below 0x80,
        // changes no byte.
        if (byte < 0x80)
            continue;
        for (int column = 0; column < 18; ++column) {
            // The first matching column is used, and the scan then moves on to the next byte.
            if (from[column] == byte) {
                *p = static_cast<char>(to[column]);
                break;
            }
        }
    }
}
