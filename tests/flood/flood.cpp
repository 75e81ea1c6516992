// Flood sender: floods the running Ulmido's Ethernet channel with a fixed-seed mix of valid
// reports, command acknowledgements, random bytes of every size from 0 to 3000 and reports that
// call for the notice "vGPRS w Ethernet", and checks from outside that the program survives it:
//
// - every answer is the exact answer to a datagram sent (no wrong answer, no answer to what must
//   not be answered), and every datagram that calls for an answer gets it, except as many as the
//   kernel counted as dropped on the way (at Ulmido's socket, on the link, at this socket);
// - a final report after the flood is answered;
// - Ulmido's resident memory grows by no more than the lines its two panes keep, plus a fixed
//   allowance, and its main thread's stack stays shallow (a box nested per notice would grow it).
//
//   flood --to ADDR:PORT --bind ADDR:PORT --pid PID [--count N] [--window W] [--seed S]
//         [--timeout-ms T] [--allowance-mb M] [--stack-kb K] [--max-seconds S]
//
// Runs in the terminal's network namespace; reads Ulmido's /proc/PID files, which show the
// counters of Ulmido's own namespace. Exit status 0: all checks held; 1: a check failed; 2: a
// usage or socket error.

#include "BenchSupport.h"
#include "Conventions.h"
#include "Protocol.h"
#include "SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t LargestRandom = 3000;
// The text pane's cost of a line: an index entry of 12 bytes plus the text, one byte a character
// for Latin-1 and two for any other line.
constexpr std::int64_t LineIndexBytes = 12;

// The dump line of a datagram, cut after the most bytes Ulmido reads.
std::string Hex(const Bytes &bytes)
{
    const std::size_t shown = std::min<std::size_t>(bytes.size(), MaxDatagramSize);
    return HexLine(bytes.data(), shown) + (bytes.size() > shown ? "..." : "");
}

// What the terminal protocol asks of any datagram, worked out here from the protocol alone:
// the answer it calls for, if any, and whether it calls for the notice while Ethernet is selected.
// Positions past the received bytes read as zero, so a datagram too short for a kind is not of it.
struct Expectation
{
    std::optional<Bytes> answer;
    bool notice = false;
    bool frame = false; // a 14-byte frame of a known kind: its decoded line is plain ASCII
};

Expectation Expect(const Bytes &datagram)
{
    Expectation result;
    if (datagram.size() > MaxDatagramSize)
        return result;
    const auto at
        = [&](std::size_t i) -> std::uint8_t { return i < datagram.size() ? datagram[i] : 0; };
    if ((at(0) == 7 || at(0) == 8) && IsMarker(at(at(0) + 1u))) {
        result.answer = datagram;
        result.notice = at(at(0) + 1u) == GprsMarker;
        return result;
    }
    if (!IsMarker(at(MarkerAt)))
        return result;
    Bytes answer = datagram;
    switch (at(1)) {
    case EventKind:
    case TerminalReportKind:
        answer[1] = static_cast<std::uint8_t>(at(1) * 16);
        result.answer = answer;
        result.notice = at(MarkerAt) == GprsMarker;
        break;
    case CommandKind:
    case ParamCommandKind:
        answer[1] = static_cast<std::uint8_t>(at(1) * 16);
        result.answer = answer;
        break;
    default:
        break;
    }
    result.frame = at(1) == EventKind || at(1) == CommandKind || at(1) == ParamCommandKind
                   || at(1) == TerminalReportKind || at(1) == CommandAcknowledgementKind;
    return result;
}

// An upper bound of what the two panes keep for one datagram: the dump line (three ASCII
// characters a byte) and the decoded line (at most 64 ASCII characters for a frame; at most 16
// characters for a text report or the "Komunikat: " line, which may need two bytes each).
std::int64_t PaneBytes(const Bytes &datagram, const Expectation &expectation)
{
    if (datagram.size() > MaxDatagramSize)
        return 0;
    const std::int64_t dump = LineIndexBytes + 3 * static_cast<std::int64_t>(datagram.size());
    const std::int64_t decoded = LineIndexBytes + (expectation.frame ? 64 : 2 * 16);
    return dump + decoded;
}

class Random
{
public:
    explicit Random(std::uint32_t seed)
        : m_engine(seed)
    { }
    // 0 .. n-1; the engine's own sequence is fixed by the standard, so a seed gives one flood.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(m_engine() % n); }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(m_engine()); }
    Bytes Fill(std::size_t size)
    {
        Bytes bytes(size);
        for (auto &b : bytes)
            b = Byte();
        return bytes;
    }

private:
    std::mt19937 m_engine;
};

// A 14-byte frame, sometimes with up to 50 more bytes that the answer must return, carrying the
// sequence number in bytes 6-9 so that every frame is unique.
Bytes Frame(Random &random, std::uint32_t seq, std::uint8_t kind, std::uint8_t code,
            std::uint8_t marker)
{
    const std::size_t size = FrameSize + (random.Below(4) == 0 ? random.Below(51) : 0);
    Bytes frame = random.Fill(size);
    frame[0] = FrameStart;
    frame[1] = kind;
    frame[5] = code;
    frame[6] = static_cast<std::uint8_t>(seq >> 24);
    frame[7] = static_cast<std::uint8_t>(seq >> 16);
    frame[8] = static_cast<std::uint8_t>(seq >> 8);
    frame[9] = static_cast<std::uint8_t>(seq);
    frame[MarkerAt] = marker;
    return frame;
}

// A text report of n + 2 bytes (n is 7 or 8), sometimes longer (returned whole): Windows-1250
// letters, Polish ones among them, and now and then a zero or a control byte; the unused byte and
// the object number carry the sequence number.
Bytes TextReport(Random &random, std::uint32_t seq, std::uint8_t n, std::uint8_t marker)
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 "
                                  "\xA5\xB9\xC6\xE6\xCA\xEA\xA3\xB3\xD1\xF1\xD3\xF3\x8C\x9C\x8F"
                                  "\x9F\xAF\xBF";
    const std::size_t size
        = n + 2u + (random.Below(4) == 0 ? random.Below(MaxDatagramSize - n - 2u + 1) : 0);
    Bytes report = random.Fill(size);
    report[0] = n;
    for (std::size_t i = 1; i <= n - 3u; ++i) {
        const std::uint32_t pick = random.Below(100);
        report[i] = pick == 0 ? 0
                    : pick == 1
                        ? '\n'
                        : static_cast<std::uint8_t>(Letters[(pick - 2) % (sizeof Letters - 1)]);
    }
    report[n - 2u] = static_cast<std::uint8_t>(seq >> 16);
    report[n - 1u] = static_cast<std::uint8_t>(seq >> 8);
    report[n] = static_cast<std::uint8_t>(seq);
    report[n + 1u] = marker;
    return report;
}

struct KindRow
{
    const char *name;
    std::uint32_t weight;
    std::function<Bytes(Random &, std::uint32_t)> make;
};

// The mix, by weight out of 100.
std::vector<KindRow> Mix()
{
    // A constant: the lambdas read it without capturing it.
    constexpr auto y = EthernetMarker;
    return {
        {"text report n=7", 8, [](Random &r, std::uint32_t s) { return TextReport(r, s, 7, y); }},
        {"text report n=8", 8, [](Random &r, std::uint32_t s) { return TextReport(r, s, 8, y); }},
        {"event report", 10,
         [](Random &r, std::uint32_t s) { return Frame(r, s, EventKind, r.Byte(), y); }},
        {"terminal report code 0", 5,
         [](Random &r, std::uint32_t s) { return Frame(r, s, TerminalReportKind, 0x00, y); }},
        {"terminal report code 1", 5,
         [](Random &r, std::uint32_t s) { return Frame(r, s, TerminalReportKind, 0x01, y); }},
        {"terminal report other code", 5,
         [](Random &r, std::uint32_t s) {
             return Frame(r, s, TerminalReportKind, static_cast<std::uint8_t>(2 + r.Below(254)), y);
         }},
        {"command kind 2", 6,
         [](Random &r, std::uint32_t s) { return Frame(r, s, CommandKind, r.Byte(), y); }},
        {"command kind 3", 6,
         [](Random &r, std::uint32_t s) { return Frame(r, s, ParamCommandKind, r.Byte(), y); }},
        {"command acknowledgement", 9,
         [](Random &r, std::uint32_t s) {
             static const std::uint8_t Codes[] = {0xA0, 0xA1, 0x05, 0x00};
             const std::uint8_t code = r.Below(2) ? Codes[r.Below(4)] : r.Byte();
             return Frame(r, s, CommandAcknowledgementKind, code,
                          r.Below(2) ? GprsMarker : EthernetMarker);
         }},
        {"random bytes", 30,
         [](Random &r, std::uint32_t) { return r.Fill(r.Below(LargestRandom + 1)); }},
        {"notice (marker X)", 8,
         [](Random &r, std::uint32_t s) {
             switch (r.Below(4)) {
             case 0:
                 return TextReport(r, s, 7, GprsMarker);
             case 1:
                 return TextReport(r, s, 8, GprsMarker);
             case 2:
                 return Frame(r, s, EventKind, r.Byte(), GprsMarker);
             default:
                 return Frame(r, s, TerminalReportKind, static_cast<std::uint8_t>(r.Below(3)),
                              GprsMarker);
             }
         }},
    };
}

// Reads "Key:   value kB" from /proc/PID/status; -1 when it cannot.
std::int64_t StatusKb(int pid, const char *key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atoll(line.c_str() + prefix.size());
    }
    return -1;
}

// The drops column of the UDP sockets bound to the local port, in the network namespace whose
// /proc/.../net/udp is given; -1 when no such socket is listed.
std::int64_t SocketDrops(const std::string &udpTable, int port)
{
    std::ifstream table(udpTable);
    std::string line;
    std::getline(table, line); // header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::int64_t drops = -1;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, field, last;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
            continue;
        while (fields >> field)
            last = field;
        drops = std::max<std::int64_t>(drops, 0) + std::atoll(last.c_str());
    }
    return drops;
}

// Packets dropped by every interface of a namespace, received and sent, from its net/dev table.
std::int64_t LinkDrops(const std::string &devTable)
{
    std::ifstream table(devTable);
    std::string line;
    std::int64_t drops = 0;
    while (std::getline(table, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        std::vector<std::int64_t> values;
        std::int64_t value = 0;
        while (fields >> value)
            values.push_back(value);
        if (values.size() >= 12)
            drops += values[3] + values[11]; // receive drop, transmit drop
    }
    return drops;
}

bool Alive(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct Options
{
    net::Endpoint to;
    net::Endpoint local;
    int pid = 0;
    long count = 100000;
    int window = 32;
    std::uint32_t seed = 8024;
    int timeoutMs = 2000;
    std::int64_t allowanceMb = 64;
    std::int64_t stackKb = 1024;
    int maxSeconds = 120;
};

bool ParseOptions(int argc, char *argv[], Options &options)
{
    bool haveTo = false, haveLocal = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--to")
            haveTo = net::ParseEndpoint(value, options.to);
        else if (option == "--bind")
            haveLocal = net::ParseEndpoint(value, options.local);
        else if (option == "--pid")
            options.pid = std::atoi(value);
        else if (option == "--count")
            options.count = std::atol(value);
        else if (option == "--window")
            options.window = std::max(1, std::atoi(value));
        else if (option == "--seed")
            options.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 0));
        else if (option == "--timeout-ms")
            options.timeoutMs = std::max(1, std::atoi(value));
        else if (option == "--allowance-mb")
            options.allowanceMb = std::atoll(value);
        else if (option == "--stack-kb")
            options.stackKb = std::atoll(value);
        else if (option == "--max-seconds")
            options.maxSeconds = std::max(1, std::atoi(value));
        else
            return false;
    }
    return haveTo && haveLocal && options.pid > 0 && options.count >= 0;
}

class Flood
{
public:
    explicit Flood(const Options &options)
        : m_options(options)
        , m_random(options.seed)
        , m_mix(Mix())
        , m_sentByKind(m_mix.size(), 0)
    {
        for (const KindRow &row : m_mix)
            m_totalWeight += row.weight;
    }

    int Run();

private:
    struct Pending
    {
        std::int64_t sentAt = 0;
        bool answered = false;
        bool expired = false;
    };

    bool Open();
    bool Send(const Bytes &datagram);
    void Expectations(std::uint32_t seq, const Bytes &datagram);
    void Receive(int waitMs);
    void Retire();
    void Sample();
    bool WaitAnswered(std::uint32_t seq, std::int64_t deadline);

    const Options &m_options;
    Random m_random;
    std::vector<KindRow> m_mix;
    std::uint32_t m_totalWeight = 0;
    net::UdpSocket m_socket;

    std::vector<long> m_sentByKind;
    std::vector<Pending> m_pending; // by sequence number, answerable datagrams only
    std::unordered_map<std::uint32_t, std::size_t> m_pendingIndex;
    // Answers still expected, by their exact bytes: the sequence numbers waiting for each.
    std::unordered_map<std::string, std::deque<std::uint32_t>> m_awaited;
    std::deque<std::uint32_t> m_window; // answerable datagrams, in order of sending
    long m_inFlight = 0; // neither answered nor timed out
    long m_sent = 0, m_expected = 0, m_acknowledged = 0, m_wrong = 0, m_notices = 0;
    long m_bytesSent = 0;
    std::int64_t m_paneBytes = 0;
    std::vector<std::string> m_wrongSamples;
    std::int64_t m_peakRssKb = 0, m_peakStackKb = 0, m_lastSample = 0;
    bool m_gone = false; // Ulmido no longer runs: waiting for answers is pointless
};

bool Flood::Open()
{
    try {
        m_socket = net::UdpSocket(m_options.local, net::UdpSocket::Waiting::NonBlocking);
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
    // Room for every answer of a window many times over; as root beyond the system's maximum.
    const int bufferSize = 8 << 20;
    if (m_socket.SetOption(SOL_SOCKET, SO_RCVBUFFORCE, bufferSize) != 0)
        m_socket.SetOption(SOL_SOCKET, SO_RCVBUF, bufferSize);
    if (m_socket.SetOption(SOL_SOCKET, SO_SNDBUFFORCE, bufferSize) != 0)
        m_socket.SetOption(SOL_SOCKET, SO_SNDBUF, bufferSize);
    return true;
}

bool Flood::Send(const Bytes &datagram)
{
    const std::int64_t deadline = NowNs() + 2000000000LL;
    while (m_socket.SendTo(datagram.data(), datagram.size(), m_options.to) < 0) {
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) || NowNs() > deadline) {
            std::fprintf(stderr, "sendto (%zu bytes): %s\n", datagram.size(),
                         SystemReason(errno).c_str());
            return false;
        }
        m_socket.WaitWritable(5);
    }
    ++m_sent;
    m_bytesSent += static_cast<long>(datagram.size());
    return true;
}

void Flood::Expectations(std::uint32_t seq, const Bytes &datagram)
{
    const Expectation expectation = Expect(datagram);
    m_paneBytes += PaneBytes(datagram, expectation);
    m_notices += expectation.notice;
    if (!expectation.answer)
        return;
    ++m_expected;
    m_pendingIndex[seq] = m_pending.size();
    m_pending.push_back({NowNs(), false, false});
    const Bytes &answer = *expectation.answer;
    m_awaited[std::string(answer.begin(), answer.end())].push_back(seq);
    m_window.push_back(seq);
    ++m_inFlight;
}

void Flood::Receive(int waitMs)
{
    m_socket.WaitReadable(waitMs);
    std::uint8_t buffer[4096];
    for (int taken = 0; taken < 4096; ++taken) {
        net::Endpoint from;
        const ssize_t got = m_socket.ReceiveFrom(buffer, sizeof buffer, &from, MSG_DONTWAIT);
        if (got < 0)
            return;
        const Bytes answer(buffer, buffer + got);
        const bool fromUlmido = from == m_options.to;
        const auto found = m_awaited.find(std::string(answer.begin(), answer.end()));
        if (!fromUlmido || found == m_awaited.end()) {
            ++m_wrong;
            if (m_wrongSamples.size() < 10)
                m_wrongSamples.push_back(net::EndpointText(from) + " " + std::to_string(got)
                                         + " bytes: " + Hex(answer));
            continue;
        }
        const std::uint32_t seq = found->second.front();
        found->second.pop_front();
        if (found->second.empty())
            m_awaited.erase(found);
        Pending &pending = m_pending[m_pendingIndex.at(seq)];
        pending.answered = true;
        m_inFlight -= !pending.expired;
        ++m_acknowledged;
    }
}

// Takes answered and timed-out datagrams off the front of the window; a timed-out one is still
// awaited, and counts as answered if its answer comes later.
void Flood::Retire()
{
    const std::int64_t now = NowNs();
    const std::int64_t timeout = static_cast<std::int64_t>(m_options.timeoutMs) * 1000000;
    while (!m_window.empty()) {
        Pending &front = m_pending[m_pendingIndex.at(m_window.front())];
        if (!front.answered && now - front.sentAt <= timeout)
            break;
        if (!front.answered) {
            front.expired = true;
            --m_inFlight;
        }
        m_window.pop_front();
    }
}

void Flood::Sample()
{
    const std::int64_t now = NowNs();
    if (now - m_lastSample < 50000000)
        return;
    m_lastSample = now;
    m_gone = !Alive(m_options.pid);
    m_peakRssKb = std::max(m_peakRssKb, StatusKb(m_options.pid, "VmRSS"));
    m_peakStackKb = std::max(m_peakStackKb, StatusKb(m_options.pid, "VmStk"));
}

bool Flood::WaitAnswered(std::uint32_t seq, std::int64_t deadline)
{
    while (NowNs() < deadline) {
        Receive(5);
        if (m_pending[m_pendingIndex.at(seq)].answered)
            return true;
    }
    return false;
}

int Flood::Run()
{
    if (!Open())
        return 2;
    const std::string ulmidoNet = "/proc/" + std::to_string(m_options.pid) + "/net/";
    const int ulmidoPort = m_options.to.port;
    const int ownPort = m_options.local.port;
    const std::int64_t start = NowNs();
    const std::int64_t deadline
        = start + static_cast<std::int64_t>(m_options.maxSeconds) * 1000000000;
    std::uint32_t seq = 0;

    // Ready: a first text report is answered (sent again until it is, within 10 s).
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
        const std::uint32_t first = seq++;
        const Bytes probe = TextReport(m_random, first, 7, EthernetMarker);
        if (!Send(probe))
            return 2;
        Expectations(first, probe);
        ready = WaitAnswered(first, NowNs() + 500000000);
        if (ready)
            std::printf("a text report before the flood: answered unchanged (%s)\n",
                        Hex(probe).c_str());
    }
    Retire();
    if (!ready) {
        std::printf("FAILED: Ulmido does not answer a text report before the flood\n");
        return 1;
    }

    const std::int64_t rssStartKb = StatusKb(m_options.pid, "VmRSS");
    const std::int64_t stackStartKb = StatusKb(m_options.pid, "VmStk");
    const std::int64_t socketDropsBefore = SocketDrops(ulmidoNet + "udp", ulmidoPort);
    const std::int64_t ownDropsBefore = SocketDrops("/proc/self/net/udp", ownPort);
    const std::int64_t linkDropsBefore
        = LinkDrops(ulmidoNet + "dev") + LinkDrops("/proc/self/net/dev");
    m_peakRssKb = rssStartKb;
    m_peakStackKb = stackStartKb;
    if (socketDropsBefore < 0) {
        std::printf("FAILED: no UDP socket on port %d in %sudp\n", ulmidoPort, ulmidoNet.c_str());
        return 1;
    }

    // The flood: the window holds back only the datagrams that are answered; the others go out
    // between them in the proportions of the mix.
    const std::int64_t floodStart = NowNs();
    long flooded = 0;
    bool timedOut = false;
    while ((flooded < m_options.count || !m_window.empty()) && !timedOut) {
        Retire();
        // A few at a time, so that answers are taken as they come, whatever the window.
        for (int burst = 0;
             burst < 64 && flooded < m_options.count && m_inFlight < m_options.window; ++burst) {
            std::uint32_t pick = m_random.Below(m_totalWeight);
            std::size_t kind = 0;
            while (pick >= m_mix[kind].weight)
                pick -= m_mix[kind++].weight;
            const std::uint32_t current = seq++;
            const Bytes datagram = m_mix[kind].make(m_random, current);
            if (!Send(datagram))
                return 2;
            Expectations(current, datagram);
            ++m_sentByKind[kind];
            ++flooded;
        }
        Receive(flooded < m_options.count && m_inFlight < m_options.window ? 0 : 2);
        Sample();
        timedOut = NowNs() > deadline;
        if (m_gone)
            break;
    }
    const std::int64_t floodEnd = NowNs();

    // After the flood: a final event report, sent up to three times, must be answered.
    bool finalAnswered = false;
    std::int64_t finalMs = -1;
    for (int attempt = 0; attempt < 3 && !finalAnswered && Alive(m_options.pid); ++attempt) {
        const std::uint32_t last = seq++;
        const Bytes report = Frame(m_random, last, EventKind, 0x03, EthernetMarker);
        const std::int64_t sentAt = NowNs();
        if (!Send(report))
            return 2;
        Expectations(last, report);
        finalAnswered = WaitAnswered(last, NowNs() + 2000000000LL);
        if (finalAnswered)
            finalMs = (NowNs() - sentAt) / 1000000;
    }
    // Late answers, and any answer that should not come, within a quiet moment.
    const std::int64_t quietUntil = NowNs() + 300000000;
    while (NowNs() < quietUntil)
        Receive(5);
    Retire();
    m_lastSample = 0;
    Sample();
    const bool alive = Alive(m_options.pid);
    const std::int64_t rssEndKb = StatusKb(m_options.pid, "VmRSS");
    const std::int64_t hwmKb = StatusKb(m_options.pid, "VmHWM");
    m_peakRssKb = std::max(m_peakRssKb, hwmKb);
    const std::int64_t socketDrops
        = std::max<std::int64_t>(0, SocketDrops(ulmidoNet + "udp", ulmidoPort) - socketDropsBefore);
    const std::int64_t ownDrops
        = std::max<std::int64_t>(0, SocketDrops("/proc/self/net/udp", ownPort) - ownDropsBefore);
    const std::int64_t linkDrops = std::max<std::int64_t>(
        0, LinkDrops(ulmidoNet + "dev") + LinkDrops("/proc/self/net/dev") - linkDropsBefore);

    const long unanswered = m_expected - m_acknowledged;
    const double seconds = static_cast<double>(floodEnd - floodStart) / 1e9;
    const std::int64_t growthKb = m_peakRssKb - rssStartKb;
    const std::int64_t allowedKb = m_paneBytes / 1024 + m_options.allowanceMb * 1024;

    std::printf("flood: %ld datagrams (%ld bytes) in %.1f s, %.0f a second, window %d, seed %u\n",
                flooded, m_bytesSent, seconds, static_cast<double>(flooded) / seconds,
                m_options.window, m_options.seed);
    for (std::size_t k = 0; k < m_mix.size(); ++k)
        std::printf("  %-28s %ld\n", m_mix[k].name, m_sentByKind[k]);
    std::printf("answers: %ld called for (%ld asking for the notice), %ld acknowledged exactly, "
                "%ld unanswered, %ld wrong or unwanted\n",
                m_expected, m_notices, m_acknowledged, unanswered, m_wrong);
    std::printf("dropped by the kernel: %lld at Ulmido's socket, %lld on the link, %lld at the "
                "sender's socket\n",
                static_cast<long long>(socketDrops), static_cast<long long>(linkDrops),
                static_cast<long long>(ownDrops));
    std::printf("memory: VmRSS %.1f MB before, peak %.1f MB, %.1f MB at the end; growth %.1f MB "
                "against at most %.1f MB of pane lines + %lld MB\n",
                static_cast<double>(rssStartKb) / 1024, static_cast<double>(m_peakRssKb) / 1024,
                static_cast<double>(rssEndKb) / 1024, static_cast<double>(growthKb) / 1024,
                static_cast<double>(m_paneBytes) / (1024 * 1024),
                static_cast<long long>(m_options.allowanceMb));
    std::printf("stack: VmStk %lld kB before, peak %lld kB\n", static_cast<long long>(stackStartKb),
                static_cast<long long>(m_peakStackKb));
    std::printf("final report: %s", finalAnswered ? "answered" : "NOT answered");
    if (finalAnswered)
        std::printf(" in %lld ms", static_cast<long long>(finalMs));
    std::printf("; total %.1f s\n", static_cast<double>(NowNs() - start) / 1e9);

    bool ok = true;
    const auto check = [&ok](bool holds, const std::string &what) {
        if (!holds) {
            std::printf("FAILED: %s\n", what.c_str());
            ok = false;
        }
    };
    check(!timedOut, "the flood did not end within " + std::to_string(m_options.maxSeconds) + " s");
    check(alive, "Ulmido is no longer running");
    check(finalAnswered, "the report after the flood was not answered");
    check(m_wrong == 0, std::to_string(m_wrong) + " answers that match nothing sent");
    for (const std::string &sample : m_wrongSamples)
        std::printf("  unexpected answer from %s\n", sample.c_str());
    check(unanswered <= socketDrops + linkDrops + ownDrops,
          std::to_string(unanswered) + " datagrams unanswered, but the kernel dropped only "
              + std::to_string(socketDrops + linkDrops + ownDrops));
    check(rssStartKb > 0 && growthKb <= allowedKb, "memory grew by " + std::to_string(growthKb)
                                                       + " kB, more than "
                                                       + std::to_string(allowedKb) + " kB");
    check(m_peakStackKb <= stackStartKb + m_options.stackKb,
          "the main thread's stack grew to " + std::to_string(m_peakStackKb) + " kB");
    if (unanswered > 0) {
        int shown = 0;
        for (const auto &[bytes, waiting] : m_awaited) {
            if (shown++ == 5)
                break;
            std::printf("  unanswered (seq %u): answer awaited %s\n", waiting.front(),
                        Hex(Bytes(bytes.begin(), bytes.end())).c_str());
        }
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --to ADDR:PORT --bind ADDR:PORT --pid PID [--count N] "
                     "[--window W] [--seed S] [--timeout-ms T] [--allowance-mb M] [--stack-kb K] "
                     "[--max-seconds S]\n",
                     argv[0]);
        return 2;
    }
    Flood flood(options);
    return flood.Run();
}
