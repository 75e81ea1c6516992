// The writer child writes the whole buffer, as a write from the program itself would, and says
// how far it got and why it stopped.

#include "WriterChild.h"

#include "FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

TEST(WriterChild, WritesEveryByteInOrderAtTheFilesEnd)
{
    char name[] = "/tmp/writer-child-XXXXXX";
    const net::FileDescriptor file(::mkstemp(name));
    ASSERT_TRUE(file.Valid());
    ::unlink(name);
    WriterChild writer;
    // Larger than a page and than the child's stack, twice: the second write follows the first.
    const std::vector<std::uint8_t> first = Pattern(300000);
    const std::vector<std::uint8_t> second = Pattern(4097);
    int error = -1;
    EXPECT_EQ(writer.Write(file.Get(), first.data(), first.size(), error), first.size());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(writer.Write(file.Get(), second.data(), second.size(), error), second.size());
    EXPECT_EQ(error, 0);

    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    std::vector<std::uint8_t> read(expected.size() + 1);
    ASSERT_EQ(::pread(file.Get(), read.data(), read.size(), 0),
              static_cast<ssize_t>(expected.size()));
    read.resize(expected.size());
    EXPECT_EQ(read, expected);
}

TEST(WriterChild, RefusedWriteSaysWhy)
{
    const net::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.Valid())
        GTEST_SKIP() << "no /dev/full on this machine";
    WriterChild writer;
    const std::vector<std::uint8_t> bytes = Pattern(100);
    int error = 0;
    EXPECT_EQ(writer.Write(full.Get(), bytes.data(), bytes.size(), error), 0u);
    EXPECT_EQ(error, ENOSPC);
}

TEST(WriterChild, ClosedDescriptorSaysWhy)
{
    WriterChild writer;
    const std::vector<std::uint8_t> bytes = Pattern(10);
    int error = 0;
    EXPECT_EQ(writer.Write(-1, bytes.data(), bytes.size(), error), 0u);
    EXPECT_EQ(error, EBADF);
}

} // namespace
