// The recorder measured alone: a report taken in and its answer sent, recorded to /dev/null, so
// that the file's own writing costs next to nothing and what is left is the recorder's work.

#include "Recorder.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void RecordReportAndAnswer(benchmark::State &state)
{
    Recorder recorder;
    if (!recorder.Open("/dev/null")) {
        state.SkipWithError("cannot open /dev/null");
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
    for (auto _ : state) {
        recorder.Record(received);
        recorder.Record(sent);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordReportAndAnswer);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
