// Room for the records that wait to be written: memory taken from the system in huge pages where
// it can be, and given back whole. Its bytes are not cleared when it is made (the system's fresh
// pages are zero), and filling it takes a page fault a huge page: a room of megabytes, taken
// with a fault every 4 KB, held the program up for a good part of 20 ms on a virtual machine.
// Plain C++ over POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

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
