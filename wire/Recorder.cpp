#include "Recorder.h"

#include "HugeMapping.h"
#include "WirePacket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pcap/pcap.h>
#include <unistd.h>

namespace {

// A record on disk: seconds, nanoseconds, captured and original length, 4 bytes each.
constexpr std::size_t RecordHeaderSize = 16;
// The least room for records taken at once: a huge page, four writes' worth.
constexpr std::size_t LeastRoom = std::size_t(2) << 20;

// libpcap writes through a stdio stream; this one appends to the recorder's memory, so that
// the file sees only what Flush hands it.
ssize_t AppendToMemory(void *cookie, const char *bytes, std::size_t size) noexcept
{
    auto &memory = *static_cast<std::vector<std::uint8_t> *>(cookie);
    try {
        memory.insert(memory.end(), bytes, bytes + size);
    } catch (...) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

timespec Now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

Recorder::Recorder() = default;

Recorder::~Recorder()
{
    OnFailure = nullptr;
    WriteOut();
    release();
}

bool Recorder::Open(const std::string &path)
{
    release();
    m_failure = {};
    m_path = path;
    const int fd = OpenRecordingFile(path, m_failure);
    return fd >= 0 && start(path, fd);
}

bool Recorder::OpenNew(const std::string &folder, const std::string &stem)
{
    release();
    m_failure = {};
    const int fd = CreateRecordingFile(folder, stem, NewNameAttempts, m_path, m_failure);
    return fd >= 0 && start(m_path, fd);
}

bool Recorder::start(const std::string &path, int fd)
{
    m_path = path;
    m_fd = fd;
    m_fileSize = 0;
    m_fileHeader.clear();
    m_pendingStart = 0;
    m_pendingEnd = 0;
    m_pendingOffset = 0;
    m_waiting.clear();
    m_waitingStart = 0;
    m_lastWritten = {};
    m_orderedUpTo = 0;
    m_flushDue = false;

    m_pcap = pcap_open_dead_with_tstamp_precision(DLT_RAW, static_cast<int>(LargestIPv4Packet),
                                                  PCAP_TSTAMP_PRECISION_NANO);
    FILE *memory = fopencookie(&m_fileHeader, "w", {nullptr, AppendToMemory, nullptr, nullptr});
    if (m_pcap == nullptr || memory == nullptr) {
        if (memory != nullptr)
            std::fclose(memory);
        end(RecordingFailure::Opening, path, ENOMEM);
        return false;
    }
    // Unbuffered: every byte libpcap writes is in m_fileHeader when pcap_dump_fopen returns.
    std::setvbuf(memory, nullptr, _IONBF, 0);
    m_dumper = pcap_dump_fopen(m_pcap, memory);
    if (m_dumper == nullptr) {
        std::fclose(memory);
        end(RecordingFailure::Opening, path, ENOMEM);
        return false;
    }

    // The header at once: a run that records nothing still leaves a valid, empty capture.
    try {
        // A huge page of entries at once (65,536 records), so that the list does not grow
        // through a new block, and its faults, at every doubling.
        m_waiting.reserve(net::HugePageBytes / sizeof(Waiting));
        std::uint8_t *header = extend(m_fileHeader.size());
        std::copy(m_fileHeader.begin(), m_fileHeader.end(), header);
        m_waiting.push_back({m_pendingEnd, m_pendingEnd, timespec {}});
        m_orderedUpTo = m_waiting.size();
    } catch (...) {
        end(RecordingFailure::Opening, path, ENOMEM);
        return false;
    }
    int writeError = 0;
    if (!writePending(m_pendingEnd, writeError)) {
        end(RecordingFailure::Writing, path, writeError);
        return false;
    }
    return true;
}

void Recorder::Record(const WireDatagram &datagram) noexcept
{
    if (m_dumper == nullptr || datagram.size > LargestUdpPayload)
        return;
    try {
        timespec time = datagram.time;
        if (time.tv_sec == 0 && time.tv_nsec == 0)
            time = Now();

        std::size_t size = 0;
        if (datagram.direction == WireDatagram::Unreachable) {
            // Only "destination unreachable" is an error about the datagram's destination.
            if (datagram.icmpType != IcmpDestinationUnreachable)
                return;
            const std::uint8_t *payload = nullptr;
            std::size_t payloadSize = 0;
            std::uint32_t source = 0;
            size = unreachableSize(datagram, &payload, &payloadSize, &source);
            if (size == 0)
                return;
            std::uint8_t *const record = extend(RecordHeaderSize + size);
            const UdpAddressing addressing {source, datagram.localPort, datagram.remoteAddress,
                                            datagram.remotePort};
            BuildIcmpUnreachable(datagram.reporter != 0 ? datagram.reporter
                                                        : datagram.remoteAddress,
                                 datagram.icmpCode, addressing, payload, payloadSize, datagram.size,
                                 record + RecordHeaderSize);
        } else {
            const std::uint32_t local = datagram.localAddress != 0
                                            ? datagram.localAddress
                                            : m_sources.For(datagram.remoteAddress);
            UdpAddressing addressing;
            IPv4UdpTemplate *headers = &m_receivedHeaders;
            if (datagram.direction == WireDatagram::Received) {
                addressing
                    = {datagram.remoteAddress, datagram.remotePort, local, datagram.localPort};
            } else {
                addressing
                    = {local, datagram.localPort, datagram.remoteAddress, datagram.remotePort};
                headers = &m_sentHeaders;
                remember(datagram, local);
            }
            if (!headers->For(addressing))
                headers->Prepare(addressing);
            // The record as pcap_dump writes it (the file's header, written by libpcap, tells its
            // byte order), built in place at the end of what waits rather than passed through
            // libpcap's stream, which takes two stdio writes a record.
            size = IPv4UdpHeaderSize + datagram.size;
            // Should memory run out here, nothing is added and the recording ends (below).
            std::uint8_t *const record = extend(RecordHeaderSize + size);
            headers->Build(datagram.bytes, datagram.size, record + RecordHeaderSize);
        }
        append(time, size);
    } catch (...) {
        failWriting(ENOMEM);
        return;
    }

    if (held() >= WriteAtOnce + m_heldAfterFlush)
        Flush();
    else if (!m_flushDue && FlushSoon) {
        m_flushDue = true;
        FlushSoon();
    }
}

void Recorder::makeRoom(std::size_t size)
{
    // Out of room at the end: what waits moves to the front, where what was written leaves room
    // for at least as much again, or else to a new place of twice its size; so a byte is moved
    // about once at most. Moving is cheap beside fresh memory, whose every page costs a fault
    // (some 9 us on a virtual machine, 75 us a huge page): a larger room, moved less often, cost
    // more than the moves it saved.
    const std::size_t needed = held() + size;
    if (needed <= m_pending.size() / 2) {
        std::memmove(m_pending.data(), m_pending.data() + m_pendingStart, held());
    } else {
        RecordRoom larger(std::max(2 * needed, LeastRoom));
        if (held() > 0)
            std::memcpy(larger.data(), m_pending.data() + m_pendingStart, held());
        m_pending.swap(larger);
    }
    // The records' ends, counted from the file's start, stay as they are.
    m_pendingOffset += m_pendingStart;
    m_pendingEnd -= m_pendingStart;
    m_pendingStart = 0;
}

void Recorder::append(timespec time, std::size_t size)
{
    // A datagram that the system queued to its socket only after later records were written
    // follows them; the file's times never go back.
    if (Earlier(time, m_lastWritten))
        time = m_lastWritten;
    // The record's packet is in place at the end; its header goes before it.
    const std::size_t recordSize = RecordHeaderSize + size;
    const std::size_t start = m_pendingEnd - recordSize;
    const std::uint32_t header[RecordHeaderSize / 4]
        = {static_cast<std::uint32_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec),
           static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
    std::memcpy(m_pending.data() + start, header, RecordHeaderSize);

    // Records mostly come in the order of their times. One that does not (a datagram that waited
    // in its socket while an answer left) is put in its place before the next write, together
    // with every other such record: see putInOrder.
    const bool inOrder = !waiting() || !Earlier(time, m_waiting.back().time);
    m_waiting.push_back({m_pendingOffset + m_pendingEnd, recordSize, time});
    if (inOrder && m_orderedUpTo + 1 == m_waiting.size())
        m_orderedUpTo = m_waiting.size();
}

void Recorder::putInOrder()
{
    // Those before m_orderedUpTo are in order. The earliest of those after it goes behind every
    // one of its time or earlier among them; from there on, the records are sorted by their
    // times, and among those of one time in the order taken (their ends in all that was taken
    // grow with it), so that a latecomer goes behind every record of its time or earlier. Their
    // bytes are gathered in that order and put back where the first of them began: a record is
    // moved once a write, however far back it goes, and only those from the first out of order
    // on are moved at all.
    const auto first = m_waiting.begin() + static_cast<std::ptrdiff_t>(m_waitingStart);
    const auto unordered = m_waiting.begin() + static_cast<std::ptrdiff_t>(m_orderedUpTo);
    const auto earliest
        = std::min_element(unordered, m_waiting.end(), [](const Waiting &a, const Waiting &b) {
              return Earlier(a.time, b.time);
          });
    const auto from = std::upper_bound(
        first, unordered, earliest->time,
        [](const timespec &time, const Waiting &waiting) { return Earlier(time, waiting.time); });
    const std::uint64_t firstByte
        = from == first ? m_pendingOffset + m_pendingStart : std::prev(from)->end;
    std::sort(from, m_waiting.end(), [](const Waiting &a, const Waiting &b) {
        if (Earlier(a.time, b.time))
            return true;
        if (Earlier(b.time, a.time))
            return false;
        return a.end < b.end;
    });
    const std::size_t moved = static_cast<std::size_t>(m_pendingOffset + m_pendingEnd - firstByte);
    if (m_gathered.size() < moved)
        m_gathered = RecordRoom(2 * moved);
    std::size_t into = 0;
    for (auto waiting = from; waiting != m_waiting.end(); ++waiting) {
        const std::size_t at
            = static_cast<std::size_t>(waiting->end - m_pendingOffset) - waiting->size;
        std::memcpy(m_gathered.data() + into, m_pending.data() + at, waiting->size);
        into += waiting->size;
        waiting->end = firstByte + into;
    }
    std::memcpy(m_pending.data() + (firstByte - m_pendingOffset), m_gathered.data(), moved);
    m_orderedUpTo = m_waiting.size();
}

std::size_t Recorder::unreachableSize(const WireDatagram &datagram, const std::uint8_t **payload,
                                      std::size_t *payloadSize, std::uint32_t *source)
{
    if (datagram.size > LargestIcmpQuote)
        return 0;
    // The datagram it is about, as it was recorded, newest first: the report quotes its start.
    for (std::size_t n = 0; n < m_sent.size(); ++n) {
        const SentDatagram &sent = m_sent[(m_nextSent + m_sent.size() - 1 - n) % m_sent.size()];
        if (sent.destination == datagram.remoteAddress
            && sent.destinationPort == datagram.remotePort && sent.sourcePort == datagram.localPort
            && datagram.size <= sent.payload.size()
            && std::equal(datagram.bytes, datagram.bytes + datagram.size, sent.payload.begin())) {
            *payload = sent.payload.data();
            *payloadSize = sent.payload.size();
            *source = sent.source;
            return IPv4HeaderSize + IcmpHeaderSize + IPv4UdpHeaderSize + datagram.size;
        }
    }
    // Sent too long ago to be remembered: what the system returned stands for the whole.
    *payload = datagram.bytes;
    *payloadSize = datagram.size;
    *source = m_sources.For(datagram.remoteAddress);
    return IPv4HeaderSize + IcmpHeaderSize + IPv4UdpHeaderSize + datagram.size;
}

void Recorder::remember(const WireDatagram &datagram, std::uint32_t source)
{
    if (m_sent.size() < RememberedSends) {
        m_sent.emplace_back();
        m_nextSent = m_sent.size() % RememberedSends;
        SentDatagram &into = m_sent.back();
        into = {source, datagram.localPort, datagram.remoteAddress, datagram.remotePort, {}};
        into.payload.assign(datagram.bytes, datagram.bytes + datagram.size);
        return;
    }
    SentDatagram &into = m_sent[m_nextSent];
    m_nextSent = (m_nextSent + 1) % RememberedSends;
    into.source = source;
    into.sourcePort = datagram.localPort;
    into.destination = datagram.remoteAddress;
    into.destinationPort = datagram.remotePort;
    // Mostly as long as the one it replaces: copied into its room, without a call to assign.
    into.payload.resize(datagram.size);
    std::copy_n(datagram.bytes, datagram.size, into.payload.begin());
}

void Recorder::Flush() noexcept
{
    flushSettled(DeliveryAllowance);
}

void Recorder::FlushSettled() noexcept
{
    flushSettled(std::chrono::nanoseconds::zero());
}

void Recorder::flushSettled(std::chrono::nanoseconds allowance) noexcept
{
    if (!Settled) {
        flushUpTo(nullptr);
        return;
    }
    timespec horizon {};
    try {
        horizon = Settled();
    } catch (...) {
        horizon = Now();
    }
    const long long nanoseconds = horizon.tv_nsec - allowance.count();
    horizon.tv_sec += nanoseconds / 1000000000;
    horizon.tv_nsec = nanoseconds % 1000000000;
    if (horizon.tv_nsec < 0) {
        horizon.tv_nsec += 1000000000;
        --horizon.tv_sec;
    }
    flushUpTo(&horizon);
}

void Recorder::WriteOut() noexcept
{
    flushUpTo(nullptr);
}

void Recorder::flushUpTo(const timespec *horizon) noexcept
{
    m_flushDue = false;
    if (m_fd < 0 || !waiting())
        return;
    // The records that nothing can precede any more: those up to the horizon, once they are in
    // the order of their times.
    if (m_orderedUpTo < m_waiting.size())
        putInOrder();
    std::size_t count = m_waiting.size();
    if (horizon != nullptr) {
        count = static_cast<std::size_t>(
            std::upper_bound(m_waiting.begin() + static_cast<std::ptrdiff_t>(m_waitingStart),
                             m_waiting.end(), *horizon,
                             [](const timespec &h, const Waiting &w) { return Earlier(h, w.time); })
            - m_waiting.begin());
    }
    if (count > m_waitingStart) {
        int error = 0;
        if (!writePending(static_cast<std::size_t>(m_waiting[count - 1].end - m_pendingOffset),
                          error)) {
            failWriting(error);
            return;
        }
    }
    m_heldAfterFlush = held();
    // What is held back is written by the next flush, at the latest.
    if (waiting() && FlushSoon) {
        m_flushDue = true;
        FlushSoon();
    }
}

bool Recorder::writePending(std::size_t upTo, int &error)
{
    const std::size_t written
        = m_writer.Write(m_fd, m_pending.data() + m_pendingStart, upTo - m_pendingStart, error);
    if (error != 0) {
        cutBackToWholeRecords(written);
        return false;
    }
    m_fileSize += written;
    m_pendingStart = upTo;
    const std::uint64_t writtenUpTo = m_pendingOffset + upTo;
    while (waiting() && m_waiting[m_waitingStart].end <= writtenUpTo) {
        m_lastWritten = m_waiting[m_waitingStart].time;
        ++m_waitingStart;
    }
    if (!waiting()) {
        m_waiting.clear();
        m_waitingStart = 0;
        m_orderedUpTo = 0;
        m_pendingOffset += m_pendingEnd;
        m_pendingStart = 0;
        m_pendingEnd = 0;
    } else if (m_waitingStart >= 3 * (m_waiting.size() - m_waitingStart)) {
        // Three times as many written as wait: those that wait move to the front, a third of a
        // time for each that was behind them.
        m_waiting.erase(m_waiting.begin(),
                        m_waiting.begin() + static_cast<std::ptrdiff_t>(m_waitingStart));
        m_orderedUpTo -= m_waitingStart;
        m_waitingStart = 0;
    }
    return true;
}

void Recorder::cutBackToWholeRecords(std::size_t written)
{
    // The system may have taken part of a record before it failed (a disk that filled up): cut
    // the file back to the last whole record, so that it still reads to its end.
    std::size_t keep = 0;
    for (std::size_t i = m_waitingStart; i < m_waiting.size(); ++i) {
        const std::uint64_t end = m_waiting[i].end - m_pendingOffset - m_pendingStart;
        if (end > written)
            break;
        keep = static_cast<std::size_t>(end);
    }
    if (keep < written && ::ftruncate(m_fd, static_cast<off_t>(m_fileSize + keep)) != 0) {
        // Nothing more can be done for the file; the recording ends all the same.
    }
}

void Recorder::failWriting(int error) noexcept
{
    end(RecordingFailure::Writing, m_path, error);
    if (!OnFailure)
        return;
    try {
        OnFailure(m_failure);
    } catch (...) {
        // The recording has ended; nothing more may go wrong because it was told.
    }
}

void Recorder::end(RecordingFailure::Stage stage, const std::string &path, int error,
                   const std::string &reason)
{
    release();
    m_failure = FailureOf(stage, path, error, reason);
}

void Recorder::release()
{
    m_flushDue = false;
    if (m_dumper != nullptr) {
        // Closes the memory stream too; everything in it is in m_pending already.
        pcap_dump_close(m_dumper);
        m_dumper = nullptr;
    }
    if (m_pcap != nullptr) {
        pcap_close(m_pcap);
        m_pcap = nullptr;
    }
    if (m_fd >= 0) {
        // Closing it releases the lock.
        ::close(m_fd);
        m_fd = -1;
    }
    m_pending = RecordRoom();
    m_gathered = RecordRoom();
    m_pendingStart = 0;
    m_pendingEnd = 0;
    m_pendingOffset = 0;
    m_waiting.clear();
    m_waiting.shrink_to_fit();
    m_waitingStart = 0;
    m_orderedUpTo = 0;
    m_heldAfterFlush = 0;
}
