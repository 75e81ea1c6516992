// ReadFKeyRecords on any file content, over a table that already holds something.
//
// Input: one byte that seeds what the table holds before, then the file content.

#include "FKeySequences.h"
#include "FuzzInput.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t seed = input.Byte();
    const std::vector<std::uint8_t> file = input.Rest();

    std::uint8_t before[FKeyCount][FKeyRecordSize + 1];
    for (int k = 0; k < FKeyCount; ++k)
        for (int i = 0; i <= FKeyRecordSize; ++i)
            before[k][i] = static_cast<std::uint8_t>((seed + 7 * k + i) | 1);
    std::memcpy(FKeySeq, before, sizeof FKeySeq);

    // Exactly the file's bytes, on the heap so that a read past them is caught.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[file.size()]);
    std::copy(file.begin(), file.end(), exact.get());
    ReadFKeyRecords(exact.get(), file.size());

    for (int k = 0; k < FKeyCount; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * FKeyRecordSize;
        for (std::size_t i = 0; i < FKeyRecordSize; ++i) {
            // Record k as it stands; where the data ends, the entry keeps what it held.
            const std::uint8_t expected
                = offset + i < file.size() ? file[offset + i] : before[k][i];
            FUZZ_CHECK(FKeySeq[k][i] == expected);
        }
        FUZZ_CHECK(FKeySeq[k][FKeyRecordSize] == 0);
        FUZZ_CHECK(FKeyText(k).size() <= FKeyRecordSize);
    }
    return 0;
}
