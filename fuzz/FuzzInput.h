// Reading a fuzz input front to back: a few fixed fields, then the rest. A field that runs past
// the end of the input reads as zero, so every input is usable and the seed files stay readable
// (a couple of header bytes followed by the text or datagram itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }

    std::uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }

    // Four bytes, least significant first.
    std::int32_t Int32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return static_cast<std::int32_t>(value);
    }

    // Up to count bytes, fewer when the input ends first.
    std::vector<std::uint8_t> Bytes(std::size_t count)
    {
        const std::size_t available = m_size - m_position;
        const std::size_t taken = count < available ? count : available;
        std::vector<std::uint8_t> bytes(m_data + m_position, m_data + m_position + taken);
        m_position += taken;
        return bytes;
    }

    std::vector<std::uint8_t> Rest() { return Bytes(m_size - m_position); }

    std::string Text(std::size_t count)
    {
        const std::vector<std::uint8_t> bytes = Bytes(count);
        return std::string(bytes.begin(), bytes.end());
    }

    std::string RestText() { return Text(m_size - m_position); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// A broken property: says which, then aborts so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void FuzzFail(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) \
            FuzzFail(__FILE__, __LINE__, #condition); \
    } while (false)
