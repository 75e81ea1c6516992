// The per-datagram work measured alone: decoding each kind, composing a full token line, and the
// codec routines the decoder and the command frame call.

#include "Codec.h"
#include "ComposeDatagram.h"
#include "Conventions.h"
#include "DecodeDatagram.h"
#include "OrderFrame.h"
#include "Protocol.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A named datagram for DecodeKind; name becomes the benchmark's label.
struct Sample
{
    const char *name;
    std::vector<std::uint8_t> bytes;
};

const std::vector<Sample> &Samples()
{
    // Built once, on the first call, so its construction stays out of the timed loops; its six
    // entries are the indices DenseRange(0, 5) selects.
    static const std::vector<Sample> samples = {
        {"event report",
         {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x59}},
        {"terminal report",
         {0x0C, 0x04, 0x07, 0x00, 0x42, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x59}},
        {"command acknowledgement",
         {0x0C, 0x20, 0x07, 0x00, 0x42, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x59}},
        {"command",
         {0x0C, 0x03, 0x09, 0x00, 0x42, 0x15, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x59}},
        {"text report", {0x08, 0x41, 0x42, 0x43, 0x44, 0x45, 0x00, 0x00, 0x42, 0x59}},
        {"other", {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x21}},
    };
    return samples;
}

void DecodeKind(benchmark::State &state)
{
    const Sample &sample = Samples()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(sample.name);
    // The sender's text is made once, outside the loop, so only the decoding is timed.
    const std::string from = "192.0.2.2";
    for (auto _ : state) {
        auto steps
            = DecodeDatagram(sample.bytes.data(), static_cast<int>(sample.bytes.size()), from, 1);
        // DoNotOptimize keeps the result alive, so the decode is not dropped as unused; the same
        // holds in each loop below.
        benchmark::DoNotOptimize(steps);
    }
}
// One run per sample, six in all, each labelled with its name.
BENCHMARK(DecodeKind)->DenseRange(0, 5);

void ComposeTokenLine(benchmark::State &state)
{
    // 64 characters: a quoted piece and a run of byte values.
    const std::string line = "\"ABCDEFGH\",01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F,10,11,";
    for (auto _ : state) {
        auto datagram = ComposeDatagram(line);
        benchmark::DoNotOptimize(datagram);
    }
}
BENCHMARK(ComposeTokenLine);

void ComposePlainLine(benchmark::State &state)
{
    // A line as long as a datagram may be, one letter throughout with no quote or comma, for
    // comparison with the token line above.
    const std::string line(MaxDatagramSize, 'x');
    for (auto _ : state) {
        auto datagram = ComposeDatagram(line);
        benchmark::DoNotOptimize(datagram);
    }
}
BENCHMARK(ComposePlainLine);

void ObjectNumber(benchmark::State &state)
{
    const std::uint8_t bytes[2] = {0x12, 0x34};
    for (auto _ : state) {
        // Reset each iteration so every call starts from the same fallback.
        std::uint8_t fallback = 0;
        benchmark::DoNotOptimize(Bcd4ToInt(bytes, 1, &fallback));
    }
}
BENCHMARK(ObjectNumber);

void TwelveBitValue(benchmark::State &state)
{
    const std::uint8_t bytes[3] = {0x12, 0x34, 0x56};
    for (auto _ : state)
        benchmark::DoNotOptimize(NibblesToInt(bytes, 0, 3));
}
BENCHMARK(TwelveBitValue);

void HexField(benchmark::State &state)
{
    std::uint32_t value = 0xABC;
    for (auto _ : state) {
        auto text = IntToHex(value, 3);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(HexField);

void CommandFrame(benchmark::State &state)
{
    // A fixed time, so each iteration builds the same frame.
    const LocalDateTime now {2026, 12, 17, 9, 5, 2};
    for (auto _ : state) {
        auto frame = BuildOrderFrame(1234, 0xA1, 5, TerminalType::Ethernet, now);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(CommandFrame);

} // namespace

// Supplies main, which reads the library's command-line flags and runs every benchmark registered
// above.
BENCHMARK_MAIN();
