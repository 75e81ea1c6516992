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
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

} // namespace

// One socket as the merge takes from it.
class ReceiveLoop::Source : public ArrivalSource
{
public:
    Source(ReceiveLoop &loop, std::size_t index)
        : m_loop(loop)
        , m_index(index)
    { }

    // The next Take waits in the receive for the first datagram (a socket that blocks).
    void WaitOnce() { m_wait = true; }

    int Take(int most) override
    {
        for (int attempt = 0;; ++attempt) {
            int error = 0;
            const bool wait = std::exchange(m_wait, false);
            const int got = m_batch.Take(m_loop.m_fds[m_index], most, error, wait);
            if (got >= 0) {
                observe();
                return got;
            }
            // While reports are asked for, a pending one fails the next receive once, and the
            // datagrams still wait: read it, and take them.
            if (attempt == 0 && m_loop.readErrors(m_index) > 0)
                continue;
            m_error = error;
            return -1;
        }
    }

    timespec TimeOf(int index) const override { return m_batch[index].time; }
    const UdpBatch::Datagram &operator[](int index) const { return m_batch[index]; }
    int Error() const { return m_error; }

private:
    void observe()
    {
        // Each datagram as it was taken from the wire, before any is handled.
        if (m_loop.m_recorder == nullptr)
            return;
        for (int i = 0; i < m_batch.Count(); ++i) {
            m_loop.observe(m_batch[i].Received(m_loop.m_ports[m_index]));
        }
    }

    ReceiveLoop &m_loop;
    std::size_t m_index;
    UdpBatch m_batch;
    int m_error = 0;
    bool m_wait = false;
};

ReceiveLoop::ReceiveLoop(std::vector<int> fds, std::vector<std::uint16_t> ports)
    : m_fds(std::move(fds))
    , m_ports(std::move(ports))
{
    std::vector<ArrivalSource *> sources;
    for (std::size_t i = 0; i < m_fds.size(); ++i) {
        UdpBatch::Prepare(m_fds[i]);
        m_sources.push_back(std::make_unique<Source>(*this, i));
        sources.push_back(m_sources.back().get());
    }
    m_merge = std::make_unique<ArrivalMerge>(sources, UdpBatch::Most, WireTimeNow);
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

void ReceiveLoop::Record(Recorder &recorder)
{
    m_recorder = &recorder;
    recorder.FlushSoon = [this] {
        if (!m_flushDue)
            m_flushDue = std::chrono::steady_clock::now() + Recorder::FlushInterval;
    };
    recorder.Settled = [this] { return settled(); };
    for (const int fd : m_fds)
        ReportErrors(fd, true);
}

void ReceiveLoop::observe(const WireDatagram &datagram)
{
    if (m_recorder != nullptr)
        m_recorder->Record(datagram);
}

int ReceiveLoop::readErrors(std::size_t socket)
{
    // Asked for only while recording.
    if (m_recorder == nullptr)
        return 0;
    return ReadErrorQueue(m_fds[socket], m_ports[socket],
                          [this](const WireDatagram &error) { observe(error); });
}

timespec ReceiveLoop::settled()
{
    std::vector<pollfd> sockets;
    for (const int fd : m_fds)
        sockets.push_back({fd, POLLIN, 0});
    // Read before the look: a datagram queued while poll returns is not settled. A socket that
    // holds an error report (POLLERR) is not empty either: the report is recorded when it is read.
    const timespec before = WireTimeNow();
    if (::poll(sockets.data(), sockets.size(), 0) >= 0) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (sockets[i].revents == 0)
                m_merge->FoundEmpty(static_cast<int>(i), before);
        }
    }
    return m_merge->Settled();
}

void ReceiveLoop::Answer(std::size_t socket, const std::vector<std::uint8_t> &bytes,
                         std::uint32_t address, std::uint16_t port, std::uint64_t tag)
{
    Outgoing answer = m_answers.Fresh();
    answer.fd = m_fds[socket];
    answer.owner = reinterpret_cast<void *>(socket);
    answer.bytes.assign(bytes.begin(), bytes.end());
    answer.size = bytes.size();
    answer.address = htonl(address);
    answer.port = port;
    answer.source = address == m_handledFrom ? htonl(m_handledAnswerFrom) : 0;
    answer.datagram = tag;
    m_answers.Push(std::move(answer));
}

void ReceiveLoop::sendAnswers(const Callbacks *callbacks)
{
    if (m_answers.Empty())
        return;
    const auto outcome = [this, callbacks](const Outgoing &answer, int error, const timespec &at) {
        const auto socket = reinterpret_cast<std::size_t>(answer.owner);
        if (error != 0) {
            if (callbacks != nullptr && callbacks->refused)
                callbacks->refused(answer.datagram, error);
            return;
        }
        WireDatagram sent;
        sent.direction = WireDatagram::Sent;
        sent.localAddress = ntohl(answer.source);
        sent.localPort = m_ports[socket];
        sent.remoteAddress = ntohl(answer.address);
        sent.remotePort = answer.port;
        sent.bytes = answer.bytes.data();
        sent.size = answer.size;
        sent.time = at;
        observe(sent);
    };
    const auto pendingReport = [this](const Outgoing &answer) {
        return readErrors(reinterpret_cast<std::size_t>(answer.owner)) > 0;
    };
    m_answers.Send(outcome, pendingReport);
}

ReceiveLoop::End ReceiveLoop::Run(const Callbacks &callbacks,
                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                  int signalFd)
{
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
        int timeout = m_merge->Holding() ? 0 : -1;
        if (deadline)
            timeout = timeout < 0 ? MillisecondsUntil(*deadline) : 0;
        if (m_flushDue) {
            const int flushIn = MillisecondsUntil(*m_flushDue);
            timeout = timeout < 0 ? flushIn : std::min(timeout, flushIn);
        }
        const bool inReceive = m_waitInReceive && timeout < 0 && !quiet
                               && std::chrono::steady_clock::now() - looked < LookEvery;
        if (inReceive) {
            m_sources[0]->WaitOnce();
            m_merge->Wake(0);
        } else {
            const Look look = this->look(waits, timeout, signalFd);
            if (look == Look::Failed)
                return End::Stopped;
            if (look == Look::Signalled) {
                sendAnswers(&callbacks);
                return End::Signalled;
            }
            if (m_waitInReceive)
                looked = std::chrono::steady_clock::now();
        }

        bool stop = false;
        bool took = false;
        for (int handed = 0; handed < UdpBatch::Most && !stop; ++handed) {
            // What was taken is handled: its answers leave before anything else is taken.
            if (!m_merge->Holding())
                sendAnswers(&callbacks);
            const ArrivalMerge::Step step = m_merge->Next();
            if (step.kind == ArrivalMerge::Step::None)
                break;
            const auto socket = static_cast<std::size_t>(step.source);
            if (step.kind == ArrivalMerge::Step::Failure) {
                if (callbacks.failed)
                    callbacks.failed(socket, m_sources[socket]->Error());
                continue;
            }
            took = true;
            const UdpBatch::Datagram &taken = (*m_sources[socket])[step.index];
            const Datagram datagram {socket,         taken.bytes, taken.size, taken.from,
                                     taken.fromPort, taken.to,    taken.time, taken.answerFrom};
            m_handledFrom = taken.from;
            m_handledAnswerFrom = taken.answerFrom;
            stop = !callbacks.handle(datagram);
            m_handledFrom = 0;
            m_handledAnswerFrom = 0;
        }
        quiet = inReceive && !took;
        sendAnswers(&callbacks);
        if (callbacks.handed && !callbacks.handed())
            stop = true;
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
    if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR)
        return Look::Failed;

    if (m_writerWait != 0 && waits[m_writerWait].revents != 0) {
        m_recorder->CheckWriter();
        // Ended: not waited for again.
        waits[m_writerWait].fd = -1;
    }
    if (signalFd >= 0 && (waits.back().revents & POLLIN) != 0) {
        signalfd_siginfo signal {};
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
            readErrors(i);
        if ((waits[i].revents & (POLLIN | POLLERR)) != 0)
            m_merge->Wake(static_cast<int>(i), (waits[i].revents & POLLIN) != 0);
        else if (anyDatagram)
            m_merge->Quiet(static_cast<int>(i));
    }
    return Look::Sockets;
}

void ReceiveLoop::Finish()
{
    sendAnswers(nullptr);
    if (m_recorder != nullptr) {
        m_recorder->WriteOut();
        m_recorder->FlushSoon = nullptr;
        m_recorder->Settled = nullptr;
        m_recorder = nullptr;
    }
}

} // namespace cli
