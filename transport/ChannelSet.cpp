#include "ChannelSet.h"

#include "Endpoint.h"
#include "OwnSender.h"
#include "SystemReason.h"
#include "WirePacket.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

timespec Now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

void ReceivedDatagram::Read(std::uint8_t *buffer, int bound, int &length) const
{
    // bound + 1 is taken wide, so that the largest bound cannot overflow.
    if (count > 0 && bound >= 0) {
        const long long room = static_cast<long long>(bound) + 1;
        const auto copied = static_cast<std::size_t>(std::min<long long>(count, room));
        std::memcpy(buffer, bytes.data(), copied);
    }
    length = count;
}

// One channel's socket as the merge takes from it.
class ChannelSet::Source : public ArrivalSource
{
public:
    Source(ChannelSet &set, TNMUDP &channel)
        : m_set(set)
        , m_channel(channel)
    { }

    int Take(int most) override
    {
        for (int attempt = 0;; ++attempt) {
            int error = 0;
            const int got = m_batch.Take(m_channel.Descriptor(), most, error);
            const bool woken = m_woken;
            m_woken = false;
            if (got >= 0) {
                // Woken with nothing to take: by a report the system queued, which would keep
                // the socket ready until it is read.
                if (got == 0 && woken)
                    m_channel.takeReports();
                observe();
                return got;
            }
            // While reports are asked for, a pending one fails the next receive once, and the
            // datagrams still wait: read it, and take them.
            if (attempt == 0 && m_set.m_observer) {
                m_channel.takeReports();
                continue;
            }
            return -1;
        }
    }

    timespec TimeOf(int index) const override { return m_batch[index].time; }

    TNMUDP &Channel() const { return m_channel; }
    const UdpBatch::Datagram &operator[](int index) const { return m_batch[index]; }
    void Woken() { m_woken = true; }

private:
    void observe()
    {
        // Each datagram as it was taken from the wire, before any is handled.
        if (!m_set.m_observer)
            return;
        for (int i = 0; i < m_batch.Count(); ++i) {
            const UdpBatch::Datagram &taken = m_batch[i];
            WireDatagram datagram;
            datagram.direction = WireDatagram::Received;
            datagram.localAddress = taken.to;
            datagram.localPort = static_cast<std::uint16_t>(m_channel.BoundPort());
            datagram.remoteAddress = taken.from;
            datagram.remotePort = taken.fromPort;
            datagram.bytes = taken.bytes;
            datagram.size = std::min(taken.size, UdpBatch::LargestDatagram);
            datagram.time = taken.time;
            m_set.m_observer(datagram);
        }
    }

    ChannelSet &m_set;
    TNMUDP &m_channel;
    UdpBatch m_batch;
    bool m_woken = false;
};

ChannelSet::ChannelSet(QObject *parent)
    : QObject(parent)
{
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    connect(&m_resume, &QTimer::timeout, this, &ChannelSet::drain);
}

ChannelSet::~ChannelSet()
{
    // Nothing given to the channels is left unsent; no one is told any more.
    SetWireObserver(nullptr);
    for (TNMUDP *channel : m_channels)
        QObject::disconnect(channel, &TNMUDP::DataSend, nullptr, nullptr);
    SendQueuedAnswers();
    for (QSocketNotifier *notifier : m_notifiers)
        delete notifier;
}

TNMUDP *ChannelSet::Open(int localPort, int remotePort, const std::string &remoteHost)
{
    auto *channel = new TNMUDP(localPort, remotePort, remoteHost, this);
    channel->m_set = this;
    m_channels.push_back(channel);
    if (!channel->BindError().empty())
        return channel; // nothing addressed to LocalPort can reach it

    UdpBatch::Prepare(channel->Descriptor());
    m_sources.push_back(std::make_unique<Source>(*this, *channel));
    std::vector<ArrivalSource *> sources;
    for (const auto &source : m_sources)
        sources.push_back(source.get());
    m_merge = std::make_unique<ArrivalMerge>(sources, MaxDatagramsPerActivation, Now);

    // A notifier rather than QUdpSocket: QUdpSocket does not announce new datagrams while a slot
    // of its readyRead runs a nested event loop, but a handler's modal box must still see them.
    auto *notifier = new QSocketNotifier(channel->Descriptor(), QSocketNotifier::Read, this);
    const std::size_t index = m_sources.size() - 1;
    connect(notifier, &QSocketNotifier::activated, this, [this, index] { activated(index); });
    m_notifiers.push_back(notifier);
    return channel;
}

void ChannelSet::activated(std::size_t source)
{
    m_sources[source]->Woken();
    m_merge->Wake(static_cast<int>(source));
    drain();
}

void ChannelSet::drain()
{
    // Level-triggered: whatever stays queued in the sockets is taken in a later wake-up, which
    // may also come from a nested event loop inside a handler below. What stays taken is handed
    // over by m_resume, since the sockets may have nothing more to announce.
    TellRefusedAnswers();
    if (!m_merge)
        return;
    for (int handed = 0; handed < MaxDatagramsPerActivation; ++handed) {
        // What was taken is handled: its answers leave before anything else is taken.
        if (!m_merge->Holding()) {
            SendQueuedAnswers();
            TellRefusedAnswers();
        }
        const ArrivalMerge::Step step = m_merge->Next();
        if (step.kind == ArrivalMerge::Step::None)
            break;
        if (step.kind == ArrivalMerge::Step::Failure)
            deliverFailure(static_cast<std::size_t>(step.source));
        else
            deliver(static_cast<std::size_t>(step.source), step.index);
    }
    SendQueuedAnswers();
    TellRefusedAnswers();
    if (m_merge->Holding()) {
        if (!m_resume.isActive())
            m_resume.start();
    } else {
        m_resume.stop();
    }
}

void ChannelSet::deliver(std::size_t source, int index)
{
    const Source &from = *m_sources[source];
    const UdpBatch::Datagram &taken = from[index];
    ReceivedDatagram datagram;
    datagram.channel = &from.Channel();
    datagram.count = taken.size > static_cast<std::size_t>(TNMUDP::ReceiveBufferSize)
                         ? -1
                         : static_cast<int>(taken.size);
    if (datagram.count > 0)
        std::memcpy(datagram.bytes.data(), taken.bytes, static_cast<std::size_t>(datagram.count));
    datagram.fromIP = net::DottedAddress(taken.from);
    datagram.fromPort = taken.fromPort;
    datagram.time = taken.time;
    const int ports[2]
        = {m_channels[0]->BoundPort(), m_channels.size() > 1 ? m_channels[1]->BoundPort() : 0};
    datagram.fromSelf = IsOwnSender(taken.fromPort, taken.from, taken.to, {ports[0], ports[1]});
    // A handler that runs the event loop lets the rest be handed over inside it.
    if (m_merge->Holding() && !m_resume.isActive())
        m_resume.start();
    hand(datagram);
}

void ChannelSet::deliverFailure(std::size_t source)
{
    ReceivedDatagram datagram;
    datagram.channel = &m_sources[source]->Channel();
    datagram.count = -1;
    datagram.fromIP = net::DottedAddress(0);
    hand(datagram);
}

void ChannelSet::hand(ReceivedDatagram &datagram)
{
    m_handling.push_back(++m_delivered);
    try {
        Q_EMIT DataReceived(datagram);
    } catch (const std::exception &error) {
        Q_EMIT HandlerFailed(error.what());
    } catch (...) {
        Q_EMIT HandlerFailed("Unknown exception");
    }
    m_handling.pop_back();
    TellRefusedAnswers();
}

void ChannelSet::queueAnswer(Outgoing answer)
{
    answer.datagram = m_handling.back();
    m_answers.Push(std::move(answer));
    // Nothing taken waits behind it: it leaves at once.
    if (!m_merge || !m_merge->Holding())
        SendQueuedAnswers();
}

void ChannelSet::SendQueuedAnswers()
{
    if (m_answers.Empty())
        return;
    const auto outcome = [this](const Outgoing &answer, int error, const timespec &at) {
        auto *channel = static_cast<TNMUDP *>(answer.owner);
        if (error != 0) {
            channel->noteBoundPort();
            m_refusals.push_back({answer.datagram, SystemReason(error)});
            return;
        }
        channel->sent(answer, at);
    };
    const auto pendingReport = [](const Outgoing &answer) {
        return static_cast<TNMUDP *>(answer.owner)->takeReports() > 0;
    };
    m_answers.Send(outcome, pendingReport);
}

void ChannelSet::Settle()
{
    SendQueuedAnswers();
    // Told from the event loop: a box must not open in the middle of what called this.
    if (!m_refusals.empty())
        QTimer::singleShot(0, this, &ChannelSet::TellRefusedAnswers);
}

bool ChannelSet::handling(std::uint64_t datagram) const
{
    return std::find(m_handling.begin(), m_handling.end(), datagram) != m_handling.end();
}

void ChannelSet::TellRefusedAnswers()
{
    for (;;) {
        // The first refusal whose datagram is done with, and every other such one of its reason.
        const auto told = std::find_if(m_refusals.begin(), m_refusals.end(),
                                       [this](const Refusal &r) { return !handling(r.datagram); });
        if (told == m_refusals.end())
            return;
        const std::string reason = told->reason;
        m_refusals.erase(std::remove_if(m_refusals.begin(), m_refusals.end(),
                                        [this, &reason](const Refusal &r) {
                                            return r.reason == reason && !handling(r.datagram);
                                        }),
                         m_refusals.end());
        try {
            Q_EMIT AnswerRefused(reason);
        } catch (...) {
            // Nothing may leave through the event loop, which cannot carry exceptions.
        }
    }
}

void ChannelSet::SetWireObserver(WireObserver observer)
{
    m_observer = std::move(observer);
    for (TNMUDP *channel : m_channels) {
        channel->m_observer = m_observer;
        // The system's reports of ICMP errors cost a read each and fail the next send or receive
        // once while pending: asked for only while someone records them.
        ReportErrors(channel->Descriptor(), static_cast<bool>(m_observer));
        if (!m_observer) {
            // One that came just before is dropped with the queue; its pending error goes too.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(channel->Descriptor(), SOL_SOCKET, SO_ERROR, &error, &length);
        }
    }
}

timespec ChannelSet::SettledUntil()
{
    if (!m_merge)
        return Now();
    std::vector<pollfd> sockets;
    for (const auto &source : m_sources)
        sockets.push_back({source->Channel().Descriptor(), POLLIN, 0});
    // Read before the look: a datagram queued while poll returns is not settled. A socket that
    // holds an error report (POLLERR) is not empty either: the report is recorded when it is read.
    const timespec before = Now();
    if (::poll(sockets.data(), sockets.size(), 0) >= 0) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (sockets[i].revents == 0)
                m_merge->FoundEmpty(static_cast<int>(i), before);
        }
    }
    return m_merge->Settled();
}
