// The text pane's appends measured alone: lines appended to an empty pane, to one that already
// holds a million, and to one at its bound, where the oldest lines leave as new ones come; the
// memory a line takes, and one paint of the newest lines among them all.

#include "Memo.h"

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
