/*
 * Maps whole huge pages for the room, unmapping them on destruction; moves swap pointer and size.
 */
#include "RecordRoom.h"

#include "HugeMapping.h"

#include <new>
#include <utility>

#include <sys/mman.h>

RecordRoom::RecordRoom(std::size_t size)
{
    // Rounds up to whole pages; size 0 still maps one page, so data is never null after
    // construction.
    const std::size_t pages = (size + net::HugePageBytes - 1) / net::HugePageBytes;
    const std::size_t bytes = (pages == 0 ? 1 : pages) * net::HugePageBytes;
    m_data = static_cast<std::uint8_t *>(net::MapHugePages(bytes));
    if (m_data == nullptr)
        throw std::bad_alloc();
    m_size = bytes;
}

RecordRoom::~RecordRoom()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
}

void RecordRoom::swap(RecordRoom &other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
}
