#include "Recorder.h"

#include "FileDescriptor.h"
#include "SystemReason.h"
#include "WirePacket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A record on disk: seconds, nanoseconds, captured and original length, 4 bytes each.
constexpr std::size_t RecordHeaderSize = 16;

std::int64_t Nanoseconds(const timespec &time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool Executable(const std::string &path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// The record writer: ULMIDO_RECORD_WRITER when set, else the one installed beside the program
// (PREFIX/bin/ulmido, PREFIX/libexec/ulmido/ulmido-record-writer), else the build's own.
std::string WriterProgram()
{
    if (const char *given = std::getenv("ULMIDO_RECORD_WRITER"); given != nullptr && *given != 0)
        return given;
    char self[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (size > 0) {
        std::string folder(self, static_cast<std::size_t>(size));
        folder.erase(folder.rfind('/') + 1);
        const std::string installed = folder + "../" ULMIDO_LIBEXEC_DIR "/ulmido-record-writer";
        if (Executable(installed))
            return installed;
    }
    return ULMIDO_BUILT_RECORD_WRITER;
}

// path made absolute against the working folder, for the writer to check the file against.
std::string Absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr)
        return std::string();
    return std::string(folder) + "/" + path;
}

void SetInherited(int fd, bool inherited)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, inherited ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

// A pcap file's header: nanosecond times (magic 0xA1B23C4D, written in this machine's byte order,
// which the magic tells a reader), format 2.4, packets of up to 65535 bytes, link type raw IPv4
// (LINKTYPE_RAW, 101).
std::vector<std::uint8_t> FileHeader()
{
    const std::uint32_t magic = 0xA1B23C4D;
    const std::uint16_t major = 2;
    const std::uint16_t minor = 4;
    const std::uint32_t zone = 0;
    const std::uint32_t accuracy = 0;
    const std::uint32_t snapshot = LargestIPv4Packet;
    const std::uint32_t linkType = 101;
    std::vector<std::uint8_t> header(24);
    std::uint8_t *at = header.data();
    for (const auto &[field, size] : {std::pair<const void *, std::size_t> {&magic, 4},
                                      {&major, 2},
                                      {&minor, 2},
                                      {&zone, 4},
                                      {&accuracy, 4},
                                      {&snapshot, 4},
                                      {&linkType, 4}}) {
        std::memcpy(at, field, size);
        at += size;
    }
    return header;
}

} // namespace

std::size_t Recorder::RingCapacity()
{
    const char *const given = std::getenv("ULMIDO_RECORD_BUFFER");
    if (given == nullptr)
        return RecordRing::DefaultCapacity;
    char *end = nullptr;
    const unsigned long long bytes = std::strtoull(given, &end, 10);
    if (end == given || *end != '\0' || bytes < (1ull << 16) || bytes > (1ull << 30)
        || (bytes & (bytes - 1)) != 0)
        return RecordRing::DefaultCapacity;
    return static_cast<std::size_t>(bytes);
}

Recorder::Recorder(std::size_t ringCapacity)
    : m_ringCapacity(ringCapacity)
{ }

Recorder::~Recorder()
{
    OnFailure = nullptr;
    OnDropped = nullptr;
    WriteOut();
    release();
}

bool Recorder::Open(const std::string &path)
{
    release();
    m_failure = {};
    m_stream = false;
    m_path = path;
    const int fd = OpenRecordingFile(path, m_failure);
    return fd >= 0 && start(path, fd);
}

bool Recorder::OpenNew(const std::string &folder, const std::string &stem)
{
    release();
    m_failure = {};
    m_stream = false;
    const int fd = CreateRecordingFile(folder, stem, NewNameAttempts, m_path, m_failure);
    return fd >= 0 && start(m_path, fd);
}

bool Recorder::OpenStream(int fd, const std::string &name)
{
    release();
    m_failure = {};
    m_path = name;
    m_stream = true;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        end(RecordingFailure::Opening, name, errno);
        return false;
    }
    return start(name, own);
}

bool Recorder::start(const std::string &path, int fd)
{
    m_path = path;
    m_fd = fd;
    m_dropped = 0;
    m_unwritten = 0;
    m_flushDue = false;
    int error = 0;
    // The header at once, here: a run that records nothing still leaves a valid, empty capture,
    // and a file that cannot be written is refused now. The file is being opened, and so is
    // waited for, anyway.
    std::vector<std::uint8_t> header;
    try {
        header = FileHeader();
    } catch (...) { }
    if (header.empty()) {
        end(RecordingFailure::Opening, path, ENOMEM);
        return false;
    }
    if (net::WriteAll(fd, header.data(), header.size(), error) != header.size()) {
        end(RecordingFailure::Writing, path, error);
        return false;
    }
    // Everything the recording needs is had now, or it does not start: an answer later must not
    // be recorded from an address made up because a socket could not be had.
    if (!m_sources.Open(error)) {
        end(RecordingFailure::Opening, path, error);
        return false;
    }
    if (!startWriter(path, fd, error)) {
        // Said as what it is: the file is fine, the program that writes it could not be run.
        std::string reason;
        try {
            reason = "nie można uruchomić procesu zapisującego (" + WriterProgram()
                     + "): " + SystemReason(error);
        } catch (...) { }
        end(RecordingFailure::Opening, path, error, reason);
        m_failure.cause = RecordingFailure::WriterFailed;
        return false;
    }
    // Until the owner says otherwise (Settled), every record may be written.
    m_ring.State().horizon.store(std::numeric_limits<std::int64_t>::max(),
                                 std::memory_order_release);
    return true;
}

bool Recorder::startWriter(const std::string &path, int fd, int &error)
{
    int ringFd = -1;
    if (!m_ring.Create(std::min(m_ringCapacity, RecordRing::HandOverCapacity), ringFd)) {
        error = errno;
        return false;
    }
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        error = errno;
        ::close(ringFd);
        m_ring.Release();
        return false;
    }
    const std::string program = WriterProgram();
    const std::string ringText = std::to_string(ringFd);
    const std::string fileText = std::to_string(fd);
    const std::string linkText = std::to_string(link[1]);
    const std::string holdText = std::to_string(m_ringCapacity);
    // A stream has no name to be checked against.
    const std::string absolute = m_stream ? std::string() : Absolute(path);
    char *const arguments[] = {const_cast<char *>("ulmido-record-writer"),
                               const_cast<char *>(ringText.c_str()),
                               const_cast<char *>(fileText.c_str()),
                               const_cast<char *>(linkText.c_str()),
                               const_cast<char *>(absolute.c_str()),
                               const_cast<char *>(holdText.c_str()),
                               nullptr};
    // A group of its own, so that the terminal's Ctrl+C, meant for the program, does not end the
    // writer before it has written what it holds; every signal as the system has it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The terminal's signals held back until the writer has set them aside: a writer stopped
    // before it did, whose program then ends, gets the SIGHUP of an orphaned group that is
    // stopped, and must not die of it.
    sigset_t held;
    sigset_t defaults;
    sigemptyset(&held);
    for (const int terminalSignal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ})
        sigaddset(&held, terminalSignal);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &held);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                              | POSIX_SPAWN_SETPGROUP);
    // Only these three are the writer's; every other descriptor of the program closes on exec.
    SetInherited(ringFd, true);
    SetInherited(fd, true);
    SetInherited(link[1], true);
    // Nothing to read and nothing to say: a pipe from the program's output must not stay open
    // for the writer's sake after the program has ended.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned
        = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    SetInherited(fd, false);
    posix_spawnattr_destroy(&attributes);
    ::close(ringFd);
    ::close(link[1]);
    if (spawned != 0) {
        error = spawned;
        ::close(link[0]);
        m_ring.Release();
        return false;
    }
    m_pid = pid;
    m_link = link[0];
    return true;
}

void Recorder::Record(const WireDatagram &datagram) noexcept
{
    if (m_pid <= 0 || datagram.size > LargestUdpPayload)
        return;
    try {
        timespec time = datagram.time;
        if (time.tv_sec == 0 && time.tv_nsec == 0)
            time = WireTimeNow();

        if (datagram.direction == WireDatagram::Unreachable) {
            // Only "destination unreachable" is an error about the datagram's destination.
            if (datagram.icmpType != IcmpDestinationUnreachable)
                return;
            const std::uint8_t *payload = nullptr;
            std::size_t payloadSize = 0;
            std::uint32_t source = 0;
            const std::size_t size = unreachableSize(datagram, &payload, &payloadSize, &source);
            if (size == 0)
                return;
            std::uint8_t *const record = m_ring.Reserve(size);
            if (record == nullptr) {
                dropped();
                return;
            }
            const UdpAddressing addressing {source, datagram.localPort, datagram.remoteAddress,
                                            datagram.remotePort};
            BuildIcmpUnreachable(
                datagram.reporter != 0 ? datagram.reporter : datagram.remoteAddress,
                datagram.icmpCode, addressing, payload, payloadSize, datagram.size, record);
            m_ring.Put(time, RecordRing::Packet);
        } else {
            const std::uint32_t local = datagram.localAddress != 0
                                            ? datagram.localAddress
                                            : m_sources.For(datagram.remoteAddress);
            RecordRing::Addressing addressing {};
            if (datagram.direction == WireDatagram::Received) {
                addressing
                    = {datagram.remoteAddress, local, datagram.remotePort, datagram.localPort, 0};
            } else {
                addressing
                    = {local, datagram.remoteAddress, datagram.localPort, datagram.remotePort, 0};
                remember(datagram, local);
            }
            // The datagram as it came, with its addressing: the writer builds its headers.
            std::uint8_t *const record = m_ring.Reserve(sizeof addressing + datagram.size);
            if (record == nullptr) {
                dropped();
                return;
            }
            std::memcpy(record, &addressing, sizeof addressing);
            if (datagram.size > 0)
                std::memcpy(record + sizeof addressing, datagram.bytes, datagram.size);
            m_ring.Put(time, RecordRing::Datagram);
        }
    } catch (...) {
        // Only remembering a sent datagram allocates; without memory for it, the record is lost.
        dropped();
        return;
    }
    // With an owner that calls Flush soon, a writer that went to sleep just as this record went
    // in is found there (Flush fences); without one, here.
    if (!FlushSoon)
        RecordRing::Fence();
    if (m_ring.WakeWanted())
        wake();
    if (!m_flushDue && FlushSoon) {
        m_flushDue = true;
        FlushSoon();
    }
}

void Recorder::dropped() noexcept
{
    if (m_dropped++ != 0 || !OnDropped)
        return;
    try {
        OnDropped(m_dropped);
    } catch (...) {
        // Told or not, the recording goes on.
    }
}

void Recorder::wake() noexcept
{
    const char wake = 0;
    // A full link already holds a wake; a writer that has ended is found by CheckWriter.
    if (::send(m_link, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) { }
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
    *source = datagram.localAddress != 0 ? datagram.localAddress
                                         : m_sources.For(datagram.remoteAddress);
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
    publishHorizon(DeliveryAllowance);
}

void Recorder::FlushSettled() noexcept
{
    publishHorizon(std::chrono::nanoseconds::zero());
    if (m_pid > 0) {
        m_ring.State().writeNowAsked.fetch_add(1, std::memory_order_seq_cst);
        wake();
    }
}

void Recorder::publishHorizon(std::chrono::nanoseconds allowance) noexcept
{
    m_flushDue = false;
    if (m_pid <= 0)
        return;
    std::int64_t horizon = std::numeric_limits<std::int64_t>::max();
    if (Settled) {
        try {
            horizon = Nanoseconds(Settled());
        } catch (...) {
            horizon = Nanoseconds(WireTimeNow());
        }
        horizon -= allowance.count();
    }
    RecordRing::Shared &state = m_ring.State();
    state.horizon.store(horizon, std::memory_order_release);
    if (writerEnded())
        return;
    // A writer that went to sleep for long while records went in without a barrier.
    RecordRing::Fence();
    if (m_ring.WakeWanted())
        wake();
    // What is held back waits for the next horizon.
    if (state.written.load(std::memory_order_acquire) < state.handed.load(std::memory_order_relaxed)
        && FlushSoon) {
        m_flushDue = true;
        FlushSoon();
    }
}

void Recorder::WriteOut() noexcept
{
    if (m_pid <= 0 || m_unwritten > 0)
        return;
    RecordRing::Shared &state = m_ring.State();
    const std::uint64_t handed = state.handed.load(std::memory_order_relaxed);
    state.writeAll.store(handed, std::memory_order_seq_cst);
    wake();
    if (!waitForWriter(
            [&state, handed] { return state.written.load(std::memory_order_acquire) >= handed; },
            std::chrono::steady_clock::now() + WriteOutWait)) {
        m_unwritten = std::max<std::uint64_t>(
            handed - std::min(handed, state.written.load(std::memory_order_acquire)), 1);
    }
}

void Recorder::Sync() noexcept
{
    if (m_pid <= 0)
        return;
    RecordRing::Shared &state = m_ring.State();
    const std::uint64_t asked = state.writeNowAsked.fetch_add(1, std::memory_order_seq_cst) + 1;
    wake();
    waitForWriter(
        [&state, asked] { return state.writeNowServed.load(std::memory_order_acquire) >= asked; });
}

template<typename Done>
bool Recorder::waitForWriter(Done done, std::chrono::steady_clock::time_point deadline) noexcept
{
    while (m_pid > 0 && !done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd link {m_link, POLLIN, 0};
        if (::poll(&link, 1, 1) > 0 && writerEnded())
            return true;
    }
    return true;
}

void Recorder::CheckWriter() noexcept
{
    if (m_pid > 0)
        writerEnded();
}

bool Recorder::writerEnded() noexcept
{
    // The writer never sends: the link is readable only once the writer has ended.
    char byte = 0;
    const ssize_t got = ::recv(m_link, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_pid = -1;
    writerGone(status);
    return true;
}

void Recorder::writerGone(int status) noexcept
{
    RecordRing::Shared &state = m_ring.State();
    RecordingFailure failure;
    failure.stage = RecordingFailure::Writing;
    failure.path = m_path;
    std::string reason;
    try {
        if (WIFSIGNALED(status)) {
            failure.cause = RecordingFailure::WriterKilled;
            failure.signal = WTERMSIG(status);
            reason = "proces zapisujący nagranie (ulmido-record-writer) zakończono sygnałem "
                     + std::to_string(failure.signal);
        } else {
            switch (state.failure.load(std::memory_order_acquire)) {
            case RecordRing::WriteFailed:
                failure.error = state.error.load(std::memory_order_relaxed);
                reason = SystemReason(failure.error);
                break;
            case RecordRing::OutOfMemory:
                failure.error = ENOMEM;
                reason = SystemReason(ENOMEM);
                break;
            case RecordRing::FileRemoved:
                failure.cause = RecordingFailure::FileRemoved;
                reason = "plik usunięto albo przeniesiono w czasie nagrywania";
                break;
            case RecordRing::FileReplaced:
                failure.cause = RecordingFailure::FileReplaced;
                reason = "pod nazwą pliku jest teraz inny plik";
                break;
            default:
                failure.cause = RecordingFailure::WriterFailed;
                failure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                reason = "proces zapisujący nagranie (ulmido-record-writer) zakończył się "
                         "niespodziewanie, z kodem "
                         + std::to_string(failure.status);
                break;
            }
        }
    } catch (...) { }
    const std::uint64_t whole
        = state.written.load(std::memory_order_acquire)
          + (failure.cause == RecordingFailure::WriterKilled ? cutBackToWholeRecords() : 0);
    const std::uint64_t handed = state.handed.load(std::memory_order_relaxed);
    failure.lost = (handed > whole ? handed - whole : 0) + m_dropped;
    failure.reason = reason;
    release();
    m_failure = failure;
    if (!OnFailure)
        return;
    try {
        OnFailure(m_failure);
    } catch (...) {
        // The recording has ended; nothing more may go wrong because it was told.
    }
}

std::uint64_t Recorder::cutBackToWholeRecords() noexcept
{
    // The writer may have been killed in the middle of a write: the records after what it last
    // counted are kept as far as they are whole, and the file is cut after the last of them.
    std::uint64_t size = m_ring.State().fileSize.load(std::memory_order_acquire);
    std::uint64_t whole = 0;
    for (;;) {
        std::uint8_t header[RecordHeaderSize];
        if (::pread(m_fd, header, sizeof header, static_cast<off_t>(size))
            != static_cast<ssize_t>(sizeof header))
            break;
        std::uint32_t captured = 0;
        std::memcpy(&captured, header + 8, sizeof captured);
        if (captured > LargestIPv4Packet)
            break;
        std::uint8_t last = 0;
        if (captured > 0
            && ::pread(m_fd, &last, 1, static_cast<off_t>(size + RecordHeaderSize + captured - 1))
                   != 1)
            break;
        size += RecordHeaderSize + captured;
        ++whole;
    }
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        // Nothing more can be done for the file.
    }
    return whole;
}

void Recorder::end(RecordingFailure::Stage stage, const std::string &path, int error,
                   const std::string &reason)
{
    release();
    m_failure = FailureOf(stage, path, error, reason);
}

void Recorder::release() noexcept
{
    m_flushDue = false;
    if (m_link >= 0) {
        // The writer, told that the program is done, writes what it holds and ends.
        ::close(m_link);
        m_link = -1;
    }
    if (m_pid > 0) {
        // A writer left with records to write is not waited for: it ends when it has written
        // them.
        const int options = m_unwritten > 0 ? WNOHANG : 0;
        while (::waitpid(m_pid, nullptr, options) < 0 && errno == EINTR) { }
        m_pid = -1;
    }
    m_ring.Release();
    if (m_fd >= 0) {
        // Closing it releases the lock, once the writer has closed its own.
        ::close(m_fd);
        m_fd = -1;
    }
}
