/*
 * Maps memory in whole huge pages and gives it back by recomputing the same rounded size, so
 * callers keep only the size they asked for; RecordRoom owns one such block, and swap hands it
 * over.
 */
#include "RecordRoom.h"

#include "HugeMapping.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace {

std::size_t InHugePages(std::size_t size)
{
    // Rounds up: one byte past a page takes two pages.
    const std::size_t pages = (size + net::HugePageBytes - 1) / net::HugePageBytes;
    // A size of zero still maps one page.
    return (pages == 0 ? 1 : pages) * net::HugePageBytes;
}

} // namespace

void *MapHugePageBlock(std::size_t size)
{
    void *const block = net::MapHugePages(InHugePages(size));
    // A null block becomes std::bad_alloc, as for any allocator.
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void UnmapHugePageBlock(void *block, std::size_t size) noexcept
{
    // Rounds the size as MapHugePageBlock did, so the whole mapping goes.
    if (block != nullptr)
        ::munmap(block, InHugePages(size));
}

RecordRoom::RecordRoom(std::size_t size)
    : m_data(static_cast<std::uint8_t *>(MapHugePageBlock(size)))
    , m_size(InHugePages(size))
{ }

RecordRoom::~RecordRoom()
{
    UnmapHugePageBlock(m_data, m_size);
}

void RecordRoom::swap(RecordRoom &other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
}
