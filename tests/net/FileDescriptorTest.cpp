// The descriptor's one owner, and writing a whole buffer: to its end, or stopped short with the
// system's reason and the count written.
#include "FileDescriptor.h"
#include "FileSizeLimit.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A pipe, both ends owned.
struct Pipe
{
    Pipe(int flags = 0)
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC | flags) == 0) {
            read = net::FileDescriptor(ends[0]);
            write = net::FileDescriptor(ends[1]);
        }
    }
    net::FileDescriptor read;
    net::FileDescriptor write;
};

// A file of the test's own, in a folder of its own, removed at the end.
class ScratchFile
{
public:
    int fd() const { return m_fd.Get(); }
    std::string content() const { return ScratchFolder::Read(m_folder.file(Name)); }

private:
    static constexpr char Name[] = "written";
    ScratchFolder m_folder;
    net::FileDescriptor m_fd {
        ::open(m_folder.file(Name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
};

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST(FileDescriptor, ClosesWhenItGoes)
{
    int fd = -1;
    {
        Pipe pipe;
        ASSERT_TRUE(pipe.read.Valid());
        fd = pipe.read.Get();
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(FileDescriptor, MovedItHasOneOwner)
{
    Pipe pipe;
    const int fd = pipe.read.Get();
    net::FileDescriptor taken(std::move(pipe.read));
    EXPECT_FALSE(pipe.read.Valid());
    EXPECT_EQ(taken.Get(), fd);

    // Assigned over another, the other is closed and this one stays open.
    const int other = pipe.write.Get();
    pipe.write = std::move(taken);
    EXPECT_FALSE(IsOpen(other));
    EXPECT_TRUE(IsOpen(fd));
    EXPECT_EQ(pipe.write.Get(), fd);
}

TEST(FileDescriptor, ReleasedItStaysOpen)
{
    int fd = -1;
    {
        Pipe pipe;
        fd = pipe.read.Release();
        EXPECT_FALSE(pipe.read.Valid());
    }
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);
}

TEST(FileDescriptor, CloseClosesOnce)
{
    Pipe pipe;
    const int fd = pipe.read.Get();
    EXPECT_TRUE(pipe.read.Close());
    EXPECT_FALSE(pipe.read.Valid());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_TRUE(pipe.read.Close()); // nothing held: nothing to fail
}

TEST(WriteAll, WritesEverything)
{
    ScratchFile file;
    const std::string bytes = Pattern(1 << 20);
    int error = -1;
    EXPECT_EQ(net::WriteAll(file.fd(), bytes.data(), bytes.size(), error), bytes.size());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(file.content(), bytes);
}

TEST(WriteAll, NothingToWrite)
{
    ScratchFile file;
    int error = -1;
    EXPECT_EQ(net::WriteAll(file.fd(), "", 0, error), 0u);
    EXPECT_EQ(error, 0);
}

// A file that may not grow beyond 100 bytes takes 100 of 300: the count and the reason say so.
TEST(WriteAll, StoppedShortByAFullDisk)
{
    ScratchFile file;
    const std::string bytes = Pattern(300);
    std::size_t written = 0;
    int error = 0;
    {
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.isSet());
        written = net::WriteAll(file.fd(), bytes.data(), bytes.size(), error);
    }
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(file.content(), bytes.substr(0, 100));
}

// A pipe that nobody reads takes what fits and then refuses: the bytes taken are counted.
TEST(WriteAll, StoppedShortByAFullPipe)
{
    Pipe pipe(O_NONBLOCK);
    ASSERT_TRUE(pipe.write.Valid());
    const int room = ::fcntl(pipe.write.Get(), F_GETPIPE_SZ);
    ASSERT_GT(room, 0);
    const std::string bytes = Pattern(static_cast<std::size_t>(room) * 3);
    int error = 0;
    const std::size_t written = net::WriteAll(pipe.write.Get(), bytes.data(), bytes.size(), error);
    EXPECT_EQ(written, static_cast<std::size_t>(room));
    EXPECT_EQ(error, EAGAIN);

    std::string read(static_cast<std::size_t>(room), '\0');
    EXPECT_EQ(::read(pipe.read.Get(), read.data(), read.size()), room);
    EXPECT_EQ(read, bytes.substr(0, static_cast<std::size_t>(room)));
}

TEST(WriteAll, ClosedReaderIsTheReason)
{
    Pipe pipe;
    pipe.read.Close();
    // The broken pipe is told as EPIPE, not as a signal that ends the test.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    int error = 0;
    const std::size_t written = net::WriteAll(pipe.write.Get(), "abc", 3, error);
    std::signal(SIGPIPE, old);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(error, EPIPE);
}

} // namespace
