/*
 * Moves hand the descriptor over through Release, which leaves -1 behind, so only one object ever
 * closes it; WriteAll repeats write until every byte is taken or one write fails.
 */
#include "FileDescriptor.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace net {

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept
    : m_fd(other.Release())
{ }

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other) {
        // The displaced descriptor lands in a temporary that closes it as the block ends.
        FileDescriptor old(std::exchange(m_fd, other.Release()));
    }
    return *this;
}

int FileDescriptor::Release() noexcept
{
    return std::exchange(m_fd, -1);
}

bool FileDescriptor::Close()
{
    // Released first, so a failed close still leaves nothing for the destructor to close again.
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

std::size_t WriteAll(int fd, const void *bytes, std::size_t size, int &error)
{
    const auto *from = static_cast<const unsigned char *>(bytes);
    std::size_t written = 0;
    error = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, from + written, size - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        error = count < 0 ? errno : EIO;
        break;
    }
    return written;
}

} // namespace net
