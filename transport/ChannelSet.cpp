#include "ChannelSet.h"

#include "Endpoint.h"
#include "OwnSender.h"
#include "SystemReason.h"
#include "WirePacket.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#if ULMIDO_GLIB_POLL
#include <glib.h>
#endif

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
            m_set.m_observer(
                m_batch[i].Received(static_cast<std::uint16_t>(m_channel.BoundPort())));
        }
    }

    ChannelSet &m_set;
    TNMUDP &m_channel;
    UdpBatch m_batch;
    bool m_woken = false;
};

// The sockets watched by the event loop's own poll, where that is GLib's (Qt's event dispatcher
// on Linux, unless QT_NO_GLIB is set): its result for every socket at once tells the set which
// sockets hold nothing, so that a wake-up by one socket does not read the other to find it empty.
// A QSocketNotifier a socket cannot tell that: a wake-up comes for one socket at a time.
class ChannelSet::Poll
{
public:
#if ULMIDO_GLIB_POLL
    static std::unique_ptr<Poll> Make(ChannelSet &set)
    {
        // Qt's GLib dispatcher iterates the default main context in the application's thread.
        const QCoreApplication *application = QCoreApplication::instance();
        const QAbstractEventDispatcher *dispatcher
            = QAbstractEventDispatcher::instance(set.thread());
        if (application == nullptr || set.thread() != application->thread() || dispatcher == nullptr
            || !dispatcher->inherits("QEventDispatcherGlib"))
            return nullptr;
        return std::unique_ptr<Poll>(new Poll(set));
    }

    ~Poll()
    {
        g_source_destroy(&m_source->base);
        g_source_unref(&m_source->base);
    }
    Poll(const Poll &) = delete;
    Poll &operator=(const Poll &) = delete;

    void Add(int fd)
    {
        m_tags.push_back(
            g_source_add_unix_fd(&m_source->base, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR)));
        m_found.push_back(0);
    }

private:
    struct Source
    {
        GSource base;
        Poll *poll;
    };

    explicit Poll(ChannelSet &set)
        : m_set(set)
        , m_source(reinterpret_cast<Source *>(g_source_new(&Functions, sizeof(Source))))
    {
        m_source->poll = this;
        // A handler's modal box runs the event loop inside the dispatch: the sockets are watched
        // there too.
        g_source_set_can_recurse(&m_source->base, TRUE);
        g_source_attach(&m_source->base, nullptr);
    }

    static gboolean prepare(GSource *, gint *timeout)
    {
        *timeout = -1;
        return FALSE;
    }

    static gboolean check(GSource *source)
    {
        const Poll &poll = *reinterpret_cast<Source *>(source)->poll;
        for (gpointer tag : poll.m_tags) {
            if (g_source_query_unix_fd(source, tag) != 0)
                return TRUE;
        }
        return FALSE;
    }

    static gboolean dispatch(GSource *source, GSourceFunc, gpointer)
    {
        Poll &poll = *reinterpret_cast<Source *>(source)->poll;
        for (std::size_t i = 0; i < poll.m_tags.size(); ++i) {
            const GIOCondition found = g_source_query_unix_fd(source, poll.m_tags[i]);
            poll.m_found[i] = static_cast<std::uint8_t>((found != 0 ? Ready : 0)
                                                        | ((found & G_IO_IN) != 0 ? Readable : 0));
        }
        // Nothing may leave through GLib's C frames; the handlers' own failures are caught in
        // hand(), so only a failure to allocate could come this far.
        try {
            poll.m_set.polled(poll.m_found);
        } catch (...) { }
        return G_SOURCE_CONTINUE;
    }

    static GSourceFuncs Functions;

    ChannelSet &m_set;
    Source *m_source;
    std::vector<gpointer> m_tags; // a socket each, in the order of the set's sources
    std::vector<std::uint8_t> m_found;
#else
    static std::unique_ptr<Poll> Make(ChannelSet &)
    {
        return nullptr;
    }
    void Add(int) { }
#endif
};

#if ULMIDO_GLIB_POLL
GSourceFuncs ChannelSet::Poll::Functions
    = {&Poll::prepare, &Poll::check, &Poll::dispatch, nullptr, nullptr, nullptr};
#endif

ChannelSet::ChannelSet(QObject *parent)
    : QObject(parent)
    , m_poll(Poll::Make(*this))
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
    m_poll.reset();
}

TNMUDP *ChannelSet::Open(int localPort, int remotePort, const std::string &remoteHost)
{
    auto *channel = new TNMUDP(localPort, remotePort, remoteHost, this);
    channel->m_route = this;
    m_channels.push_back(channel);
    if (!channel->BindError().empty())
        return channel; // nothing addressed to LocalPort can reach it

    UdpBatch::Prepare(channel->Descriptor());
    m_sources.push_back(std::make_unique<Source>(*this, *channel));
    std::vector<ArrivalSource *> sources;
    for (const auto &source : m_sources)
        sources.push_back(source.get());
    m_merge = std::make_unique<ArrivalMerge>(sources, MaxDatagramsPerActivation, WireTimeNow);

    watch(m_sources.size() - 1);
    return channel;
}

void ChannelSet::watch(std::size_t source)
{
    const int fd = m_sources[source]->Channel().Descriptor();
    if (m_poll) {
        m_poll->Add(fd);
        return;
    }
    // A notifier rather than QUdpSocket: QUdpSocket does not announce new datagrams while a slot
    // of its readyRead runs a nested event loop, but a handler's modal box must still see them.
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, source] { activated(source); });
    m_notifiers.push_back(notifier);
}

void ChannelSet::activated(std::size_t source)
{
    m_sources[source]->Woken();
    m_merge->Wake(static_cast<int>(source));
    drain();
}

void ChannelSet::polled(const std::vector<std::uint8_t> &found)
{
    const bool datagram = std::any_of(found.begin(), found.end(),
                                      [](std::uint8_t f) { return (f & Readable) != 0; });
    for (std::size_t i = 0; i < found.size(); ++i) {
        const int source = static_cast<int>(i);
        if ((found[i] & Ready) != 0) {
            m_sources[i]->Woken();
            m_merge->Wake(source, (found[i] & Readable) != 0);
        } else if (datagram) {
            // Looked at by the same poll that found a datagram in another: empty then.
            m_merge->Quiet(source);
        }
    }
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
    hand(datagram, taken.from, taken.answerFrom);
}

void ChannelSet::deliverFailure(std::size_t source)
{
    ReceivedDatagram datagram;
    datagram.channel = &m_sources[source]->Channel();
    datagram.count = -1;
    datagram.fromIP = net::DottedAddress(0);
    hand(datagram, 0, 0);
}

void ChannelSet::hand(ReceivedDatagram &datagram, std::uint32_t from, std::uint32_t answerFrom)
{
    m_handling.push_back({++m_delivered, from, answerFrom});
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

Outgoing ChannelSet::FreshAnswer()
{
    return m_answers.Fresh();
}

void ChannelSet::QueueAnswer(Outgoing answer)
{
    const Handled &handled = m_handling.back();
    answer.datagram = handled.datagram;
    // An answer to the sender leaves from where the sender's datagram came to.
    if (ntohl(answer.address) == handled.from)
        answer.source = htonl(handled.answerFrom);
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
    return std::any_of(m_handling.begin(), m_handling.end(),
                       [datagram](const Handled &handled) { return handled.datagram == datagram; });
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
        return WireTimeNow();
    std::vector<pollfd> sockets;
    for (const auto &source : m_sources)
        sockets.push_back({source->Channel().Descriptor(), POLLIN, 0});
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
