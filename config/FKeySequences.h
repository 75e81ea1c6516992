// The twelve function-key lines and their file "VZL350TEST.DAT".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int FKeyCount = 12;
constexpr int FKeyRecordSize = 64; // characters of an entry, and bytes of its file record

// Entry k - 1 belongs to the k-th of "F1" ... "F12": up to 64 Windows-1250 characters, a zero
// byte after them when fewer, and byte 64 always zero. Bytes behind the first zero keep what they
// held: neither the editor nor the file reading clears an entry, and the file keeps them too.
extern std::uint8_t FKeySeq[FKeyCount][FKeyRecordSize + 1];

extern const char FKeyFileName[]; // "VZL350TEST.DAT", in the working directory

// Fills the table from the file, record k into entry k; a short file fills what it holds and
// leaves the rest as it was; a missing or unreadable file, or one that is not a regular file,
// changes nothing.
void LoadFKeyFile();
// The same over bytes already read: at most 12 records of 64 bytes.
void ReadFKeyRecords(const std::uint8_t *data, std::size_t size);

// Writes the 12 records (768 bytes) to the file, whole or not at all, as SaveWholeFile (Files.h)
// saves; on failure reason (when given) receives the system's reason (UTF-8).
bool SaveFKeyFile(std::string *reason);

// The entry's text: its bytes up to the first zero byte.
std::string FKeyText(int entry);
// Stores at most 64 bytes of text and a zero byte behind them; the bytes after stay.
void StoreFKeyText(int entry, const std::string &text);
