// Memory in huge pages: aligned to a huge page, zeroed, writable to its last byte, and given back
// in parts as well as whole.

#include "HugeMapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <sys/mman.h>

namespace {

TEST(HugeMapping, AlignedZeroedWritableAndGivenBackInParts)
{
    for (const std::size_t pages : {std::size_t(1), std::size_t(3)}) {
        const std::size_t size = pages * net::HugePageBytes;
        auto *const memory = static_cast<unsigned char *>(net::MapHugePages(size));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % net::HugePageBytes, 0u);
        std::size_t nonZero = 0;
        for (std::size_t at = 0; at < size; at += 4096)
            nonZero += memory[at] != 0;
        EXPECT_EQ(nonZero, 0u);
        std::memset(memory, 0xA5, size);
        EXPECT_EQ(memory[size - 1], 0xA5);
        // The first quarter of a page given back on its own, then the rest.
        const std::size_t part = net::HugePageBytes / 4;
        EXPECT_EQ(::munmap(memory, part), 0);
        EXPECT_EQ(memory[part], 0xA5);
        EXPECT_EQ(::munmap(memory + part, size - part), 0);
    }
}

TEST(HugeMapping, MoreThanTheSystemCanGiveIsRefused)
{
    // Beyond any address space: no mapping, and no crash.
    EXPECT_EQ(net::MapHugePages(std::size_t(1) << 62), nullptr);
}

} // namespace
