// Load program: sends event reports to a responder, N in all with W outstanding, and measures how
// fast and how completely they are acknowledged (the report returned with its kind times 16).
//
//   load --to ADDR:PORT --bind ADDR:PORT [--count N] [--window W] [--every-us U] [--timeout-ms T]
//        [--label L]
//
// Every report carries its sequence number in bytes 6-9, so each acknowledgement is matched to
// its report and checked byte for byte; a report still unanswered T milliseconds after it was sent
// counts as lost. With --every-us the reports go as a terminal sends them, one every U
// microseconds whatever is outstanding (the window does not apply), and the line also counts the
// answers that came later than 100 ms (late_100ms) and when the slowest one's report was sent
// (slowest_sent_ms, from the first report's sending).

#include "BenchSupport.h"
#include "MessageBatch.h"
#include "Protocol.h"
#include "SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Reports sent, and answers taken, with one system call at most.
constexpr unsigned Batch = 64;

// The event report with sequence number seq, which it carries in bytes 6-9.
void Report(std::uint32_t seq, std::uint8_t (&report)[FrameSize])
{
    std::memset(report, 0, sizeof report);
    report[0] = FrameStart;
    report[1] = EventKind;
    report[2] = static_cast<std::uint8_t>(seq);
    report[3] = 0x12;
    report[4] = 0x34;
    report[5] = 0x03;
    report[6] = static_cast<std::uint8_t>(seq >> 24);
    report[7] = static_cast<std::uint8_t>(seq >> 16);
    report[8] = static_cast<std::uint8_t>(seq >> 8);
    report[9] = static_cast<std::uint8_t>(seq);
    report[MarkerAt] = EthernetMarker;
}

double Percentile(const std::vector<std::int64_t> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]) / 1000.0;
}

// Waits at most timeoutNs for a datagram on fd, to the nanosecond, so that a paced report is sent
// on time without a loop that spins.
void WaitReadableNs(int fd, std::int64_t timeoutNs)
{
    pollfd readable {fd, POLLIN, 0};
    const timespec timeout {static_cast<time_t>(timeoutNs / 1000000000),
                            static_cast<long>(timeoutNs % 1000000000)};
    ::ppoll(&readable, 1, &timeout, nullptr);
}

// An answer later than this is one that a terminal would not wait for.
constexpr std::int64_t LateNs = 100000000;

} // namespace

int main(int argc, char *argv[])
{
    net::Endpoint to, local;
    bool haveTo = false, haveLocal = false;
    long count = 100000;
    int window = 64;
    int timeoutMs = 1000;
    long everyUs = 0;
    std::string label = "run";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--to")
            haveTo = net::ParseEndpoint(value, to);
        else if (option == "--bind")
            haveLocal = net::ParseEndpoint(value, local);
        else if (option == "--count")
            count = std::atol(value.c_str());
        else if (option == "--window")
            window = std::max(1, std::atoi(value.c_str()));
        else if (option == "--every-us")
            everyUs = std::max(0L, std::atol(value.c_str()));
        else if (option == "--timeout-ms")
            timeoutMs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--label")
            label = value;
    }
    if (!haveTo || !haveLocal || count <= 0) {
        std::fprintf(stderr,
                     "usage: %s --to ADDR:PORT --bind ADDR:PORT [--count N] [--window W] "
                     "[--every-us U] [--timeout-ms T] [--label L]\n",
                     argv[0]);
        return 2;
    }

    net::UdpSocket socket;
    try {
        socket = net::UdpSocket(local, net::UdpSocket::Waiting::NonBlocking);
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    socket.SetOption(SOL_SOCKET, SO_RCVBUF, 4 << 20);

    const std::int64_t timeoutNs = static_cast<std::int64_t>(timeoutMs) * 1000000;
    const std::int64_t everyNs = static_cast<std::int64_t>(everyUs) * 1000;
    std::vector<std::int64_t> sentAt(static_cast<std::size_t>(count), 0);
    std::vector<std::uint8_t> answered(static_cast<std::size_t>(count), 0);
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    std::deque<long> outstanding;
    long sent = 0, acked = 0, lost = 0, wrong = 0;
    // The report answered slowest, for when in the run it was sent.
    long slowest = -1;
    std::int64_t slowestNs = -1;

    static std::uint8_t reports[Batch][FrameSize];
    net::MessageBatch outgoing(Batch);
    static std::uint8_t replies[Batch][2048];
    net::MessageBatch incoming(Batch);

    const std::int64_t start = NowNs();
    while (sent < count || !outstanding.empty()) {
        const std::int64_t now = NowNs();
        while (!outstanding.empty()) {
            const long front = outstanding.front();
            if (answered[static_cast<std::size_t>(front)]) {
                outstanding.pop_front();
            } else if (now - sentAt[static_cast<std::size_t>(front)] > timeoutNs) {
                answered[static_cast<std::size_t>(front)] = 2;
                ++lost;
                outstanding.pop_front();
            } else {
                break;
            }
        }
        long inFlight = 0;
        for (long seq : outstanding)
            inFlight += answered[static_cast<std::size_t>(seq)] == 0;
        // The window filled with one system call, so that the load program is not what limits the
        // rate of a responder that answers faster than the plain loop; paced, the reports that
        // have fallen due.
        const auto room = [&] {
            if (everyNs == 0)
                return window - inFlight;
            return std::min<long>(count, (NowNs() - start) / everyNs + 1) - sent;
        };
        while (sent < count && room() > 0) {
            const auto batch = static_cast<unsigned>(
                std::min<long>({room(), count - sent, static_cast<long>(Batch)}));
            const std::int64_t at = NowNs();
            for (unsigned i = 0; i < batch; ++i) {
                const long seq = sent + static_cast<long>(i);
                Report(static_cast<std::uint32_t>(seq), reports[i]);
                sentAt[static_cast<std::size_t>(seq)] = at;
                outgoing.Point(i, reports[i], FrameSize);
                outgoing.SetPeer(i, to);
            }
            const int taken = socket.SendBatch(outgoing, batch, 0);
            if (taken < 0) {
                if (errno == EAGAIN || errno == ENOBUFS) {
                    socket.WaitWritable(10);
                    continue;
                }
                std::fprintf(stderr, "sendmmsg: %s\n", SystemReason(errno).c_str());
                return 1;
            }
            for (int i = 0; i < taken; ++i)
                outstanding.push_back(sent + i);
            sent += taken;
            inFlight += taken;
        }

        if (everyNs == 0) {
            socket.WaitReadable(5);
        } else {
            const std::int64_t untilDue
                = sent < count ? start + sent * everyNs - NowNs() : std::int64_t {5000000};
            WaitReadableNs(socket.Fd(), std::clamp<std::int64_t>(untilDue, 0, 5000000));
        }
        for (;;) {
            for (unsigned i = 0; i < Batch; ++i)
                incoming.Point(i, replies[i], sizeof replies[i]);
            const int got = socket.ReceiveBatch(incoming, Batch, MSG_DONTWAIT);
            if (got <= 0)
                break;
            const std::int64_t arrived = NowNs();
            for (unsigned i = 0; i < static_cast<unsigned>(got); ++i) {
                const std::uint8_t *reply = replies[i];
                if (incoming.Length(i) != FrameSize) {
                    ++wrong;
                    continue;
                }
                const std::uint32_t seq = (std::uint32_t {reply[6]} << 24)
                                          | (std::uint32_t {reply[7]} << 16)
                                          | (std::uint32_t {reply[8]} << 8) | reply[9];
                if (seq >= static_cast<std::uint32_t>(count)) {
                    ++wrong;
                    continue;
                }
                // Every byte must be the report's own, the kind times 16.
                std::uint8_t expected[FrameSize];
                Report(seq, expected);
                expected[1] = static_cast<std::uint8_t>(EventKind * 16);
                if (std::memcmp(reply, expected, FrameSize) != 0) {
                    ++wrong;
                    continue;
                }
                if (answered[seq] != 0)
                    continue;
                answered[seq] = 1;
                ++acked;
                latencies.push_back(arrived - sentAt[seq]);
                if (latencies.back() > slowestNs) {
                    slowestNs = latencies.back();
                    slowest = static_cast<long>(seq);
                }
            }
        }
    }
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;

    std::sort(latencies.begin(), latencies.end());
    std::printf("%s: reports=%ld acked=%ld lost=%ld wrong=%ld seconds=%.3f rate=%.0f/s "
                "median_us=%.1f p99_us=%.1f p999_us=%.1f max_us=%.1f",
                label.c_str(), count, acked, lost, wrong, seconds,
                static_cast<double>(acked) / seconds, Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), Percentile(latencies, 0.999),
                latencies.empty() ? 0.0 : static_cast<double>(latencies.back()) / 1000.0);
    if (everyNs > 0)
        std::printf(
            " every_us=%ld late_100ms=%ld slowest_sent_ms=%.0f", everyUs,
            static_cast<long>(latencies.end()
                              - std::upper_bound(latencies.begin(), latencies.end(), LateNs)),
            slowest < 0
                ? 0.0
                : static_cast<double>(sentAt[static_cast<std::size_t>(slowest)] - start) / 1e6);
    std::printf("\n");
    return lost == 0 && wrong == 0 ? 0 : 3;
}
