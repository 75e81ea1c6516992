/*
 * Waits with poll on the exchange's sockets, the recorder's writer and an optional signal
 * descriptor, then has the Exchange hand what it holds to the Run's Callbacks through Arrived and
 * Refused. After each hand-over, Run calls handed and stops on false. It also flushes the recorder
 * when due and checks the deadline. A single blocking socket can instead wait in the receive
 * itself with a timeout. Finish sends held answers and detaches the recorder, and the destructor
 * calls it.
 */
#include "ReceiveLoop.h"

#include "Recorder.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

namespace {

// Milliseconds from now until when, rounded up, at least 0.
int MillisecondsUntil(std::chrono::steady_clock::time_point when)
{
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The wait is capped at 2^30 ms so it fits poll's int timeout.
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

} // namespace

ReceiveLoop::ReceiveLoop(const std::vector<int> &fds, const std::vector<std::uint16_t> &ports)
    : m_exchange(*this, *this)
{
    for (std::size_t i = 0; i < fds.size(); ++i)
        m_exchange.Add(fds[i], ports[i]);
    // Only a single blocking socket waits in the receive. A non-blocking one, or a failed
    // SO_RCVTIMEO, keeps the poll path.
    if (m_fds.size() == 1) {
        const int flags = ::fcntl(m_fds[0], F_GETFL);
        timeval quiet {0, static_cast<suseconds_t>(std::chrono::microseconds(QuietWait).count())};
        m_waitInReceive
            = flags >= 0 && (flags & O_NONBLOCK) == 0
              && ::setsockopt(m_fds[0], SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet) == 0;
    }
}

ReceiveLoop::~ReceiveLoop()
{
    Finish();
}

void ReceiveLoop::Watch(std::size_t, int fd)
{
    m_fds.push_back(fd);
}

void ReceiveLoop::Record(Recorder &recorder)
{
    m_recorder = &recorder;
    recorder.FlushSoon = [this] {
        // A pending flush time is kept, so later requests do not postpone it.
        if (!m_flushDue)
            m_flushDue = std::chrono::steady_clock::now() + Recorder::FlushInterval;
    };
    m_exchange.Record(recorder);
}

bool ReceiveLoop::Arrived(const Datagram &datagram)
{
    // A failed receive is told to failed and the hand-over goes on.
    if (datagram.failure != 0) {
        if (m_callbacks->failed)
            m_callbacks->failed(datagram.socket, datagram.failure);
        return true;
    }
    m_took = true;
    if (!m_callbacks->handle(datagram))
        m_stopped = true;
    return !m_stopped;
}

void ReceiveLoop::Refused(const std::vector<Exchange::Refusal> &refusals)
{
    // Outside Run there are no callbacks, so these refusals are dropped.
    if (m_callbacks == nullptr || !m_callbacks->refused)
        return;
    for (const Exchange::Refusal &refusal : refusals)
        m_callbacks->refused(refusal.number, refusal.error);
}

ReceiveLoop::End ReceiveLoop::Run(const Callbacks &callbacks,
                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                  int signalFd)
{
    // The callbacks are the exchange's user's for the run.
    struct During
    {
        ReceiveLoop &loop;
        // Every return from Run clears m_callbacks, which makes Refused drop later refusals.
        ~During() { loop.m_callbacks = nullptr; }
    } during {*this};
    m_callbacks = &callbacks;
    m_stopped = false;
    std::vector<pollfd> waits;
    for (const int fd : m_fds)
        waits.push_back({fd, POLLIN, 0});
    // The recorder's writer, whose end is told at once.
    m_writerWait = 0;
    if (m_recorder != nullptr && m_recorder->WriterDescriptor() >= 0) {
        m_writerWait = waits.size();
        waits.push_back({m_recorder->WriterDescriptor(), POLLIN, 0});
    }
    if (signalFd >= 0)
        waits.push_back({signalFd, POLLIN, 0});

    // When poll last looked, and whether the last wait in the receive found nothing.
    auto looked = std::chrono::steady_clock::now();
    bool quiet = false;
    for (;;) {
        // Taken datagrams that wait are handed over without waiting for the sockets.
        int timeout = m_exchange.Holding() ? 0 : -1;
        if (deadline)
            timeout = timeout < 0 ? MillisecondsUntil(*deadline) : 0;
        if (m_flushDue) {
            const int flushIn = MillisecondsUntil(*m_flushDue);
            timeout = timeout < 0 ? flushIn : std::min(timeout, flushIn);
        }
        // The wait in the receive is used only when nothing is timed, the last such wait found a
        // datagram, and poll looked within LookEvery.
        const bool inReceive = m_waitInReceive && timeout < 0 && !quiet
                               && std::chrono::steady_clock::now() - looked < LookEvery;
        if (inReceive) {
            m_exchange.WaitInReceive(0);
        } else {
            const Look look = this->look(waits, timeout, signalFd);
            if (look == Look::Failed)
                return End::Stopped;
            if (look == Look::Signalled) {
                // On a signal, held answers leave and refusals are told before returning, but held
                // datagrams are not handed.
                m_exchange.SendAnswers();
                m_exchange.TellRefusals();
                return End::Signalled;
            }
            if (m_waitInReceive)
                looked = std::chrono::steady_clock::now();
        }

        m_took = false;
        m_exchange.Hand();
        // handed is called even when handle already stopped the run.
        const bool stop = (callbacks.handed && !callbacks.handed()) || m_stopped;
        // An empty wait in the receive makes the next pass use poll.
        quiet = inReceive && !m_took;
        if (stop)
            return End::Stopped;

        if (m_flushDue && std::chrono::steady_clock::now() >= *m_flushDue) {
            m_flushDue.reset();
            if (m_recorder != nullptr)
                m_recorder->Flush();
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return End::TimedOut;
    }
}

ReceiveLoop::Look ReceiveLoop::look(std::vector<pollfd> &waits, int timeout, int signalFd)
{
    for (pollfd &wait : waits)
        wait.revents = 0;
    // An interrupted poll leaves every revents at 0 and is treated as finding nothing.
    if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR)
        return Look::Failed;

    if (m_writerWait != 0 && waits[m_writerWait].revents != 0) {
        m_recorder->CheckWriter();
        // Ended: not waited for again.
        waits[m_writerWait].fd = -1;
    }
    if (signalFd >= 0 && (waits.back().revents & POLLIN) != 0) {
        signalfd_siginfo signal {};
        // Reading the signal takes it off the descriptor. Its contents are not used.
        [[maybe_unused]] const ssize_t got = ::read(signalFd, &signal, sizeof signal);
        return Look::Signalled;
    }
    // A socket that this poll found empty while it found a datagram in another is not read to be
    // found empty again (ArrivalMerge::Quiet).
    const bool anyDatagram
        = std::any_of(waits.begin(), waits.begin() + std::ptrdiff_t(m_fds.size()),
                      [](const pollfd &wait) { return (wait.revents & POLLIN) != 0; });
    for (std::size_t i = 0; i < m_fds.size(); ++i) {
        // An ICMP report for an answer wakes the socket until it is read.
        if ((waits[i].revents & POLLERR) != 0)
            m_exchange.ReadReports(i);
        if ((waits[i].revents & (POLLIN | POLLERR)) != 0)
            m_exchange.Woken(i, (waits[i].revents & POLLIN) != 0);
        else if (anyDatagram)
            m_exchange.Quiet(i);
    }
    return Look::Sockets;
}

void ReceiveLoop::Finish()
{
    // Refusals found now are no one's to tell (no callbacks outside Run).
    m_exchange.SendAnswers();
    m_exchange.TellRefusals();
    if (m_recorder != nullptr) {
        m_exchange.Observe(nullptr);
        m_recorder->WriteOut();
        m_recorder->FlushSoon = nullptr;
        m_recorder->Settled = nullptr;
        m_recorder = nullptr;
    }
}

} // namespace cli
