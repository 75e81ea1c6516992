// A named pipe or an endless device in place of a data file: the start of the program must wait
// for neither, and takes both for missing files.
#include "CommandList.h"
#include "FKeySequences.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs read on a thread of its own; true when it returned within timeoutMs. A read that blocks on
// the FIFO at path is then released: a writer that opens and closes it gives the reader its end
// of file, so the thread always ends.
bool ReturnsWithin(int timeoutMs, const std::string &path, const std::function<void()> &read)
{
    std::atomic<bool> done {false};
    std::thread reader([&] {
        read();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool inTime = done;
    while (!done) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    return inTime;
}

struct Row
{
    const char *name;
    std::string file;
    bool fifo; // else a link to an endless device
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

class NotARegularFile : public testing::TestWithParam<Row>
{ };

// The two readings are what the window's start runs, each on a thread here so that a hang is
// seen and released instead of stopping the test.
TEST_P(NotARegularFile, CountsAsMissing)
{
    const Row &row = GetParam();
    std::memset(FKeySeq, 0, sizeof FKeySeq);
    ScratchFolder dir;
    const std::string path = dir.file(row.file);
    if (row.fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    }

    const bool commandList = row.file == CommandListFileName;
    std::vector<std::string> items {"not read"};
    const bool returned = ReturnsWithin(2000, path, [&] {
        if (commandList)
            items = ReadCommandList(CommandListFileName).items;
        else
            LoadFKeyFile();
    });
    EXPECT_TRUE(returned) << "the start of the window waits on a file that is not a regular file";
    if (commandList) {
        EXPECT_TRUE(items.empty());
    }
    const std::uint8_t untouched[sizeof FKeySeq] = {};
    EXPECT_EQ(std::memcmp(FKeySeq, untouched, sizeof FKeySeq), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, NotARegularFile,
                         testing::Values(Row {"CommandListAFifo", "rozkazy.txt", true},
                                         Row {"FKeyFileAFifo", "VZL350TEST.DAT", true},
                                         Row {"CommandListAnEndlessDevice", "rozkazy.txt", false},
                                         Row {"FKeyFileAnEndlessDevice", "VZL350TEST.DAT", false}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
