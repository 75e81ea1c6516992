// A UDP channel: one IPv4 socket bound to 0.0.0.0:LocalPort for the whole run, whose datagrams
// arrive as events on the GUI thread, in order of arrival.
//
// The channel takes what is waiting in batches, one system call for up to 64 datagrams, and hands
// them to OnDataReceived one by one. The answers that handlers give with SendAnswer while more of
// the batch waits are queued and leave together, in their order, in one system call, as soon as
// the batch's last datagram is answered or handled, or earlier when SendQueuedAnswers is called
// (the window does before any box opens and before it handles the operator's input).
//
// The channel moves bytes; it never parses them. Events are plain callbacks with the component's
// arguments, so a handler may change them (handled, the buffer, the length) the way the window's
// handlers expect. Handlers may open modal boxes: the event loop then keeps running, and a
// datagram that arrives meanwhile fires OnDataReceived inside the outer handler.
#pragma once

#include "Exception.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

// One datagram as it passed a channel's socket, whole, for an observer such as the recorder.
// Addresses and ports in host byte order.
struct WireDatagram
{
    enum Direction { Received, Sent };
    Direction direction = Received;
    // Received: the address the datagram was sent to (0 when the system did not say). Sent: 0,
    // for the system picks the source address by its routes.
    std::uint32_t localAddress = 0;
    // The channel's port on the wire: BoundPort() at the time.
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddress = 0;
    std::uint16_t remotePort = 0;
    const std::uint8_t *bytes = nullptr;
    std::size_t size = 0;
    // When it passed, as CLOCK_REALTIME; zero when the observer is to take the time itself. A
    // channel reads the clock once for a batch: the datagrams of one passed together.
    timespec time {};
};

class TNMUDP : public QObject
{
    Q_OBJECT

public:
    // At most this many datagrams are taken per activation, so that a flood on one channel cannot
    // keep the operator's input and the other channel waiting; the rest wait for the next one.
    static constexpr int MaxDatagramsPerActivation = 64;
    static constexpr int ReceiveBufferSize = 2048;
    // Datagrams are read whole up to the largest that IPv4 carries, so that an observer sees each
    // one byte for byte; OnDataReceived still counts one above ReceiveBufferSize as failed.
    static constexpr int LargestDatagram = 65535;

    // Creates the socket and binds it; a localPort of 0 takes a port of the system's choosing.
    // Throws UDPSockError "Unknown Error No. N" when the socket cannot be created. A port that
    // cannot be bound is not an exception: the channel starts all the same and BindError() says
    // why.
    TNMUDP(int localPort, int remotePort, const std::string &remoteHost, QObject *parent = nullptr);
    ~TNMUDP() override;

    std::string RemoteHost; // dotted IPv4 address or host name, ASCII
    std::int32_t RemotePort; // a send uses its low 16 bits
    const int LocalPort; // as given: 0 when the system chose; BoundPort() tells which
    int ReportLevel = 1;

    // Empty when the socket is bound; otherwise the system's reason why LocalPort could not be, as
    // SystemReason gives it (UTF-8).
    const std::string &BindError() const { return m_bindError; }

    // The port that the channel's socket holds: LocalPort once bound, or for a LocalPort of 0 the
    // port the system chose for it; for a channel that could not bind LocalPort, the port that
    // the system gave it at its first send, and 0 until then.
    int BoundPort() const { return m_boundPort; }

    // The first IPv4 address of a host name, in network byte order, or nothing when the name has
    // none. It runs on a worker thread of its own, so it touches neither a channel nor a window.
    using Resolver = std::function<std::optional<std::uint32_t>(const std::string &name)>;

    // The system's resolver, asked for the IPv4 addresses of the name exactly as given.
    static std::optional<std::uint32_t> SystemResolver(const std::string &name);

    // How SendDatagram turns a host name into an address; tests put a resolver of their own here.
    Resolver Resolve = SystemResolver;

    // Once per datagram; FromIP is "%d.%d.%d.%d", or "0.0.0.0" after a failed receive. A handler
    // must call ReadDatagram before it lets the event loop run: the next datagram replaces it.
    std::function<void(TNMUDP *Sender, int NumberBytes, const std::string &FromIP)> OnDataReceived;
    std::function<void(bool &handled)> OnInvalidHost;
    std::function<void(bool &handled, std::vector<std::uint8_t> &Buff, int &length)>
        OnBufferInvalid;
    std::function<void(TNMUDP *Sender)> OnDataSend;

    // Told true when a send starts waiting for a host-name lookup and false when that wait ends,
    // whatever its outcome; the window takes no input in between. The event loop runs during the
    // wait, so datagrams keep arriving.
    std::function<void(bool waiting)> OnLookupWait;

    // OnDataReceived is called from the event loop, which cannot carry exceptions. The window's
    // handlers catch their own; anything that still escapes one is passed here (and dropped when
    // this is empty), and the channel goes on receiving.
    std::function<void(const std::exception &error)> OnHandlerException;

    // Sends the first length bytes of buffer[0..bound] to RemoteHost:RemotePort. Throws Exception
    // "Invalid buffer" for an empty datagram, UDPSockError "Host Lookup Canceled",
    // "Null Remote Address", or the system's reason (SystemReason) when the system refuses the
    // datagram. A send buffer that is only momentarily full is waited for, briefly, before that
    // counts as refusal.
    void SendDatagram(const std::uint8_t *buffer, int bound, int length);

    // Sends an answer to the datagram that OnDataReceived is handling: the same steps, checks and
    // exceptions as SendDatagram, but the datagram itself may be queued while later datagrams of
    // the same batch wait to be handled; it leaves, with the other queued answers and in the
    // order given, at the latest when the batch's last datagram has been handled. Answers that
    // the system refuses are told through OnAnswerRefused once their datagram's handler has
    // returned. Called outside OnDataReceived it is SendDatagram. Every SendDatagram sends the
    // queued answers first, so the wire sees the channel's datagrams in the order they were
    // given.
    void SendAnswer(const std::uint8_t *buffer, int bound, int length);

    // Sends every queued answer now, in one system call where the system takes them all. Throws
    // nothing and does not run the event loop; an answer the system refuses is kept to be told.
    void SendQueuedAnswers();

    // Tells, through OnAnswerRefused, every refused answer whose datagram's handler has returned,
    // in the order the answers were given; several refusals told at once with the same reason
    // are told once. The channel does this itself after each handler; a window calls it before it
    // handles the operator's input, after SendQueuedAnswers.
    void TellRefusedAnswers();

    // Told the system's reason (UDPSockError) for each refused answer; empty: OnHandlerException.
    // It may open a box: the event loop runs inside it as inside any handler.
    std::function<void(const std::exception &error)> OnAnswerRefused;

    // Copies the datagram of the last receive into buffer[0..bound] and gives its byte count (-1
    // after a failed receive or a datagram longer than ReceiveBufferSize, when nothing is
    // copied). At most bound + 1 bytes are copied, none for a negative bound; the count stays
    // the datagram's own, so a caller can tell that it did not fit.
    void ReadDatagram(std::uint8_t *buffer, int bound, int &length) const;

    // Called once for every datagram taken from the socket, before OnDataReceived, and for every
    // datagram the system accepted for sending, before OnDataSend, in that order. It must neither
    // throw nor run the event loop. While one is set, the system is asked for the address each
    // received datagram was sent to. An empty function removes it.
    using WireObserver = std::function<void(const WireDatagram &datagram)>;
    void SetWireObserver(WireObserver observer);

    // The sender's UDP port of the last receive; 0 when the system's receive itself failed. The
    // event does not carry it: read it right after ReadDatagram, before the next datagram.
    int FromPort() const { return m_fromPort; }

    // The batch of the last receive: the channel counts the batches it takes, and datagrams of
    // one batch were all waiting in the socket before any of them was handed over. Read it with
    // FromPort.
    std::uint64_t Batch() const { return m_batch; }

private:
    // One datagram on its way out: the copy SendDatagram takes, its size and its destination.
    struct Outgoing
    {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
        std::uint32_t address = 0; // network byte order
        std::uint16_t port = 0; // host byte order
        std::uint64_t datagram = 0; // the received datagram it answers
    };
    // An answer the system refused, until it is told.
    struct Refusal
    {
        std::uint64_t datagram = 0;
        std::string reason;
    };

    // Room for each datagram of a batch, whole; a little more than that apart, so that the
    // batch's first bytes do not all fall into the same cache sets.
    static constexpr std::size_t SlotStride = LargestDatagram + 1 + 64;

    void drainSocket();
    std::uint8_t *slot(int index) const;
    int takeBatch(int most);
    void deliver();
    void deliverFailure();
    void hand(const std::string &fromIP);
    void reportHandlerException(const std::exception &error);
    void noteBoundPort();
    bool resolve(const std::string &host, std::uint32_t &address);
    void prepare(const std::uint8_t *buffer, int bound, int length, Outgoing &out);
    void transmitAll(std::vector<Outgoing> &batch, std::vector<int> &refused);
    bool waitForRoom(int error, std::chrono::steady_clock::time_point deadline) const;
    // at: when the system took it; zero for the observer to read the clock.
    void sent(const Outgoing &out, const timespec &at);
    bool handling(std::uint64_t datagram) const;

    int m_fd = -1;
    std::string m_bindError;
    // The dotted address resolve took last, and what it stands for (network byte order).
    std::string m_lastDotted;
    std::uint32_t m_lastDottedAddress = 0;
    QSocketNotifier *m_notifier = nullptr;
    // The batch: room for each datagram whole, the datagrams taken and the next to hand over.
    std::unique_ptr<std::uint8_t[]> m_slots;
    std::vector<std::size_t> m_sizes = std::vector<std::size_t>(MaxDatagramsPerActivation);
    // Senders: addresses in network byte order, ports in host byte order.
    std::vector<std::uint32_t> m_fromAddresses
        = std::vector<std::uint32_t>(MaxDatagramsPerActivation);
    std::vector<std::uint16_t> m_fromPorts = std::vector<std::uint16_t>(MaxDatagramsPerActivation);
    int m_taken = 0;
    int m_next = 0;
    std::uint64_t m_batches = 0; // taken so far
    std::uint64_t m_batch = 0; // of the last receive
    // Datagrams of the batch left by a handler that ran the event loop are handed over from there.
    QTimer m_resume;
    // The datagram of the last OnDataReceived.
    const std::uint8_t *m_current = nullptr;
    int m_count = 0;
    WireObserver m_observer;
    int m_fromPort = 0;
    int m_boundPort = 0;
    // Every datagram handed over gets the next number; those whose handler runs, innermost last.
    std::uint64_t m_delivered = 0;
    std::vector<std::uint64_t> m_handling;
    std::vector<Outgoing> m_answers; // queued, in the order given
    std::vector<std::vector<std::uint8_t>> m_spareBytes; // sent answers' buffers, for reuse
    std::vector<Refusal> m_refusals;
};
