#include "Recorder.h"

#include "SystemReason.h"
#include "WirePacket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A record on disk: seconds, nanoseconds, captured and original length, 4 bytes each.
constexpr std::size_t RecordHeaderSize = 16;
// Kept per destination at most; more (answers to a flood from many addresses) start afresh.
constexpr std::size_t RememberedRoutes = 1024;

// Why a file that is there is not one to record to; empty for a regular file. A folder keeps
// the system's own reason.
std::string NotARegularFile(mode_t mode)
{
    if (S_ISREG(mode))
        return std::string();
    if (S_ISDIR(mode))
        return SystemReason(EISDIR);
    if (S_ISFIFO(mode))
        return "to potok nazwany, a nie zwykły plik";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "to urządzenie, a nie zwykły plik";
    if (S_ISSOCK(mode))
        return "to gniazdo, a nie zwykły plik";
    return "to nie jest zwykły plik";
}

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

// Writes size bytes at the file's end; gives how many it wrote, and error when it stopped short.
std::size_t WriteAll(int fd, const std::uint8_t *bytes, std::size_t size, int &error)
{
    std::size_t written = 0;
    error = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, bytes + written, size - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        error = count < 0 ? errno : EIO;
        break;
    }
    return written;
}

// One write for the writer child, and what became of it.
struct WriteJob
{
    int fd = -1;
    const std::uint8_t *bytes = nullptr;
    std::size_t size = 0;
    std::size_t written = 0;
    int error = 0;
};

int WriterChild(void *job)
{
    auto &write = *static_cast<WriteJob *>(job);
    write.written = WriteAll(write.fd, write.bytes, write.size, write.error);
    return 0;
}

timespec Now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

Recorder::Recorder()
    : m_writerStack(new std::uint8_t[WriterStackSize])
{ }

Recorder::~Recorder()
{
    OnFailure = nullptr;
    WriteOut();
    release();
    if (m_routeProbe >= 0)
        ::close(m_routeProbe);
}

bool Recorder::openRegular(const std::string &path, bool create, int &fd)
{
    // Looked at before it is opened: opening a device may do something of its own, and a named
    // pipe without a reader would not open at all.
    struct stat status
    { };
    if (::stat(path.c_str(), &status) == 0) {
        const std::string refused = NotARegularFile(status.st_mode);
        if (!refused.empty()) {
            end(RecordingFailure::Opening, path, S_ISDIR(status.st_mode) ? EISDIR : 0, refused);
            return false;
        }
    }
    // Never waiting, in case it became something else meanwhile; never emptied before it is
    // locked.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
    fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        end(RecordingFailure::Opening, path, errno);
        return false;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const std::string refused = NotARegularFile(status.st_mode);
        ::close(fd);
        fd = -1;
        end(RecordingFailure::Opening, path, 0, refused);
        return false;
    }
    return true;
}

bool Recorder::Open(const std::string &path)
{
    release();
    m_failure = {};
    m_path = path;
    int fd = -1;
    if (!openRegular(path, true, fd))
        return false;
    // The lock first: a file that another recorder holds is left exactly as it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            end(RecordingFailure::Opening, path, 0, "nagrywa do niego już inny program");
        else
            end(RecordingFailure::Opening, path, error);
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        end(RecordingFailure::Opening, path, error);
        return false;
    }
    return start(path, fd);
}

bool Recorder::OpenNew(const std::string &folder, const std::string &stem)
{
    release();
    m_failure = {};
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        m_path = folder;
        end(RecordingFailure::Opening, folder, made.value());
        return false;
    }
    std::string path;
    for (int attempt = 1; attempt <= NewNameAttempts; ++attempt) {
        const std::string name
            = stem + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + ".pcap";
        path = (std::filesystem::path(folder) / name).string();
        m_path = path;
        // O_EXCL: two programs started in the same second never share a file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            end(RecordingFailure::Opening, path, errno);
            return false;
        }
        // New, so no one holds it yet; held from now on like any recording.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            end(RecordingFailure::Opening, path, error);
            return false;
        }
        return start(path, fd);
    }
    end(RecordingFailure::Opening, path, EEXIST);
    return false;
}

bool Recorder::start(const std::string &path, int fd)
{
    m_path = path;
    m_fd = fd;
    m_fileSize = 0;
    m_pending.clear();
    m_pendingStart = 0;
    m_waiting.clear();
    m_lastWritten = {};
    m_flushDue = false;

    m_pcap = pcap_open_dead_with_tstamp_precision(DLT_RAW, static_cast<int>(LargestIPv4Packet),
                                                  PCAP_TSTAMP_PRECISION_NANO);
    FILE *memory = fopencookie(&m_pending, "w", {nullptr, AppendToMemory, nullptr, nullptr});
    if (m_pcap == nullptr || memory == nullptr) {
        if (memory != nullptr)
            std::fclose(memory);
        end(RecordingFailure::Opening, path, ENOMEM);
        return false;
    }
    // Unbuffered: every byte libpcap writes is in m_pending when pcap_dump returns.
    std::setvbuf(memory, nullptr, _IONBF, 0);
    m_dumper = pcap_dump_fopen(m_pcap, memory);
    if (m_dumper == nullptr) {
        std::fclose(memory);
        end(RecordingFailure::Opening, path, ENOMEM);
        return false;
    }

    // The header at once: a run that records nothing still leaves a valid, empty capture.
    m_waiting.push_back({m_pending.size(), timespec {}});
    int writeError = 0;
    if (!writePending(m_pending.size(), writeError)) {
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
            const std::size_t before = m_pending.size();
            m_pending.resize(before + RecordHeaderSize + size);
            const UdpAddressing addressing {source, datagram.localPort, datagram.remoteAddress,
                                            datagram.remotePort};
            BuildIcmpUnreachable(datagram.reporter != 0 ? datagram.reporter
                                                        : datagram.remoteAddress,
                                 datagram.icmpCode, addressing, payload, payloadSize, datagram.size,
                                 m_pending.data() + before + RecordHeaderSize);
        } else {
            const std::uint32_t local = datagram.localAddress != 0
                                            ? datagram.localAddress
                                            : sourceFor(datagram.remoteAddress);
            UdpAddressing addressing;
            if (datagram.direction == WireDatagram::Received) {
                addressing
                    = {datagram.remoteAddress, datagram.remotePort, local, datagram.localPort};
            } else {
                addressing
                    = {local, datagram.localPort, datagram.remoteAddress, datagram.remotePort};
                remember(datagram, local);
            }
            // The record as pcap_dump writes it (the file's header, written by libpcap, tells its
            // byte order), built in place at the end of what waits rather than passed through
            // libpcap's stream, which takes two stdio writes a record.
            size = IPv4UdpHeaderSize + datagram.size;
            const std::size_t before = m_pending.size();
            // Should memory run out here, nothing is added and the recording ends (below).
            m_pending.resize(before + RecordHeaderSize + size);
            BuildIPv4Udp(addressing, datagram.bytes, datagram.size,
                         m_pending.data() + before + RecordHeaderSize);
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

void Recorder::append(timespec time, std::size_t size)
{
    // A datagram that the system queued to its socket only after later records were written
    // follows them; the file's times never go back.
    if (Earlier(time, m_lastWritten))
        time = m_lastWritten;
    // The record's packet is in place at the end; its header goes before it.
    const std::size_t recordSize = RecordHeaderSize + size;
    const std::size_t start = m_pending.size() - recordSize;
    const std::uint32_t header[RecordHeaderSize / 4]
        = {static_cast<std::uint32_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec),
           static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
    std::memcpy(m_pending.data() + start, header, RecordHeaderSize);

    // Records mostly come in the order of their times; one that does not (a datagram that waited
    // in its socket while an answer left) moves back among those that wait, behind every one of
    // the same time or earlier, and never before what was written.
    std::size_t at = m_waiting.size();
    while (at > 0 && Earlier(time, m_waiting[at - 1].time))
        --at;
    if (at == m_waiting.size()) {
        m_waiting.push_back({m_pending.size(), time});
        return;
    }
    const std::size_t from = at > 0 ? m_waiting[at - 1].end : m_pendingStart;
    std::rotate(m_pending.begin() + static_cast<std::ptrdiff_t>(from),
                m_pending.begin() + static_cast<std::ptrdiff_t>(start), m_pending.end());
    for (std::size_t i = at; i < m_waiting.size(); ++i)
        m_waiting[i].end += recordSize;
    m_waiting.insert(m_waiting.begin() + static_cast<std::ptrdiff_t>(at),
                     {from + recordSize, time});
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
    *source = sourceFor(datagram.remoteAddress);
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
    into.payload.assign(datagram.bytes, datagram.bytes + datagram.size);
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
    if (m_fd < 0 || m_waiting.empty())
        return;
    // The records that nothing can precede any more: those up to the horizon. They are in the
    // order of their times.
    std::size_t count = m_waiting.size();
    if (horizon != nullptr) {
        count = static_cast<std::size_t>(
            std::upper_bound(m_waiting.begin(), m_waiting.end(), *horizon,
                             [](const timespec &h, const Waiting &w) { return Earlier(h, w.time); })
            - m_waiting.begin());
    }
    if (count > 0) {
        int error = 0;
        if (!writePending(m_waiting[count - 1].end, error)) {
            failWriting(error);
            return;
        }
    }
    m_heldAfterFlush = held();
    // What is held back is written by the next flush, at the latest.
    if (!m_waiting.empty() && FlushSoon) {
        m_flushDue = true;
        FlushSoon();
    }
}

bool Recorder::writePending(std::size_t upTo, int &error)
{
    const std::size_t written
        = writeUnkillable(m_pending.data() + m_pendingStart, upTo - m_pendingStart, error);
    if (error != 0) {
        cutBackToWholeRecords(written);
        return false;
    }
    m_fileSize += written;
    m_pendingStart = upTo;
    while (!m_waiting.empty() && m_waiting.front().end <= upTo) {
        m_lastWritten = m_waiting.front().time;
        m_waiting.pop_front();
    }
    if (m_waiting.empty()) {
        m_pending.clear();
        m_pendingStart = 0;
    } else if (m_pendingStart >= held()) {
        // As much written as waits: what waits moves to the front, once for all it was behind.
        m_pending.erase(m_pending.begin(),
                        m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingStart));
        for (Waiting &waiting : m_waiting)
            waiting.end -= m_pendingStart;
        m_pendingStart = 0;
    }
    return true;
}

std::size_t Recorder::writeUnkillable(const std::uint8_t *bytes, std::size_t size, int &error)
{
    // A kill can stop a write of this process where the write crosses from one page of the file
    // into the next, in the middle of the record there. So the write is made by a child that
    // shares this process's memory, on a stack of its own, while this thread waits for it
    // (CLONE_VM | CLONE_VFORK, as posix_spawn starts its children): a kill of the program does
    // not stop the child, which finishes the write and ends. Signals are held back for the child,
    // so that it runs no handler of this program.
    WriteJob job;
    job.fd = m_fd;
    job.bytes = bytes;
    job.size = size;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::uint8_t *const stackTop = m_writerStack.get() + WriterStackSize;
    const pid_t child = ::clone(WriterChild, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        // No child to be had (out of processes or memory): written here, as well as can be.
        return WriteAll(m_fd, bytes, size, error);
    }
    int status = 0;
    while (::waitpid(child, &status, __WALL) < 0 && errno == EINTR) { }
    error = job.error;
    return job.written;
}

void Recorder::cutBackToWholeRecords(std::size_t written)
{
    // The system may have taken part of a record before it failed (a disk that filled up): cut
    // the file back to the last whole record, so that it still reads to its end.
    std::size_t keep = 0;
    for (const Waiting &waiting : m_waiting) {
        if (waiting.end - m_pendingStart > written)
            break;
        keep = waiting.end - m_pendingStart;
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
    m_failure = {stage, path, error, reason.empty() ? SystemReason(error) : reason};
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
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_pendingStart = 0;
    m_waiting.clear();
    m_heldAfterFlush = 0;
}

std::uint32_t Recorder::sourceFor(std::uint32_t destination)
{
    const auto known = m_sources.find(destination);
    if (known != m_sources.end())
        return known->second;
    if (m_sources.size() >= RememberedRoutes)
        m_sources.clear();
    if (m_routeProbe < 0)
        m_routeProbe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    // Connecting a UDP socket sends nothing: the system only picks the route, and with it the
    // source address, which the socket then shows as its own.
    std::uint32_t source = 0;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    to.sin_port = htons(9);
    sockaddr_in own {};
    socklen_t length = sizeof own;
    if (m_routeProbe >= 0
        && ::connect(m_routeProbe, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(m_routeProbe, reinterpret_cast<sockaddr *>(&own), &length) == 0)
        source = ntohl(own.sin_addr.s_addr);
    m_sources.emplace(destination, source);
    return source;
}
