#include "Exchange.h"

#include "Recorder.h"

#include <algorithm>
#include <utility>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

// One socket as the merge takes from it.
class Exchange::Source : public ArrivalSource
{
public:
    Source(Exchange &exchange, std::size_t socket)
        : m_exchange(exchange)
        , m_socket(socket)
    { }

    int Take(int most) override
    {
        const Socket &socket = m_exchange.m_sockets[m_socket];
        for (int attempt = 0;; ++attempt) {
            const bool wait = std::exchange(m_wait, false);
            const bool woken = std::exchange(m_woken, false);
            const int got = m_batch.Take(socket.fd, most, m_error, wait);
            if (got >= 0) {
                // Woken with nothing to take: by a report the system queued, which would keep
                // the socket ready until it is read.
                if (got == 0 && woken)
                    m_exchange.ReadReports(m_socket);
                observe(socket.port);
                return got;
            }
            // While reports are asked for, a pending one fails the next receive once, and the
            // datagrams still wait: read it, and take them.
            if (attempt == 0 && m_exchange.ReadReports(m_socket) > 0)
                continue;
            return -1;
        }
    }

    timespec TimeOf(int index) const override { return m_batch[index].time; }

    const UdpBatch::Datagram &operator[](int index) const { return m_batch[index]; }
    int Error() const { return m_error; }
    void Woken() { m_woken = true; }
    void WaitOnce() { m_wait = true; }

private:
    void observe(std::uint16_t port)
    {
        // Each datagram as it was taken from the wire, before any is handed over.
        if (!m_exchange.m_observer)
            return;
        for (int i = 0; i < m_batch.Count(); ++i)
            m_exchange.m_observer(m_batch[i].Received(port));
    }

    Exchange &m_exchange;
    std::size_t m_socket;
    UdpBatch m_batch;
    int m_error = 0;
    bool m_woken = false;
    bool m_wait = false;
};

Exchange::Exchange(Waiting &waiting, User &user)
    : m_waiting(waiting)
    , m_user(user)
{ }

Exchange::~Exchange()
{
    m_observer = nullptr;
    SendAnswers();
}

std::size_t Exchange::Add(int fd, std::uint16_t port)
{
    const std::size_t socket = m_sockets.size();
    m_sockets.push_back({fd, port});
    UdpBatch::Prepare(fd);
    if (m_observer)
        ReportErrors(fd, true);
    m_sources.push_back(std::make_unique<Source>(*this, socket));
    std::vector<ArrivalSource *> sources;
    for (const auto &source : m_sources)
        sources.push_back(source.get());
    m_merge = std::make_unique<ArrivalMerge>(sources, Most, WireTimeNow);
    m_waiting.Watch(socket, fd);
    return socket;
}

void Exchange::Woken(std::size_t socket, bool withDatagram)
{
    m_sources[socket]->Woken();
    m_merge->Wake(static_cast<int>(socket), withDatagram);
}

void Exchange::Quiet(std::size_t socket)
{
    m_merge->Quiet(static_cast<int>(socket));
}

void Exchange::WaitInReceive(std::size_t socket)
{
    m_sources[socket]->WaitOnce();
    m_merge->Wake(static_cast<int>(socket));
}

int Exchange::Hand(int most)
{
    TellRefusals();
    if (!m_merge)
        return 0;
    most = std::min(most, Most);
    int handed = 0;
    bool more = true;
    while (more && handed < most) {
        // What was taken is handled: its answers leave before anything else is taken.
        if (!m_merge->Holding()) {
            SendAnswers();
            TellRefusals();
        }
        const ArrivalMerge::Step step = m_merge->Next();
        if (step.kind == ArrivalMerge::Step::None)
            break;
        ++handed;
        Datagram datagram;
        datagram.socket = static_cast<std::size_t>(step.source);
        datagram.number = ++m_handed;
        const Source &source = *m_sources[datagram.socket];
        std::uint32_t answerFrom = 0;
        if (step.kind == ArrivalMerge::Step::Failure) {
            datagram.failure = source.Error();
        } else {
            const UdpBatch::Datagram &taken = source[step.index];
            datagram.bytes = taken.bytes;
            datagram.size = taken.size;
            datagram.from = taken.from;
            datagram.fromPort = taken.fromPort;
            datagram.to = taken.to;
            datagram.time = taken.time;
            answerFrom = taken.answerFrom;
        }
        // A handler that waits lets the rest be handed over inside its wait.
        if (m_merge->Holding())
            m_waiting.Resume();
        m_handling.push_back({datagram.number, datagram.from, answerFrom});
        more = m_user.Arrived(datagram);
        m_handling.pop_back();
        TellRefusals();
    }
    SendAnswers();
    TellRefusals();
    if (m_merge->Holding())
        m_waiting.Resume();
    return handed;
}

void Exchange::Answer(std::size_t socket, const std::uint8_t *bytes, std::size_t size,
                      std::uint32_t address, std::uint16_t port)
{
    Outgoing answer = m_answers.Fresh();
    answer.fd = m_sockets[socket].fd;
    answer.socket = socket;
    answer.bytes.assign(bytes, bytes + size);
    answer.size = size;
    answer.address = htonl(address);
    answer.port = port;
    if (!m_handling.empty()) {
        const Handled &handled = m_handling.back();
        answer.answering = handled.number;
        // An answer to the sender leaves from where the sender's datagram came to.
        if (address == handled.from)
            answer.source = htonl(handled.answerFrom);
    }
    m_answers.Push(std::move(answer));
    // Nothing taken waits behind it: it leaves at once.
    if (!Holding())
        SendAnswers();
}

void Exchange::SendAnswers()
{
    if (m_answers.Empty())
        return;
    const auto outcome = [this](const Outgoing &answer, int error, const timespec &at) {
        if (error != 0) {
            m_refusals.push_back({answer.answering, answer.socket, error});
            return;
        }
        sent(answer, at);
    };
    const auto pendingReport
        = [this](const Outgoing &answer) { return ReadReports(answer.socket) > 0; };
    m_answers.Send(outcome, pendingReport);
}

void Exchange::sent(const Outgoing &answer, const timespec &at)
{
    if (m_observer) {
        WireDatagram datagram;
        datagram.direction = WireDatagram::Sent;
        datagram.localAddress = ntohl(answer.source);
        datagram.localPort = m_sockets[answer.socket].port;
        datagram.remoteAddress = ntohl(answer.address);
        datagram.remotePort = answer.port;
        datagram.bytes = answer.bytes.data();
        datagram.size = answer.size;
        datagram.time = at;
        m_observer(datagram);
    }
    m_user.AnswerSent(answer.socket);
}

void Exchange::TellRefusals()
{
    if (m_refusals.empty())
        return;
    const auto handling = [this](std::uint64_t number) {
        return std::any_of(m_handling.begin(), m_handling.end(),
                           [number](const Handled &handled) { return handled.number == number; });
    };
    // Taken out first: telling one may give more answers, or Hand again.
    std::vector<Refusal> told;
    std::vector<Refusal> kept;
    for (const Refusal &refusal : m_refusals)
        (handling(refusal.number) ? kept : told).push_back(refusal);
    m_refusals = std::move(kept);
    if (!told.empty())
        m_user.Refused(told);
}

void Exchange::Observe(Observer observer)
{
    m_observer = std::move(observer);
    for (const Socket &socket : m_sockets) {
        // The system's reports of ICMP errors cost a read each and fail the next send or receive
        // once while pending: asked for only while someone records them.
        ReportErrors(socket.fd, static_cast<bool>(m_observer));
        if (!m_observer) {
            // One that came just before is dropped with the queue; its pending error goes too.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
    }
}

void Exchange::Record(Recorder &recorder)
{
    recorder.Settled = [this] { return Settled(); };
    Observe([&recorder](const WireDatagram &datagram) { recorder.Record(datagram); });
}

int Exchange::ReadReports(std::size_t socket)
{
    // Asked for only while someone records them.
    if (!m_observer)
        return 0;
    return ReadErrorQueue(m_sockets[socket].fd, m_sockets[socket].port, m_observer);
}

timespec Exchange::Settled()
{
    if (!m_merge)
        return WireTimeNow();
    std::vector<pollfd> sockets;
    for (const Socket &socket : m_sockets)
        sockets.push_back({socket.fd, POLLIN, 0});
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
