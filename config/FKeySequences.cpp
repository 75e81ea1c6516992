/*
 * Holds the function-key table in memory and moves it to and from its file: loading copies the
 * file's records into entries in order, saving writes every entry's 64 bytes at once, and the text
 * accessors read or write an entry up to its first zero byte.
 */
#include "FKeySequences.h"

#include "Files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::uint8_t FKeySeq[FKeyCount][FKeyRecordSize + 1] = {};
const char FKeyFileName[] = "VZL350TEST.DAT";

void ReadFKeyRecords(const std::uint8_t *data, std::size_t size)
{
    for (int k = 0; k < FKeyCount; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * FKeyRecordSize;
        // Record k starts at byte k * 64: a 100-byte file fills entry 0 whole and 36 bytes of
        // entry 1, and entries 2 to 11 keep their bytes.
        if (offset < size) {
            const std::size_t got = std::min<std::size_t>(FKeyRecordSize, size - offset);
            std::memcpy(FKeySeq[k], data + offset, got);
        }
        FKeySeq[k][FKeyRecordSize] = 0;
    }
}

void LoadFKeyFile()
{
    std::FILE *file = OpenRegularFileForReading(FKeyFileName);
    if (!file)
        return;
    std::uint8_t records[FKeyCount * FKeyRecordSize];
    const std::size_t got = std::fread(records, 1, sizeof records, file);
    std::fclose(file);
    ReadFKeyRecords(records, got);
}

bool SaveFKeyFile(std::string *reason)
{
    std::uint8_t records[FKeyCount * FKeyRecordSize];
    for (int k = 0; k < FKeyCount; ++k)
        std::memcpy(records + k * FKeyRecordSize, FKeySeq[k], FKeyRecordSize);
    return SaveWholeFile(FKeyFileName, records, sizeof records, reason);
}

std::string FKeyText(int entry)
{
    const auto *bytes = reinterpret_cast<const char *>(FKeySeq[entry]);
    // strnlen stops at 64, so an entry with no zero byte among its 64 characters gives all 64.
    return std::string(bytes, ::strnlen(bytes, FKeyRecordSize));
}

void StoreFKeyText(int entry, const std::string &text)
{
    const std::size_t length = std::min<std::size_t>(text.size(), FKeyRecordSize);
    std::memcpy(FKeySeq[entry], text.data(), length);
    FKeySeq[entry][length] = 0;
}
