// ulmido-record-writer: writes a recording for the program that started it. That program puts
// each record into a ring they share and goes on; this one takes the records, puts them in the
// order of their times and writes them to the file, which it was handed open and locked. When
// the program ends, or is killed, the writer writes all it holds and ends too.
//
//   ulmido-record-writer RING FILE LINK PATH
//
// RING, FILE and LINK are descriptors: the ring's memfd, the recording file, and this end of a
// socket pair whose other end the program holds (its end is the program's end). PATH is the
// file's absolute name, against which the file is checked before each write. Exit status 0 when
// everything taken was written, 1 when writing failed (the ring's header says why), 2 when it was
// started wrongly.
#include "RecordRing.h"
#include "RecordWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often records that wait are looked at again: the program promises them in the file within
// 100 ms.
constexpr std::chrono::milliseconds LookEvery {25};

bool ReadDescriptor(const char *text, int &fd)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX)
        return false;
    fd = static_cast<int>(value);
    return true;
}

timespec TimeOf(std::int64_t nanoseconds)
{
    return {static_cast<time_t>(nanoseconds / 1000000000),
            static_cast<long>(nanoseconds % 1000000000)};
}

class Writer
{
public:
    Writer(RecordRing &ring, RecordWriter &writer, int link)
        : m_ring(ring)
        , m_state(ring.State())
        , m_writer(writer)
        , m_link(link)
    { }

    int Run()
    {
        auto nextLook = std::chrono::steady_clock::now() + LookEvery;
        for (;;) {
            const std::uint64_t asked = m_state.writeNowAsked.load(std::memory_order_acquire);
            if (!takeAll())
                return fail(RecordRing::OutOfMemory, ENOMEM);
            const auto now = std::chrono::steady_clock::now();
            const bool writeAll
                = m_programGone
                  || m_writer.Written() < m_state.writeAll.load(std::memory_order_acquire);
            const bool writeNow = asked != m_state.writeNowServed.load(std::memory_order_relaxed);
            bool written = true;
            if (writeAll) {
                written = m_writer.WriteUpTo(nullptr);
            } else if (writeNow || m_writer.Held() >= RecordWriter::WriteAtOnce
                       || now >= nextLook) {
                const timespec horizon = TimeOf(m_state.horizon.load(std::memory_order_acquire));
                written = m_writer.WriteUpTo(&horizon);
                nextLook = now + LookEvery;
            }
            m_state.fileSize.store(m_writer.FileSize(), std::memory_order_relaxed);
            m_state.written.store(m_writer.Written(), std::memory_order_release);
            if (!written)
                return fail(m_writer.Failure(), m_writer.Error());
            m_state.writeNowServed.store(asked, std::memory_order_release);
            if (m_programGone && m_ring.Empty() && !m_writer.Holding())
                return 0;
            if (!m_programGone)
                wait(nextLook);
        }
    }

private:
    bool takeAll()
    {
        RecordRing::Entry entry {};
        const std::uint8_t *bytes = nullptr;
        try {
            while (m_ring.Peek(entry, bytes)) {
                m_writer.Take(
                    static_cast<RecordRing::Kind>(entry.kind),
                    {static_cast<time_t>(entry.seconds), static_cast<long>(entry.nanoseconds)},
                    bytes, entry.size);
                m_ring.Take();
            }
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    // Waits for the program's wake, its end, or the next look when records wait.
    void wait(std::chrono::steady_clock::time_point nextLook)
    {
        const bool holding = m_writer.Holding();
        m_state.sleeping.store(holding ? RecordRing::Briefly : RecordRing::Long,
                               std::memory_order_seq_cst);
        // Sequentially consistent, as the program's putting in is: a record put in meanwhile is
        // seen here, or the program sees this one waiting and wakes it.
        if (m_state.head.load(std::memory_order_seq_cst)
                != m_state.tail.load(std::memory_order_relaxed)
            || m_writer.Written() < m_state.writeAll.load(std::memory_order_seq_cst)
            || m_state.writeNowAsked.load(std::memory_order_seq_cst)
                   != m_state.writeNowServed.load(std::memory_order_relaxed)) {
            m_state.sleeping.store(RecordRing::Awake, std::memory_order_relaxed);
            return;
        }
        int timeout = -1;
        if (holding) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                nextLook - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(left.count(), 0) + 1);
        }
        pollfd link {m_link, POLLIN, 0};
        const int woken = ::poll(&link, 1, timeout);
        m_state.sleeping.store(RecordRing::Awake, std::memory_order_relaxed);
        if (woken <= 0)
            return;
        char wakes[256];
        const ssize_t got = ::recv(m_link, wakes, sizeof wakes, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            m_programGone = true;
    }

    int fail(RecordRing::Failure failure, int error)
    {
        m_state.error.store(error, std::memory_order_relaxed);
        m_state.failure.store(failure, std::memory_order_release);
        return 1;
    }

    RecordRing &m_ring;
    RecordRing::Shared &m_state;
    RecordWriter &m_writer;
    int m_link;
    bool m_programGone = false;
};

} // namespace

int main(int argc, char **argv)
{
    int ringFd = -1;
    int fileFd = -1;
    int link = -1;
    if (argc != 5 || !ReadDescriptor(argv[1], ringFd) || !ReadDescriptor(argv[2], fileFd)
        || !ReadDescriptor(argv[3], link)) {
        std::fputs("usage: ulmido-record-writer RING FILE LINK PATH (started by ulmido and "
                   "ulmido-cli, not by hand)\n",
                   stderr);
        return 2;
    }
    // The program's terminal signals are not for the writer: it ends when the program does,
    // after it has written what it holds.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    // A file that may grow no further is a failed write, told as such.
    ::signal(SIGXFSZ, SIG_IGN);
    // Any processor of the machine: a program held to one (taskset) shares it with its answers
    // only, and the writing goes wherever there is room.
    cpu_set_t every;
    CPU_ZERO(&every);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        CPU_SET(cpu, &every);
    ::sched_setaffinity(0, sizeof every, &every);

    RecordRing ring;
    if (!ring.Attach(ringFd)) {
        std::perror("ulmido-record-writer: the ring");
        return 2;
    }
    ::close(ringFd);
    RecordWriter writer(fileFd, argv[4]);
    Writer running(ring, writer, link);
    return running.Run();
}
