// Writing a buffer to a file so that a kill of the program cannot stop the write half-way.
//
// A kill can stop a write of this process where the write crosses from one page of the file into
// the next, in the middle of what is written there. So the write is made by a child that shares
// this process's memory, on a stack of its own, while the calling thread waits for it
// (CLONE_VM | CLONE_VFORK, as posix_spawn starts its children): a kill of the program does not
// stop the child, which finishes the write and ends. Signals are held back for the child, so that
// it runs no handler of this program. Plain C++, used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class WriterChild
{
public:
    WriterChild();
    WriterChild(const WriterChild &) = delete;
    WriterChild &operator=(const WriterChild &) = delete;

    // Writes the size bytes at bytes to fd, as net::WriteAll does, by a child. Without a child to
    // be had (out of processes or memory) the write is made here, as well as can be.
    std::size_t Write(int fd, const std::uint8_t *bytes, std::size_t size, int &error);

private:
    // The child's stack: it runs only while the caller waits for it.
    static constexpr std::size_t StackSize = std::size_t(256) << 10;
    std::unique_ptr<std::uint8_t[]> m_stack;
};
