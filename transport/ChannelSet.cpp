#include "ChannelSet.h"

#include "OwnSender.h"
#include "SystemReason.h"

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
    , m_exchange(*this, *this)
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
    auto *channel = new TNMUDP(localPort, remotePort, remoteHost, this, this);
    m_channels.push_back(channel);
    if (!channel->BindError().empty())
        return channel; // nothing addressed to LocalPort can reach it
    m_receiving.push_back(channel);
    m_exchange.Add(channel->Descriptor(), static_cast<std::uint16_t>(channel->BoundPort()));
    return channel;
}

void ChannelSet::Watch(std::size_t socket, int fd)
{
    if (m_poll) {
        m_poll->Add(fd);
        return;
    }
    // A notifier rather than QUdpSocket: QUdpSocket does not announce new datagrams while a slot
    // of its readyRead runs a nested event loop, but a handler's modal box must still see them.
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, socket] { activated(socket); });
    m_notifiers.push_back(notifier);
}

void ChannelSet::Resume()
{
    if (!m_resume.isActive())
        m_resume.start();
}

void ChannelSet::activated(std::size_t socket)
{
    m_exchange.Woken(socket);
    drain();
}

void ChannelSet::polled(const std::vector<std::uint8_t> &found)
{
    const bool datagram = std::any_of(found.begin(), found.end(),
                                      [](std::uint8_t f) { return (f & Readable) != 0; });
    for (std::size_t i = 0; i < found.size(); ++i) {
        if ((found[i] & Ready) != 0)
            m_exchange.Woken(i, (found[i] & Readable) != 0);
        else if (datagram)
            // Looked at by the same poll that found a datagram in another: empty then.
            m_exchange.Quiet(i);
    }
    drain();
}

void ChannelSet::drain()
{
    // Level-triggered: whatever stays queued in the sockets is taken in a later wake-up, which
    // may also come from a nested event loop inside a handler below. What stays taken is handed
    // over by m_resume (Resume), since the sockets may have nothing more to announce.
    m_exchange.Hand();
    if (!m_exchange.Holding())
        m_resume.stop();
}

bool ChannelSet::Arrived(const Exchange::Datagram &taken)
{
    TNMUDP *const channel = m_receiving[taken.socket];
    ReceivedDatagram datagram;
    datagram.channel = channel;
    if (taken.failure == 0) {
        datagram.count = taken.size > static_cast<std::size_t>(TNMUDP::ReceiveBufferSize)
                             ? -1
                             : static_cast<int>(taken.size);
        if (datagram.count > 0)
            std::memcpy(datagram.bytes.data(), taken.bytes,
                        static_cast<std::size_t>(datagram.count));
        datagram.from = taken.from;
        datagram.fromPort = taken.fromPort;
        datagram.time = taken.time;
        const int ports[2]
            = {m_channels[0]->BoundPort(), m_channels.size() > 1 ? m_channels[1]->BoundPort() : 0};
        datagram.fromSelf = IsOwnSender(taken.fromPort, taken.from, taken.to, {ports[0], ports[1]});
    }
    try {
        // A copy: the handler may replace itself.
        if (const auto receiver = DataReceived)
            receiver(datagram);
    } catch (const std::exception &error) {
        Q_EMIT HandlerFailed(error.what());
    } catch (...) {
        Q_EMIT HandlerFailed("Unknown exception");
    }
    return true;
}

void ChannelSet::Answer(const TNMUDP &channel, const std::uint8_t *bytes, std::size_t size,
                        std::uint32_t address, std::uint16_t port)
{
    const auto socket = static_cast<std::size_t>(
        std::find(m_receiving.begin(), m_receiving.end(), &channel) - m_receiving.begin());
    m_exchange.Answer(socket, bytes, size, address, port);
}

void ChannelSet::AnswerSent(std::size_t socket)
{
    TNMUDP *const channel = m_receiving[socket];
    Q_EMIT channel->DataSend(channel);
}

void ChannelSet::SendQueuedAnswers()
{
    m_exchange.SendAnswers();
}

void ChannelSet::SendAnswersFirst()
{
    m_exchange.SendAnswers();
    // Told from the event loop: a box must not open in the middle of what called this.
    if (m_exchange.RefusalsWaiting())
        QTimer::singleShot(0, this, &ChannelSet::TellRefusedAnswers);
}

void ChannelSet::TellRefusedAnswers()
{
    m_exchange.TellRefusals();
}

void ChannelSet::Refused(const std::vector<Exchange::Refusal> &refusals)
{
    // Each reason once, in the order of its first refusal.
    std::vector<std::string> reasons;
    for (const Exchange::Refusal &refusal : refusals) {
        std::string reason = SystemReason(refusal.error);
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
            reasons.push_back(std::move(reason));
    }
    for (const std::string &reason : reasons) {
        try {
            Q_EMIT AnswerRefused(reason);
        } catch (...) {
            // Nothing may leave through the event loop, which cannot carry exceptions.
        }
    }
}

void ChannelSet::SetWireObserver(WireObserver observer)
{
    m_exchange.Observe(std::move(observer));
    reportUnbound();
}

void ChannelSet::Record(Recorder &recorder)
{
    m_exchange.Record(recorder);
    reportUnbound();
}

void ChannelSet::reportUnbound()
{
    const bool on = static_cast<bool>(m_exchange.Observing());
    for (TNMUDP *channel : m_channels) {
        if (!channel->BindError().empty()) {
            ReportErrors(channel->Descriptor(), on);
            if (!on) {
                // One that came just before is dropped with the queue; its pending error too.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(channel->Descriptor(), SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
    }
}
