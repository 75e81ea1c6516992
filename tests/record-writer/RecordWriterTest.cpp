// The record writer's two halves: the ring through which the program hands it records without
// waiting, and the writing of those records, whole and in the order of their times, with the
// file's end told.

#include "RecordWriter.h"
#include "RecordRing.h"

#include "FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed = 7)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
}

std::vector<std::uint8_t> FileBytes(int fd)
{
    std::vector<std::uint8_t> bytes(1 << 20);
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// A file in a folder of the test's own, removed with it.
struct Scratch
{
    Scratch()
    {
        char name[] = "/tmp/record-writer-XXXXXX";
        folder = ::mkdtemp(name);
        path = folder + "/x.pcap";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~Scratch()
    {
        ::close(fd);
        std::system(("rm -rf " + folder).c_str());
    }
    std::string folder;
    std::string path;
    int fd = -1;
};

TEST(RecordRing, RecordsComeOutWholeInTheOrderPutInAcrossTheEnd)
{
    RecordRing ring;
    int fd = -1;
    ASSERT_TRUE(ring.Create(4096, fd)) << std::strerror(errno);
    RecordRing reader;
    ASSERT_TRUE(reader.Attach(fd));
    ::close(fd);
    // Sizes that leave odd room at the ring's end, many times round it.
    for (std::size_t round = 0; round < 200; ++round) {
        const std::size_t size = 1 + (round * 37) % 300;
        const std::vector<std::uint8_t> bytes = Pattern(size, static_cast<std::uint8_t>(round));
        std::uint8_t *const into = ring.Reserve(size);
        ASSERT_NE(into, nullptr) << round;
        std::memcpy(into, bytes.data(), size);
        ring.Put({static_cast<time_t>(round), 5}, RecordRing::Packet);

        RecordRing::Entry entry {};
        const std::uint8_t *out = nullptr;
        ASSERT_TRUE(reader.Peek(entry, out)) << round;
        EXPECT_EQ(entry.size, size);
        EXPECT_EQ(entry.seconds, static_cast<std::int64_t>(round));
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + size), bytes) << round;
        reader.Take();
        EXPECT_TRUE(reader.Empty());
    }
    EXPECT_EQ(ring.State().handed.load(), 200u);
}

TEST(RecordRing, AFullRingRefusesWithoutWaitingAndTakesAgainOnceEmptied)
{
    RecordRing ring;
    int fd = -1;
    ASSERT_TRUE(ring.Create(4096, fd));
    ::close(fd);
    std::size_t put = 0;
    while (std::uint8_t *into = ring.Reserve(100)) {
        std::memset(into, 1, 100);
        ring.Put({}, RecordRing::Packet);
        ++put;
    }
    EXPECT_GT(put, 20u);
    EXPECT_LT(put, 4096u / 100);
    // Nobody reads: still refused. Once read, there is room again.
    EXPECT_EQ(ring.Reserve(100), nullptr);
    RecordRing::Entry entry {};
    const std::uint8_t *out = nullptr;
    ASSERT_TRUE(ring.Peek(entry, out));
    ring.Take();
    EXPECT_NE(ring.Reserve(100), nullptr);
    // Larger than a quarter of the ring: never taken.
    EXPECT_EQ(ring.Reserve(1025), nullptr);
}

// A writer that waits briefly looks by itself soon: it is woken only when the ring fills up,
// however much has gone round the ring before; a writer that waits long is woken at once.
TEST(RecordRing, AWriterThatWaitsBrieflyIsWokenOnlyWhenTheRingFillsUp)
{
    RecordRing ring;
    int fd = -1;
    ASSERT_TRUE(ring.Create(4096, fd));
    RecordRing reader;
    ASSERT_TRUE(reader.Attach(fd));
    ::close(fd);
    RecordRing::Shared &state = ring.State();
    RecordRing::Entry entry {};
    const std::uint8_t *out = nullptr;
    int woken = 0;
    // Round the ring many times, each record taken before the next.
    for (int round = 0; round < 400; ++round) {
        ASSERT_NE(ring.Reserve(100), nullptr) << round;
        ring.Put({}, RecordRing::Packet);
        ASSERT_TRUE(reader.Peek(entry, out));
        reader.Take();
        state.sleeping.store(RecordRing::Briefly);
        woken += ring.WakeWanted();
    }
    EXPECT_EQ(woken, 0);
    // Nothing taken: woken once more than a quarter of the ring waits, and only once a wait.
    state.sleeping.store(RecordRing::Briefly);
    std::size_t waiting = 0;
    while (!ring.WakeWanted()) {
        ASSERT_NE(ring.Reserve(100), nullptr) << waiting;
        ring.Put({}, RecordRing::Packet);
        waiting += RecordRing::EntrySize + 104;
    }
    EXPECT_GT(waiting, 4096u / 4);
    EXPECT_LE(waiting, 4096u / 4 + RecordRing::EntrySize + 104);
    EXPECT_FALSE(ring.WakeWanted());
    state.sleeping.store(RecordRing::Long);
    EXPECT_TRUE(ring.WakeWanted());
}

TEST(RecordWriter, WritesWholeRecordsInTheOrderOfTheirTimesUpToTheHorizon)
{
    Scratch file;
    // The file's header is there before the writer starts, which writes on after it.
    const std::vector<std::uint8_t> header = Pattern(24);
    ASSERT_EQ(::write(file.fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    RecordWriter writer(file.fd, file.path);
    const std::vector<std::uint8_t> a = Pattern(30, 1);
    const std::vector<std::uint8_t> b = Pattern(40, 2);
    const std::vector<std::uint8_t> c = Pattern(50, 3);
    // b comes last but is earliest; c is after the horizon.
    writer.Take(RecordRing::Packet, {100, 2}, a.data(), a.size());
    writer.Take(RecordRing::Packet, {300, 0}, c.data(), c.size());
    writer.Take(RecordRing::Packet, {100, 1}, b.data(), b.size());
    const timespec horizon {200, 0};
    ASSERT_TRUE(writer.WriteUpTo(&horizon));
    EXPECT_EQ(writer.Written(), 2u);
    EXPECT_TRUE(writer.Holding());

    std::vector<std::uint8_t> expected = header;
    const auto add = [&expected](timespec time, const std::vector<std::uint8_t> &bytes) {
        const std::uint32_t fields[4]
            = {static_cast<std::uint32_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec),
               static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(bytes.size())};
        const auto *raw = reinterpret_cast<const std::uint8_t *>(fields);
        expected.insert(expected.end(), raw, raw + sizeof fields);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    add({100, 1}, b);
    add({100, 2}, a);
    EXPECT_EQ(FileBytes(file.fd), expected);

    ASSERT_TRUE(writer.WriteUpTo(nullptr));
    add({300, 0}, c);
    EXPECT_EQ(FileBytes(file.fd), expected);
    EXPECT_EQ(writer.FileSize(), expected.size());
    EXPECT_FALSE(writer.Holding());
}

TEST(RecordWriter, RefusedWriteSaysWhy)
{
    const net::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.Valid())
        GTEST_SKIP() << "no /dev/full on this machine";
    RecordWriter writer(full.Get(), std::string());
    const std::vector<std::uint8_t> bytes = Pattern(100);
    writer.Take(RecordRing::Packet, {1, 0}, bytes.data(), bytes.size());
    EXPECT_FALSE(writer.WriteUpTo(nullptr));
    EXPECT_EQ(writer.Failure(), RecordRing::WriteFailed);
    EXPECT_EQ(writer.Error(), ENOSPC);
    EXPECT_EQ(writer.Written(), 0u);
}

TEST(RecordWriter, AFileThatLostItsNameOrWasReplacedIsNotWrittenTo)
{
    struct Case
    {
        const char *name;
        void (*change)(const Scratch &file);
        RecordRing::Failure failure;
    };
    const Case cases[] = {
        {"removed", [](const Scratch &file) { ::unlink(file.path.c_str()); },
         RecordRing::FileRemoved},
        {"moved away",
         [](const Scratch &file) { ::rename(file.path.c_str(), (file.path + ".old").c_str()); },
         RecordRing::FileRemoved},
        {"replaced",
         [](const Scratch &file) {
             ::rename(file.path.c_str(), (file.path + ".old").c_str());
             ::close(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         },
         RecordRing::FileReplaced},
    };
    for (const Case &each : cases) {
        Scratch file;
        RecordWriter writer(file.fd, file.path);
        const std::vector<std::uint8_t> bytes = Pattern(20);
        writer.Take(RecordRing::Packet, {1, 0}, bytes.data(), bytes.size());
        ASSERT_TRUE(writer.WriteUpTo(nullptr)) << each.name;
        each.change(file);
        writer.Take(RecordRing::Packet, {2, 0}, bytes.data(), bytes.size());
        EXPECT_FALSE(writer.WriteUpTo(nullptr)) << each.name;
        EXPECT_EQ(writer.Failure(), each.failure) << each.name;
        EXPECT_EQ(writer.Written(), 1u) << each.name;
    }
}

} // namespace
