// The text pane's appends measured alone: lines appended to an empty pane, to one that already
// holds a million, and to one at its bound, where the oldest lines leave as new ones come; the
// memory a line takes, and one paint of the newest lines among them all. Then the memory that a
// received datagram takes in both panes, by its kind and length, its two lines made by the
// decoder and put into the panes as the window puts them.

#include "DecodeDatagram.h"
#include "Memo.h"
#include "Vcl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

constexpr int Appended = 200000;
constexpr int Held = 1000000;

// Decoded lines of the usual length, 60 characters.
QStringList EventLines()
{
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines.append(QStringLiteral("Obiekt: %1   Podsystem: 03   Zdarzenie: 130   Sektor: 102 ")
                         .arg(1000 + i));
    return lines;
}

double ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLong() * ::sysconf(_SC_PAGESIZE)) : 0;
}

// A pane of the main window's size, on screen, as the operator has it.
void Show(TMemo &memo)
{
    memo.resize(329, 209);
    memo.show();
    QCoreApplication::processEvents();
}

void AppendToAnEmptyPane(benchmark::State &state)
{
    const QStringList lines = EventLines();
    TMemo memo;
    Show(memo);
    int i = 0;
    for (auto _ : state)
        memo.AddLine(lines[i++ % lines.size()]);
    state.SetItemsProcessed(state.iterations());
    state.counters["held_bytes_a_line"] = double(memo.HeldBytes()) / memo.LineCount();
}
BENCHMARK(AppendToAnEmptyPane)->Iterations(Appended)->UseRealTime();

void AppendWithAMillionLinesHeld(benchmark::State &state)
{
    const QStringList lines = EventLines();
    TMemo memo;
    Show(memo);
    const double before = ResidentBytes();
    for (int i = 0; i < Held; ++i)
        memo.AddLine(lines[i % lines.size()]);
    const double filled = ResidentBytes();
    int i = 0;
    for (auto _ : state)
        memo.AddLine(lines[i++ % lines.size()]);
    QElapsedTimer clock;
    clock.start();
    memo.Flush();
    state.counters["paint_ms"] = double(clock.nsecsElapsed()) / 1e6;
    state.SetItemsProcessed(state.iterations());
    state.counters["held_bytes_a_line"] = double(memo.HeldBytes()) / memo.LineCount();
    state.counters["resident_bytes_a_line"] = (filled - before) / Held;
    memo.Clear();
    state.counters["resident_mb_after_clear"] = (ResidentBytes() - before) / 1e6;
}
BENCHMARK(AppendWithAMillionLinesHeld)->Iterations(Appended)->UseRealTime();

void AppendAtTheBound(benchmark::State &state)
{
    // A pane bounded at a million lines that has reached its bound: every append is also, a
    // block at a time, the leaving of the oldest lines, and takes no new memory.
    const QStringList lines = EventLines();
    TMemo memo;
    memo.SetLineLimit(Held);
    Show(memo);
    for (int i = 0; i < 2 * Held; ++i)
        memo.AddLine(lines[i % lines.size()]);
    const double atBound = ResidentBytes();
    int i = 0;
    for (auto _ : state)
        memo.AddLine(lines[i++ % lines.size()]);
    state.SetItemsProcessed(state.iterations());
    state.counters["lines_held"] = memo.LineCount();
    state.counters["resident_mb_grown"] = (ResidentBytes() - atBound) / 1e6;
}
BENCHMARK(AppendAtTheBound)->Iterations(Appended)->UseRealTime();

// Datagrams of the lengths a terminal sends, with the pane lines the decoder makes of them.
struct Received
{
    const char *name;
    std::vector<std::uint8_t> bytes;
};

const std::vector<Received> &ReceivedDatagrams()
{
    static const std::vector<Received> datagrams = [] {
        std::vector<Received> list;
        list.push_back({"event_report_14",
                        {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0, 0, 0, 0, 0x58}});
        // The longest decoded line, 60 characters.
        list.push_back(
            {"parameter_command_14",
             {0x0C, 0x03, 0x05, 0x12, 0x34, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x58}});
        // 64 bytes: that frame followed by more bytes, and a datagram of no known kind.
        std::vector<std::uint8_t> command = list[1].bytes;
        command.resize(64, 0xA5);
        list.push_back({"parameter_command_64", command});
        std::vector<std::uint8_t> other(64);
        for (std::size_t i = 0; i < other.size(); ++i)
            other[i] = std::uint8_t(0x30 + i % 40);
        list.push_back({"other_64", other});
        // Windows-1250 letters outside Latin-1: its decoded line is held at two bytes a character.
        list.push_back({"other_64_polish", std::vector<std::uint8_t>(64, 0xB9)}); // 'ą'
        return list;
    }();
    return datagrams;
}

void AddAsTheWindowDoes(TMemo &pane, const std::string &text)
{
    if (IsAscii(text))
        pane.AddLatin1Line(QLatin1StringView(text.data(), qsizetype(text.size())));
    else
        pane.AddLine(FromWin1250(text));
}

// Resident memory that a datagram takes in both panes: the dump line in the right-hand one, the
// decoded line in the left-hand one, a million datagrams of one kind.
void DatagramInBothPanes(benchmark::State &state)
{
    const Received &received = ReceivedDatagrams()[std::size_t(state.range(0))];
    state.SetLabel(received.name);
    const std::vector<DecodeStep> steps
        = DecodeDatagram(received.bytes.data(), int(received.bytes.size()), "192.0.2.7", 1);
    std::string dump, decoded;
    for (const DecodeStep &step : steps) {
        if (step.kind == DecodeStep::AddHexLine)
            dump = step.text;
        else if (step.kind == DecodeStep::AddLine)
            decoded = step.text;
    }
    TMemo memo1;
    TMemo memo2;
    Show(memo1);
    Show(memo2);
    const double before = ResidentBytes();
    for (auto _ : state) {
        AddAsTheWindowDoes(memo2, dump);
        AddAsTheWindowDoes(memo1, decoded);
    }
    const double after = ResidentBytes();
    state.counters["dump_chars"] = double(dump.size());
    state.counters["decoded_chars"] = double(decoded.size());
    state.counters["resident_bytes_a_datagram"] = (after - before) / double(state.iterations());
    state.counters["held_bytes_a_datagram"]
        = double(memo1.HeldBytes() + memo2.HeldBytes()) / double(state.iterations());
}
BENCHMARK(DatagramInBothPanes)->DenseRange(0, 4)->Iterations(Held)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // No display is needed: the pane paints offscreen, as in the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
