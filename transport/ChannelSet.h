// The program's channels as the window meets them: every datagram that arrives on any of them,
// one value each, in the order the system received them, and the answers to them on their way
// out.
//
// The set takes what waits in its channels' sockets a batch at a time (one system call for up to
// 64 datagrams a socket) and merges the batches by the system's time of arrival (ArrivalMerge),
// so that the lines, answers, notices and terminal fields of two terminals follow each other as
// their datagrams came. Each datagram goes to DataReceived as one ReceivedDatagram that holds its
// own copy of the bytes, its sender and whether the sender is one of the program's own channels.
// At most 64 are handed over in one wake-up, so that a flood cannot keep the operator waiting.
//
// Answers given while more datagrams wait are queued and leave together (AnswerQueue), in their
// order, as soon as no taken datagram waits, and in any case before the set lets the event loop
// run, before any box opens and before the operator's input is handled: the window's dialogs and
// input each call Settle, which sends them. A handler may open a modal box: the event loop then
// runs inside it, and the datagrams that arrive meanwhile are handed over from there.
#pragma once

#include "AnswerQueue.h"
#include "AnswerRoute.h"
#include "ArrivalMerge.h"
#include "TNMUDP.h"
#include "UdpBatch.h"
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

// One datagram as its handler gets it.
struct ReceivedDatagram
{
    TNMUDP *channel = nullptr; // that received it
    // Its size; -1 after a failed receive or for a datagram above TNMUDP::ReceiveBufferSize.
    int count = -1;
    std::string fromIP; // "%d.%d.%d.%d"; "0.0.0.0" after a failed receive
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

class ChannelSet : public QObject, public AnswerRoute
{
    Q_OBJECT

public:
    static constexpr int MaxDatagramsPerActivation = UdpBatch::Most;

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
    void Settle();
    // Tells, through AnswerRefused, every refused answer whose datagram's handler has returned, in
    // the order the answers were given; several refusals told at once with the same reason are
    // told once. The set does this itself after each handler.
    void TellRefusedAnswers();

    // Called for every datagram taken from a socket, before any is handed over, for every
    // datagram the system accepted for sending, before DataSend, and for every ICMP error the
    // system reports for a datagram sent (only while one is set: the reports are asked for only
    // then). It must neither throw nor run the event loop. An empty function removes it.
    using WireObserver = std::function<void(const WireDatagram &datagram)>;
    void SetWireObserver(WireObserver observer);

    // Every datagram that the set's sockets hold, or that reaches them from now on, was received
    // after this time, but for one that the system had received and not yet queued to its socket
    // (ArrivalMerge::Settled): the time up to which the record of the wire is complete once such
    // stragglers are allowed for. Looks whether the sockets hold anything (one system call), so
    // that a quiet wire is complete up to now.
    timespec SettledUntil();

    // A datagram is being handled (its handler runs, perhaps in a nested event loop).
    bool Handling() const override { return !m_handling.empty(); }

Q_SIGNALS:
    void DataReceived(const ReceivedDatagram &datagram);
    // The system's reason (SystemReason) for refusing an answer. It may open a box.
    void AnswerRefused(const std::string &reason);
    // What a DataReceived handler let escape; the set goes on receiving.
    void HandlerFailed(const std::string &what);

private:
    class Source;
    class Poll;

    // Watches the sockets: one poll of the event loop says of every socket whether it holds
    // anything, where the event loop lets the set see that (Poll); else a notifier a socket.
    void watch(std::size_t source);
    void activated(std::size_t channel);
    // What the event loop's poll found in each source's socket: Ready, with Readable when a
    // datagram waits (not only an error report). Read before anything is handled.
    enum : std::uint8_t { Ready = 1, Readable = 2 };
    void polled(const std::vector<std::uint8_t> &found);
    void drain();
    void deliver(std::size_t source, int index);
    void deliverFailure(std::size_t source);
    void hand(ReceivedDatagram &datagram, std::uint32_t from, std::uint32_t answerFrom);
    Outgoing FreshAnswer() override;
    void QueueAnswer(Outgoing answer) override;
    bool handling(std::uint64_t datagram) const;

    std::vector<TNMUDP *> m_channels;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<QSocketNotifier *> m_notifiers;
    std::unique_ptr<Poll> m_poll; // none: the event loop is not GLib's
    std::unique_ptr<ArrivalMerge> m_merge;
    // Datagrams taken and left by a handler that ran the event loop are handed over from there.
    QTimer m_resume;
    WireObserver m_observer;
    AnswerQueue m_answers;
    // An answer the system refused, until it is told.
    struct Refusal
    {
        std::uint64_t datagram = 0;
        std::string reason;
    };
    std::vector<Refusal> m_refusals;
    // Every datagram handed over gets the next number; those whose handler runs, innermost last.
    std::uint64_t m_delivered = 0;
    // The datagrams being handled, innermost last: each one's number, its sender and the local
    // address an answer to it leaves from (host byte order).
    struct Handled
    {
        std::uint64_t datagram = 0;
        std::uint32_t from = 0;
        std::uint32_t answerFrom = 0;
    };
    std::vector<Handled> m_handling;
};
