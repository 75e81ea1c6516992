// Auxiliary routines of the protocol library: a shifted seconds count, the block scrambler,
// event-code classification, the alarm configuration copy and Polish letter conversion.
#pragma once

#include <cstdint>

struct DateRecord
{
    std::int32_t year;
    std::uint8_t day;
    std::uint8_t month;
};

struct TimeRecord
{
    std::uint8_t minute;
    std::uint8_t hour;
    std::uint8_t hundredths;
    std::uint8_t second;
};

// The library's seconds count runs 21600 seconds (six hours) ahead of the standard count since
// 1970-01-01 00:00:00 UTC. Both use the process's local time zone (TZ when set), with daylight
// saving as the C library applies it. Hundredths are ignored on the way in and set to 0 on the way
// out; a count beyond 32 bits wraps.
void ShiftedSecondsToLocal(std::int32_t seconds, DateRecord *date, TimeRecord *time);
std::int32_t LocalToShiftedSeconds(const DateRecord *date, const TimeRecord *time);

// Scrambles an 11-byte block in place and returns it; UnscrambleBlock undoes it.
std::uint8_t *ScrambleBlock(std::uint8_t *block);
std::uint8_t *UnscrambleBlock(std::uint8_t *block);

// Status 0 and an index for the event codes the terminal classifies, -1 and -1 for the rest.
// Always returns 0.
int ClassifyEventCode(int code, int *status, int *index);

// Copies the first 64 bytes of the file at sourcePath into "alarm.cnf" in the working directory.
// 0 done, 1 source not opened, 2 source shorter than 64 bytes, 3 "alarm.cnf" not created,
// 4 writing failed, including a failure that shows only when the file is closed. On 1 and 2
// "alarm.cnf" is not touched; on 4 it may be left empty or incomplete.
int CopyAlarmConfig(const char *sourcePath);

// Rows: 0 Mazovia, 1 code page 852, 2 ISO 8859-2, 3 base letters, 4 Windows-1250; columns: the
// capitals A-ogonek ... Z-dot, then the small letters in the same order.
extern const std::uint8_t PolishLetterTable[5][18];

// Converts the zero-terminated text in place between Mazovia and the form of row |direction|:
// from Mazovia for a positive direction, to Mazovia for a negative one. Bytes below 0x80 and
// bytes not in the source row stay as they are. A direction of 0, or outside -4 to 4, leaves the
// text unchanged.
void TransliteratePolish(char *text, int direction);
