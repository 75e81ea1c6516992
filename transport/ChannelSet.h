// The program's channels as the window meets them: every datagram that arrives on any of them,
// one value each, in the order the system received them, and the answers to them on their way
// out.
//
// A thin layer over the exchange (Exchange), which takes the sockets' datagrams a batch at a
// time, merges them by arrival, queues the answers and observes the wire for the recorder, as it
// does for ulmido-cli. The set waits for the sockets on Qt's event loop: one GLib source that sees
// every socket's state from one poll, where the event loop is GLib's, else a notifier a socket.
// Each datagram goes to DataReceived (a plain call, no signal) as one ReceivedDatagram that holds
// its own copy of the bytes, its sender as a number and whether the sender is one of the program's
// own channels. At most 64 are handed over in one wake-up, so that a flood cannot keep the operator
// waiting.
//
// Answers given while more datagrams wait are queued and leave together, in their order, as soon
// as no taken datagram waits, and in any case before the set lets the event loop run, before any
// box opens and before the operator's input is handled: the window's dialogs and input each call
// SendAnswersFirst. A handler may open a modal box: the event loop then runs inside it, and the
// datagrams that arrive meanwhile are handed over from there.
#pragma once

#include "AnswerRoute.h"
#include "Exchange.h"
#include "TNMUDP.h"
#include "WireDatagram.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class Recorder;

// One datagram as its handler gets it.
struct ReceivedDatagram
{
    TNMUDP *channel = nullptr; // that received it
    // Its size; -1 after a failed receive or for a datagram above TNMUDP::ReceiveBufferSize.
    int count = -1;
    std::uint32_t from = 0; // the sender's address, host byte order; 0 after a failed receive
    int fromPort = 0; // 0 after a failed receive
    // Sent by one of the set's channels (from a channel's port, by this host).
    bool fromSelf = false;
    timespec time {}; // when the system received it
    // Its bytes, count of them (none when count is negative).
    std::array<std::uint8_t, TNMUDP::ReceiveBufferSize> bytes;

    // Copies the datagram into buffer[0..bound] and gives its count: at most bound + 1 bytes, none
    // for a negative bound or count; the count stays the datagram's own, so a caller can tell
    // that it did not fit.
    void Read(std::uint8_t *buffer, int bound, int &length) const;
};

class ChannelSet : public QObject,
                   public AnswerRoute,
                   private Exchange::User,
                   private Exchange::Waiting
{
    Q_OBJECT

public:
    static constexpr int MaxDatagramsPerActivation = Exchange::Most;

    explicit ChannelSet(QObject *parent = nullptr);
    // Sends what is queued; no one is told any more.
    ~ChannelSet() override;

    // A new channel of the set, owned by it (TNMUDP's constructor says what it throws).
    TNMUDP *Open(int localPort, int remotePort, const std::string &remoteHost);

    // Sends every queued answer now, in one system call a socket where the system takes them all.
    // Throws nothing and does not run the event loop; an answer the system refuses is kept to be
    // told.
    void SendQueuedAnswers() override;
    // Sends the queued answers, and has the refusals of answers whose datagrams are handled told
    // from the event loop. What every box and every operator action passes first.
    void SendAnswersFirst();
    // Tells, through AnswerRefused, every refused answer whose datagram's handler has returned, in
    // the order the answers were given; several refusals told at once with the same reason are
    // told once. The set does this itself after each handler.
    void TellRefusedAnswers();

    // Called for every datagram taken from a socket, before any is handed over, for every
    // datagram the system accepted for sending, before DataSend, and for every ICMP error the
    // system reports for a datagram sent (only while one is set: the reports are asked for only
    // then). It must neither throw nor run the event loop. An empty function removes it.
    using WireObserver = Exchange::Observer;
    void SetWireObserver(WireObserver observer);
    // The same for recorder (Exchange::Record), which is told up to when its record is settled.
    void Record(Recorder &recorder);

    // Every datagram that the set's sockets hold, or that reaches them from now on, was received
    // after this time (Exchange::Settled).
    timespec SettledUntil() { return m_exchange.Settled(); }

    // A datagram is being handled (its handler runs, perhaps in a nested event loop).
    bool Handling() const override { return m_exchange.Handling(); }

    // Called for every datagram, in the order of arrival; it may be replaced at any time, also
    // while it runs.
    std::function<void(const ReceivedDatagram &datagram)> DataReceived;

Q_SIGNALS:
    // The system's reason (SystemReason) for refusing an answer. It may open a box.
    void AnswerRefused(const std::string &reason);
    // What a DataReceived handler let escape; the set goes on receiving. The window's handlers
    // let nothing escape (each runs guarded, into the exception box): this is for a handler that
    // is not guarded, so that its failure is not lost in the event loop.
    void HandlerFailed(const std::string &what);

private:
    class Poll;

    // Exchange::Waiting: the sockets are watched by one poll of the event loop where the event
    // loop lets the set see every socket's state from it (Poll); else by a notifier a socket.
    void Watch(std::size_t socket, int fd) override;
    void Resume() override;
    // Exchange::User.
    bool Arrived(const Exchange::Datagram &datagram) override;
    void Refused(const std::vector<Exchange::Refusal> &refusals) override;
    void AnswerSent(std::size_t socket) override;
    // AnswerRoute.
    void Answer(const TNMUDP &channel, const std::uint8_t *bytes, std::size_t size,
                std::uint32_t address, std::uint16_t port) override;
    const WireObserver &Observer() const override { return m_exchange.Observing(); }
    // The channels that only send ask for the system's reports as the exchange does.
    void reportUnbound();

    void activated(std::size_t socket);
    // What the event loop's poll found in each socket: Ready, with Readable when a datagram waits
    // (not only an error report). Read before anything is handled.
    enum : std::uint8_t { Ready = 1, Readable = 2 };
    void polled(const std::vector<std::uint8_t> &found);
    void drain();

    std::vector<TNMUDP *> m_channels;
    // The channel of each of the exchange's sockets.
    std::vector<TNMUDP *> m_receiving;
    std::vector<QSocketNotifier *> m_notifiers;
    std::unique_ptr<Poll> m_poll; // none: the event loop is not GLib's
    // Datagrams taken and left by a handler that ran the event loop are handed over from there.
    QTimer m_resume;
    Exchange m_exchange;
};
