// The function-key table as its file holds it, read out of the table by the tests themselves.
#pragma once

#include "FKeySequences.h"

// The 768 bytes that the file holds for the table: bytes 0 to 63 of every entry. Bytes is a
// std::string, or a QByteArray in the window tests.
template<typename Bytes> Bytes Records()
{
    Bytes all;
    for (int k = 0; k < FKeyCount; ++k)
        all.append(reinterpret_cast<const char *>(FKeySeq[k]), FKeyRecordSize);
    return all;
}

// Byte 64 of every entry is zero, as the table promises.
inline bool EveryEntryEndsInZero()
{
    for (int k = 0; k < FKeyCount; ++k) {
        if (FKeySeq[k][FKeyRecordSize] != 0)
            return false;
    }
    return true;
}
