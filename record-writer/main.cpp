// ulmido-record-writer: writes a recording for the program that started it. That program puts
// each record into a small ring they share and goes on; this one moves the records at once into
// a ring of its own (the first thread, the hand-over), so that the program's ring never fills
// while the disk is slow, and from there puts them in the order of their times and writes them
// to the file, which it was handed open and locked (the writing thread). When the program ends,
// or is killed, the writer writes all it holds and ends too.
//
//   ulmido-record-writer RING FILE LINK PATH HOLD
//
// RING, FILE and LINK are descriptors: the shared ring's memfd, the recording file, and this end
// of a socket pair whose other end the program holds (its end is the program's end). PATH is the
// file's absolute name, against which the file is checked before each write. HOLD is the size of
// the writer's own ring in bytes (a power of two). Exit status 0 when everything taken was
// written, 1 when writing failed (the shared ring's header says why), 2 when it was started
// wrongly.
#include "RecordRing.h"
#include "RecordWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often records that wait are looked at again: the program promises them in the file within
// 100 ms.
constexpr std::chrono::milliseconds LookEvery {25};
// How often the hand-over looks at the program's ring while records come by themselves, and
// while the writer's own ring is full.
constexpr std::chrono::milliseconds HandOverEvery {10};
constexpr std::chrono::milliseconds RetryEvery {5};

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

void Signal(int fd)
{
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) { }
}

void Clear(int fd)
{
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0) { }
}

// The writing thread: takes the records from the writer's own ring, puts them in order and
// writes them, telling the program through its ring's header what it has written.
class Writer
{
public:
    Writer(RecordRing &ring, RecordRing::Shared &program, RecordWriter &writer, int wake,
           const std::atomic<bool> &handedAll)
        : m_ring(ring)
        , m_in(ring.State())
        , m_out(program)
        , m_writer(writer)
        , m_wake(wake)
        , m_handedAll(handedAll)
    { }

    int Run()
    {
        auto nextLook = std::chrono::steady_clock::now() + LookEvery;
        for (;;) {
            const std::uint64_t asked = m_in.writeNowAsked.load(std::memory_order_acquire);
            const bool handedAll = m_handedAll.load(std::memory_order_acquire);
            if (!takeAll())
                return fail(RecordRing::OutOfMemory, ENOMEM);
            const auto now = std::chrono::steady_clock::now();
            const bool writeAll
                = handedAll || m_writer.Written() < m_in.writeAll.load(std::memory_order_acquire);
            const bool writeNow = asked != m_served;
            bool written = true;
            if (writeAll) {
                written = m_writer.WriteUpTo(nullptr);
            } else if (const std::int64_t horizon = m_in.horizon.load(std::memory_order_acquire);
                       writeNow || horizon != m_horizon
                       || m_writer.Held() >= RecordWriter::WriteAtOnce || now >= nextLook) {
                const timespec upTo = TimeOf(horizon);
                written = m_writer.WriteUpTo(&upTo);
                m_horizon = horizon;
                nextLook = now + LookEvery;
            }
            m_out.fileSize.store(m_writer.FileSize(), std::memory_order_relaxed);
            m_out.written.store(m_writer.Written(), std::memory_order_release);
            if (!written)
                return fail(m_writer.Failure(), m_writer.Error());
            m_served = asked;
            m_out.writeNowServed.store(asked, std::memory_order_release);
            if (handedAll && m_ring.Empty() && !m_writer.Holding())
                return 0;
            if (!handedAll)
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

    // Waits for the hand-over's wake, or the next look when records wait.
    void wait(std::chrono::steady_clock::time_point nextLook)
    {
        const bool holding = m_writer.Holding();
        m_in.sleeping.store(holding ? RecordRing::Briefly : RecordRing::Long,
                            std::memory_order_seq_cst);
        // Sequentially consistent, as the hand-over's fence before it looks: a record or request
        // handed over meanwhile is seen here, or the hand-over sees this one waiting and wakes it.
        if (m_in.head.load(std::memory_order_seq_cst) != m_in.tail.load(std::memory_order_relaxed)
            || m_writer.Written() < m_in.writeAll.load(std::memory_order_seq_cst)
            || m_in.writeNowAsked.load(std::memory_order_seq_cst) != m_served
            || m_handedAll.load(std::memory_order_seq_cst)) {
            m_in.sleeping.store(RecordRing::Awake, std::memory_order_relaxed);
            return;
        }
        int timeout = -1;
        if (holding) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                nextLook - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(left.count(), 0) + 1);
        }
        pollfd wake {m_wake, POLLIN, 0};
        const int woken = ::poll(&wake, 1, timeout);
        m_in.sleeping.store(RecordRing::Awake, std::memory_order_relaxed);
        if (woken > 0)
            Clear(m_wake);
    }

    int fail(RecordRing::Failure failure, int error)
    {
        m_out.error.store(error, std::memory_order_relaxed);
        m_out.failure.store(failure, std::memory_order_release);
        return 1;
    }

    RecordRing &m_ring;
    RecordRing::Shared &m_in;
    RecordRing::Shared &m_out;
    RecordWriter &m_writer;
    int m_wake;
    const std::atomic<bool> &m_handedAll;
    std::uint64_t m_served = 0;
    // The horizon written up to last.
    std::int64_t m_horizon = 0;
};

// The hand-over: moves the records from the program's ring into the writer's own as they come,
// and with them what the program asks (the horizon, a write of everything, a write now), once
// every record put in before the asking has moved. It never waits for the disk, so the program's
// ring empties while the writing thread waits for a write; only once the writer's own ring is
// full do records stay in the program's, and past that the program drops them.
class HandOver
{
public:
    HandOver(RecordRing &from, RecordRing &into, int link, int wakeWriter, int writerEnded,
             std::atomic<bool> &handedAll)
        : m_from(from)
        , m_program(from.State())
        , m_into(into)
        , m_forwarded(into.State())
        , m_link(link)
        , m_wakeWriter(wakeWriter)
        , m_writerEnded(writerEnded)
        , m_handedAll(handedAll)
    { }

    // Returns once the program has gone and every record it put in has moved, or when the
    // writing thread has ended.
    void Run()
    {
        for (;;) {
            const std::int64_t horizon = m_program.horizon.load(std::memory_order_acquire);
            const std::uint64_t writeAll = m_program.writeAll.load(std::memory_order_acquire);
            const std::uint64_t asked = m_program.writeNowAsked.load(std::memory_order_acquire);
            const bool movedAll = move();
            bool wanted = false;
            if (writeAll != m_forwarded.writeAll.load(std::memory_order_relaxed)) {
                m_forwarded.writeAll.store(writeAll, std::memory_order_release);
                wanted = true;
            }
            // What was asked before a record that has not moved yet waits for it.
            if (movedAll) {
                // A new horizon lets the writing thread write at once, not at its next look.
                if (horizon != m_forwarded.horizon.load(std::memory_order_relaxed)) {
                    m_forwarded.horizon.store(horizon, std::memory_order_release);
                    wanted = true;
                }
                if (asked != m_forwarded.writeNowAsked.load(std::memory_order_relaxed)) {
                    m_forwarded.writeNowAsked.store(asked, std::memory_order_release);
                    wanted = true;
                }
            }
            if (m_programGone && movedAll && m_from.Empty())
                m_handedAll.store(true, std::memory_order_seq_cst);
            RecordRing::Fence();
            // As much as is written at once wakes the writing thread, as its own look would.
            if (m_into.WakeWanted() || wanted || m_handedAll.load(std::memory_order_relaxed)
                || m_movedSinceWake >= RecordWriter::WriteAtOnce) {
                m_movedSinceWake = 0;
                Signal(m_wakeWriter);
            }
            if (m_handedAll.load(std::memory_order_relaxed) || writerEnded())
                return;
            wait(movedAll);
        }
    }

private:
    // Everything the program's ring holds, as far as the writer's own has room. True when all
    // of it moved.
    bool move()
    {
        RecordRing::Entry entry {};
        const std::uint8_t *bytes = nullptr;
        bool moved = false;
        while (m_from.Peek(entry, bytes)) {
            std::uint8_t *const into = m_into.Reserve(entry.size);
            if (into == nullptr) {
                m_flowing = true;
                return false;
            }
            std::memcpy(into, bytes, entry.size);
            m_movedSinceWake += entry.size;
            m_into.Put({static_cast<time_t>(entry.seconds), static_cast<long>(entry.nanoseconds)},
                       static_cast<RecordRing::Kind>(entry.kind));
            m_from.Take();
            moved = true;
        }
        m_flowing = moved;
        return true;
    }

    bool writerEnded() const
    {
        pollfd ended {m_writerEnded, POLLIN, 0};
        return ::poll(&ended, 1, 0) > 0;
    }

    // Waits for the program's wake, its end, or the writing thread's end; while records come,
    // or wait for room in the writer's own ring, no longer than a look.
    void wait(bool movedAll)
    {
        int timeout = -1;
        if (!movedAll) {
            // The program is not told to wake this: its ring is full, and a wake for each of
            // its records would cost it a call to the system each.
            timeout = static_cast<int>(RetryEvery.count());
        } else {
            m_program.sleeping.store(m_flowing ? RecordRing::Briefly : RecordRing::Long,
                                     std::memory_order_seq_cst);
            // Sequentially consistent, as the program's fence before it looks: a record or a
            // request put in meanwhile is seen here, or the program sees this one waiting.
            if (m_program.head.load(std::memory_order_seq_cst)
                    != m_program.tail.load(std::memory_order_relaxed)
                || m_program.writeAll.load(std::memory_order_seq_cst)
                       != m_forwarded.writeAll.load(std::memory_order_relaxed)
                || m_program.writeNowAsked.load(std::memory_order_seq_cst)
                       != m_forwarded.writeNowAsked.load(std::memory_order_relaxed)) {
                m_program.sleeping.store(RecordRing::Awake, std::memory_order_relaxed);
                return;
            }
            if (m_flowing)
                timeout = static_cast<int>(HandOverEvery.count());
        }
        // A program that has gone leaves its end of the link readable for good.
        pollfd waits[2] = {{m_writerEnded, POLLIN, 0}, {m_link, POLLIN, 0}};
        const int woken = ::poll(waits, m_programGone ? 1 : 2, timeout);
        m_program.sleeping.store(RecordRing::Awake, std::memory_order_relaxed);
        if (woken <= 0 || m_programGone || waits[1].revents == 0)
            return;
        char wakes[256];
        const ssize_t got = ::recv(m_link, wakes, sizeof wakes, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            m_programGone = true;
    }

    RecordRing &m_from;
    RecordRing::Shared &m_program;
    RecordRing &m_into;
    RecordRing::Shared &m_forwarded;
    int m_link;
    int m_wakeWriter;
    int m_writerEnded;
    std::atomic<bool> &m_handedAll;
    bool m_programGone = false;
    bool m_flowing = false;
    std::size_t m_movedSinceWake = 0;
};

bool ReadSize(const char *text, std::size_t &size)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 4 * RecordRing::EntrySize
        || (value & (value - 1)) != 0 || value > (1ull << 30))
        return false;
    size = static_cast<std::size_t>(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int ringFd = -1;
    int fileFd = -1;
    int link = -1;
    std::size_t hold = 0;
    if (argc != 6 || !ReadDescriptor(argv[1], ringFd) || !ReadDescriptor(argv[2], fileFd)
        || !ReadDescriptor(argv[3], link) || !ReadSize(argv[5], hold)) {
        std::fputs("usage: ulmido-record-writer RING FILE LINK PATH HOLD (started by ulmido and "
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
    // The program started the writer with these held back; set aside now, they may come.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A program held to some processors (taskset) keeps them for its answers: the writer goes to
    // the others, where there are any, and else to any processor of the machine.
    cpu_set_t programs;
    CPU_ZERO(&programs);
    if (::sched_getaffinity(0, sizeof programs, &programs) != 0)
        CPU_ZERO(&programs);
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &programs))
            CPU_SET(cpu, &others);
    }
    if (::sched_setaffinity(0, sizeof others, &others) != 0) {
        cpu_set_t every;
        CPU_ZERO(&every);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &every);
        ::sched_setaffinity(0, sizeof every, &every);
    }

    RecordRing ring;
    if (!ring.Attach(ringFd)) {
        std::perror("ulmido-record-writer: the ring");
        return 2;
    }
    ::close(ringFd);
    RecordRing::Shared &program = ring.State();
    auto failed = [&program](RecordRing::Failure failure, int error) {
        program.error.store(error, std::memory_order_relaxed);
        program.failure.store(failure, std::memory_order_release);
        return 1;
    };
    RecordRing own;
    if (!own.CreatePrivate(hold))
        return failed(RecordRing::OutOfMemory, errno);
    const int wakeWriter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int writerEnded = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeWriter < 0 || writerEnded < 0)
        return failed(RecordRing::OutOfMemory, errno);
    RecordWriter writer(fileFd, argv[4]);
    std::atomic<bool> handedAll {false};
    int status = 0;
    Writer writing(own, program, writer, wakeWriter, handedAll);
    std::thread writingThread;
    try {
        writingThread = std::thread([&] {
            status = writing.Run();
            Signal(writerEnded);
        });
    } catch (const std::system_error &error) {
        return failed(RecordRing::OutOfMemory, error.code().value());
    }
    HandOver(ring, own, link, wakeWriter, writerEnded, handedAll).Run();
    writingThread.join();
    return status;
}
