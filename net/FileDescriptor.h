// A file descriptor with one owner, and writing a whole buffer to one.
#pragma once

#include <cstddef>

namespace net {

// Owns one file descriptor and closes it exactly once: when it goes, or earlier by Close.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept
        : m_fd(fd)
    { }
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int Release() noexcept;

    // Closes now. False, with errno set, when the system reported a failure: for a file written
    // through the descriptor, that its data may not have reached the file. True when nothing was
    // held.
    bool Close();

private:
    int m_fd = -1;
};

// Writes the size bytes at bytes to fd, going on after a short write and after an interrupted
// one. Gives the number of bytes written: size, or fewer when the system refused one write,
// with error set to its reason (EIO for a write that took nothing); error is 0 when all were
// written.
std::size_t WriteAll(int fd, const void *bytes, std::size_t size, int &error);

} // namespace net
