// The recorder measured alone: a report taken in and its answer sent, recorded to a file in
// memory (a recording must be a regular file), begun afresh now and then out of the timing, so
// that the file's own writing costs next to nothing and what is left is the recorder's work.

#include "Recorder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

// Recordings begun afresh after this many reports, so that the file stays small.
constexpr long ReportsAFile = 100000;

void RecordReportAndAnswer(benchmark::State &state)
{
    const char *memory = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path
        = std::string(memory) + "/ulmido-record-bench-" + std::to_string(getpid()) + ".pcap";
    auto recorder = std::make_unique<Recorder>();
    if (!recorder->Open(path)) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    std::uint8_t report[14]
        = {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0, 0, 0, 0, 0x59};
    WireDatagram received;
    received.direction = WireDatagram::Received;
    received.localAddress = 0xC0000201;
    received.localPort = 8024;
    received.remoteAddress = 0xC0000202;
    received.remotePort = 8024;
    received.bytes = report;
    received.size = sizeof report;
    received.time = {1800000000, 0};
    WireDatagram sent = received;
    sent.direction = WireDatagram::Sent;
    sent.localAddress = 0;
    long reports = 0;
    for (auto _ : state) {
        recorder->Record(received);
        recorder->Record(sent);
        if (++reports % ReportsAFile == 0) {
            state.PauseTiming();
            recorder = std::make_unique<Recorder>();
            recorder->Open(path);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    recorder.reset();
    ::unlink(path.c_str());
}
BENCHMARK(RecordReportAndAnswer);

// As the window records a flood: the sockets settled up to the newest datagram, a report every
// 5 us and its answer 1 us later, the owner's Flush due every 25 ms of those times, so that some
// 10,000 records are always held back for DeliveryAllowance while the rest are written.
void RecordFloodHeldBack(benchmark::State &state)
{
    const char *memory = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path
        = std::string(memory) + "/ulmido-record-bench-" + std::to_string(getpid()) + ".pcap";
    constexpr long long Second = 1000000000;
    long long now = 1800000000 * Second;
    timespec settled {};
    bool flushDue = false;
    auto open = [&] {
        auto recorder = std::make_unique<Recorder>();
        recorder->Settled = [&settled] { return settled; };
        recorder->FlushSoon = [&flushDue] { flushDue = true; };
        return recorder->Open(path) ? std::move(recorder) : nullptr;
    };
    auto recorder = open();
    if (!recorder) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    std::uint8_t report[14]
        = {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0, 0, 0, 0, 0x59};
    WireDatagram received;
    received.direction = WireDatagram::Received;
    received.localAddress = 0xC0000201;
    received.localPort = 8024;
    received.remoteAddress = 0xC0000202;
    received.remotePort = 8024;
    received.bytes = report;
    received.size = sizeof report;
    WireDatagram sent = received;
    sent.direction = WireDatagram::Sent;
    sent.localAddress = 0;
    long reports = 0;
    for (auto _ : state) {
        now += 5000;
        received.time = {static_cast<time_t>(now / Second), static_cast<long>(now % Second)};
        report[4] = static_cast<std::uint8_t>(reports);
        recorder->Record(received);
        sent.time = {received.time.tv_sec, received.time.tv_nsec + 1000};
        recorder->Record(sent);
        settled = sent.time;
        if (++reports % 5000 == 0 && flushDue) {
            flushDue = false;
            recorder->Flush();
        }
        if (reports % ReportsAFile == 0) {
            state.PauseTiming();
            recorder.reset(); // which gives up the file's lock
            recorder = open();
            state.ResumeTiming();
            if (!recorder) {
                state.SkipWithError(("cannot open " + path).c_str());
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    recorder.reset();
    ::unlink(path.c_str());
}
BENCHMARK(RecordFloodHeldBack);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
