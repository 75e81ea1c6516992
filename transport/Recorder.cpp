#include "Recorder.h"

#include "SystemReason.h"
#include "WirePacket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A record on disk: seconds, microseconds, captured and original length, 4 bytes each.
constexpr std::size_t RecordHeaderSize = 16;
// Kept per destination at most; more (answers to a flood from many addresses) start afresh.
constexpr std::size_t RememberedRoutes = 1024;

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

} // namespace

Recorder::Recorder()
    : m_writerStack(new std::uint8_t[WriterStackSize])
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(FlushInterval);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Flush(); });
}

Recorder::~Recorder()
{
    OnFailure = nullptr;
    Flush();
    release();
    if (m_routeProbe >= 0)
        ::close(m_routeProbe);
}

bool Recorder::Open(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return start(path, fd, errno);
}

bool Recorder::OpenNew(const std::string &folder, const std::string &stem)
{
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
        // O_EXCL: two programs started in the same second never share a file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return start(path, fd, errno);
    }
    m_path = path;
    end(RecordingFailure::Opening, path, EEXIST);
    return false;
}

bool Recorder::start(const std::string &path, int fd, int error)
{
    release();
    m_failure = {};
    m_path = path;
    if (fd < 0) {
        end(RecordingFailure::Opening, path, error);
        return false;
    }
    m_fd = fd;
    m_fileSize = 0;
    m_pending.clear();
    m_recordEnds.clear();

    m_pcap = pcap_open_dead(DLT_RAW, static_cast<int>(LargestIPv4Packet));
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
    m_recordEnds.push_back(m_pending.size());

    // The header at once: a run that records nothing still leaves a valid, empty capture.
    int writeError = 0;
    if (!writePending(writeError)) {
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
        timespec now = datagram.time;
        if (now.tv_sec == 0 && now.tv_nsec == 0)
            ::clock_gettime(CLOCK_REALTIME, &now);

        const std::uint32_t local = datagram.localAddress != 0 ? datagram.localAddress
                                                               : sourceFor(datagram.remoteAddress);
        UdpAddressing addressing;
        if (datagram.direction == WireDatagram::Received) {
            addressing = {datagram.remoteAddress, datagram.remotePort, local, datagram.localPort};
        } else {
            addressing = {local, datagram.localPort, datagram.remoteAddress, datagram.remotePort};
        }
        // The record as pcap_dump writes it (the file's header, written by libpcap, tells its
        // byte order), built in place at the end of what waits rather than passed through
        // libpcap's stream, which takes two stdio writes a record.
        const std::size_t size = IPv4UdpHeaderSize + datagram.size;
        const std::uint32_t header[RecordHeaderSize / 4] = {
            static_cast<std::uint32_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec / 1000),
            static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
        // Should memory run out here, nothing is added and the recording ends (below).
        const std::size_t before = m_pending.size();
        m_pending.resize(before + RecordHeaderSize + size);
        std::uint8_t *record = m_pending.data() + before;
        std::memcpy(record, header, RecordHeaderSize);
        BuildIPv4Udp(addressing, datagram.bytes, datagram.size, record + RecordHeaderSize);
        m_recordEnds.push_back(m_pending.size());
    } catch (...) {
        failWriting(ENOMEM);
        return;
    }

    if (m_pending.size() >= WriteAtOnce)
        Flush();
    else if (!m_timer.isActive())
        m_timer.start();
}

void Recorder::Flush() noexcept
{
    m_timer.stop();
    if (m_fd < 0 || m_pending.empty())
        return;
    int error = 0;
    if (!writePending(error))
        failWriting(error);
}

bool Recorder::writePending(int &error)
{
    const std::size_t written = writeUnkillable(m_pending.data(), m_pending.size(), error);
    if (error != 0) {
        cutBackToWholeRecords(written);
        return false;
    }
    m_fileSize += written;
    m_pending.clear();
    m_recordEnds.clear();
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
    const auto whole = std::upper_bound(m_recordEnds.begin(), m_recordEnds.end(), written);
    const std::size_t keep = whole == m_recordEnds.begin() ? 0 : *(whole - 1);
    if (keep < written && ::ftruncate(m_fd, static_cast<off_t>(m_fileSize + keep)) != 0) {
        // Not a regular file (a device, a pipe): there is nothing to cut back.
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

void Recorder::end(RecordingFailure::Stage stage, const std::string &path, int error)
{
    release();
    m_failure = {stage, path, error, SystemReason(error)};
}

void Recorder::release()
{
    m_timer.stop();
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
        ::close(m_fd);
        m_fd = -1;
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_recordEnds.clear();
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
