#include "RecordWriter.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// a before b.
bool Earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The least room for records taken at once: a huge page, four writes' worth.
constexpr std::size_t LeastRoom = std::size_t(2) << 20;

} // namespace

RecordWriter::RecordWriter(int fd, std::string path)
    : m_fd(fd)
    , m_path(std::move(path))
{
    // What the file holds already (its header): written on from there.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0)
        m_fileSize = static_cast<std::uint64_t>(size);
    struct stat status
    { };
    if (::fstat(fd, &status) == 0) {
        m_device = status.st_dev;
        m_inode = status.st_ino;
    }
}

void RecordWriter::Take(RecordRing::Kind kind, timespec time, const std::uint8_t *bytes,
                        std::size_t size)
{
    if (kind == RecordRing::Datagram) {
        RecordRing::Addressing addressing {};
        if (size < sizeof addressing)
            return;
        std::memcpy(&addressing, bytes, sizeof addressing);
        const UdpAddressing udp {addressing.source, addressing.sourcePort, addressing.destination,
                                 addressing.destinationPort};
        IPv4UdpTemplate *headers = &m_headers[0];
        if (!headers->For(udp)) {
            headers = &m_headers[1];
            if (!headers->For(udp)) {
                headers = &m_headers[m_nextHeaders];
                m_nextHeaders = 1 - m_nextHeaders;
                headers->Prepare(udp);
            }
        }
        const std::size_t payload = size - sizeof addressing;
        std::uint8_t *const record = extend(RecordHeaderSize + IPv4UdpHeaderSize + payload);
        headers->Build(bytes + sizeof addressing, payload, record + RecordHeaderSize);
        place(time, IPv4UdpHeaderSize + payload);
        return;
    }
    std::uint8_t *const record = extend(RecordHeaderSize + size);
    std::memcpy(record + RecordHeaderSize, bytes, size);
    place(time, size);
}

void RecordWriter::place(timespec time, std::size_t size)
{
    // A record that comes after later ones were written follows them: the file's times never go
    // back.
    if (Earlier(time, m_lastWritten))
        time = m_lastWritten;
    const std::size_t recordSize = RecordHeaderSize + size;
    std::uint8_t *const record = m_pending.data() + m_pendingEnd - recordSize;
    const std::uint32_t header[RecordHeaderSize / 4]
        = {static_cast<std::uint32_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec),
           static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
    std::memcpy(record, header, RecordHeaderSize);

    // Records mostly come in the order of their times. One that does not (a datagram that waited
    // in its socket while an answer left) is put in its place before the next write, together
    // with every other such record: see putInOrder.
    const bool inOrder = !Holding() || !Earlier(time, m_waiting.back().time);
    m_waiting.push_back({m_pendingOffset + m_pendingEnd, recordSize, time});
    if (inOrder && m_orderedUpTo + 1 == m_waiting.size())
        m_orderedUpTo = m_waiting.size();
}

void RecordWriter::makeRoom(std::size_t size)
{
    // Out of room at the end: what waits moves to the front, where what was written leaves room
    // for at least as much again, or else to a new place of twice its size; so a byte is moved
    // about once at most. Moving is cheap beside fresh memory, whose every page costs a fault.
    const std::size_t needed = Held() + size;
    if (needed <= m_pending.size() / 2) {
        std::memmove(m_pending.data(), m_pending.data() + m_pendingStart, Held());
    } else {
        RecordRoom larger(std::max(2 * needed, LeastRoom));
        if (Held() > 0)
            std::memcpy(larger.data(), m_pending.data() + m_pendingStart, Held());
        m_pending.swap(larger);
    }
    // The records' ends, counted from the first record taken, stay as they are.
    m_pendingOffset += m_pendingStart;
    m_pendingEnd -= m_pendingStart;
    m_pendingStart = 0;
}

void RecordWriter::putInOrder()
{
    // Those before m_orderedUpTo are in order. The earliest of those after it goes behind every
    // one of its time or earlier among them; from there on, the records are sorted by their
    // times, and among those of one time in the order taken (their ends grow with it), so that a
    // latecomer goes behind every record of its time or earlier. Their bytes are gathered in that
    // order and put back where the first of them began: a record is moved once a write, however
    // far back it goes, and only those from the first out of order on are moved at all.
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

bool RecordWriter::WriteUpTo(const timespec *horizon)
{
    if (m_failure != RecordRing::NoFailure)
        return false;
    if (!Holding())
        return true;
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
    if (count <= m_waitingStart)
        return true;
    if (!stillItsFile())
        return false;
    return writePending(static_cast<std::size_t>(m_waiting[count - 1].end - m_pendingOffset));
}

bool RecordWriter::stillItsFile()
{
    if (m_path.empty())
        return true;
    struct stat status
    { };
    if (::fstat(m_fd, &status) == 0 && status.st_nlink == 0) {
        m_failure = RecordRing::FileRemoved;
        return false;
    }
    if (::stat(m_path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            m_failure = RecordRing::FileRemoved;
            return false;
        }
        // The name cannot be looked at now (a folder's rights changed, say): the file is written
        // all the same.
        return true;
    }
    if (status.st_dev != m_device || status.st_ino != m_inode) {
        m_failure = RecordRing::FileReplaced;
        return false;
    }
    return true;
}

bool RecordWriter::writePending(std::size_t upTo)
{
    int error = 0;
    const std::size_t written
        = net::WriteAll(m_fd, m_pending.data() + m_pendingStart, upTo - m_pendingStart, error);
    if (error != 0) {
        cutBackToWholeRecords(written);
        m_failure = RecordRing::WriteFailed;
        m_error = error;
        return false;
    }
    m_fileSize += written;
    m_pendingStart = upTo;
    const std::uint64_t writtenUpTo = m_pendingOffset + upTo;
    while (Holding() && m_waiting[m_waitingStart].end <= writtenUpTo) {
        m_lastWritten = m_waiting[m_waitingStart].time;
        ++m_waitingStart;
        ++m_written;
    }
    if (!Holding()) {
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

void RecordWriter::cutBackToWholeRecords(std::size_t written)
{
    // The system may have taken part of a record before it failed (a disk that filled up): cut
    // the file back to the last whole record, so that it still reads to its end.
    std::size_t keep = 0;
    std::uint64_t whole = 0;
    for (std::size_t i = m_waitingStart; i < m_waiting.size(); ++i) {
        const std::uint64_t end = m_waiting[i].end - m_pendingOffset - m_pendingStart;
        if (end > written)
            break;
        keep = static_cast<std::size_t>(end);
        ++whole;
    }
    m_written += whole;
    if (keep < written && ::ftruncate(m_fd, static_cast<off_t>(m_fileSize + keep)) != 0) {
        // Nothing more can be done for the file; the writing ends all the same.
    }
    m_fileSize += keep;
}
