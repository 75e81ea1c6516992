// Room for the records that wait to be written, and for the list of them: memory taken from the
// system in huge pages where it can be, and given back whole. Its bytes are not cleared when it is
// made (the system's fresh pages are zero), and filling it takes a page fault a huge page: a room
// of megabytes, taken with a fault every 4 KB, held the program up for a good part of 20 ms on a
// virtual machine. Plain C++ over POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

class RecordRoom
{
public:
    RecordRoom() = default;
    // At least size bytes, rounded up to huge pages. Throws std::bad_alloc when the system has no
    // memory to give.
    explicit RecordRoom(std::size_t size);
    ~RecordRoom();
    RecordRoom(const RecordRoom &) = delete;
    RecordRoom &operator=(const RecordRoom &) = delete;
    RecordRoom(RecordRoom &&other) noexcept { swap(other); }
    RecordRoom &operator=(RecordRoom &&other) noexcept
    {
        RecordRoom gone(static_cast<RecordRoom &&>(other));
        swap(gone);
        return *this;
    }

    std::uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    void swap(RecordRoom &other) noexcept;

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

// size bytes, rounded up to huge pages; throws std::bad_alloc when the system has none to give.
void *MapHugePageBlock(std::size_t size);
// Gives back a block of MapHugePageBlock's, of the size it was asked for.
void UnmapHugePageBlock(void *block, std::size_t size) noexcept;

// An allocator for the recorder's lists, which grow to megabytes under a flood: each block is
// mapped in huge pages, so that filling it costs a fault a 2 MB page.
template<typename T> struct HugePageAllocator
{
    using value_type = T;

    HugePageAllocator() = default;
    template<typename U> HugePageAllocator(const HugePageAllocator<U> &) noexcept { }

    T *allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T) / 2)
            throw std::bad_alloc();
        return static_cast<T *>(MapHugePageBlock(count * sizeof(T)));
    }
    void deallocate(T *block, std::size_t count) noexcept
    {
        UnmapHugePageBlock(block, count * sizeof(T));
    }

    template<typename U> bool operator==(const HugePageAllocator<U> &) const noexcept
    {
        return true;
    }
    template<typename U> bool operator!=(const HugePageAllocator<U> &) const noexcept
    {
        return false;
    }
};
