/*
 * Exercises TNMUDP channels opened through a ChannelSet against LoopbackPeer sockets on the
 * loopback, covering: what a send puts on the wire and which errors it raises; how a host is taken
 * as a dotted address or looked up by name while the event loop runs; what each received
 * datagram's handler is given and in which order, including inside nested event loops; and what
 * the set's wire observer sees. OpenChannel keeps a channel together with the set that owns it,
 * attemptSend turns the two exception types into an Outcome, and handlers record into plain
 * vectors. The QTRY macros keep the event loop running so the set can read its sockets. ArrivalMs
 * bounds the wait for what must arrive, and SilenceMs is how long to wait for what must not.
 */
#include "ArrivalStamps.h"
#include "ChannelSet.h"
#include "Endpoint.h"
#include "LoopbackPeer.h"
#include "Protocol.h"
#include "SystemReason.h"
#include "TNMUDP.h"
#include "TestResolver.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bound of every datagram buffer of the program.
constexpr int Bound = DatagramBufferBound;

// How long a datagram that should arrive may take, and how long one that must not arrive is
// waited for.
constexpr int ArrivalMs = 5000;
// A datagram that must not arrive can only be shown absent by waiting. Each such check costs this
// long, and nothing arriving within it counts as nothing at all.
constexpr int SilenceMs = 300;

// Byte i is seed + 7i, taken modulo 256; seed 1 gives 1, 8, 15 and so on. Different seeds tell
// apart datagrams of the same size.
Bytes pattern(std::size_t size, std::uint8_t seed = 1)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

Bytes textBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A channel of a set of its own, which owns it; empty when it could not be bound.
class OpenChannel
{
public:
    OpenChannel() = default;
    // set is declared before m_channel, so the set already exists when the initialiser of
    // m_channel calls Open on it.
    OpenChannel(int localPort, int remotePort, const std::string &remoteHost)
        : set(std::make_unique<ChannelSet>())
        , m_channel(set->Open(localPort, remotePort, remoteHost))
    { }

    std::unique_ptr<ChannelSet> set;

    TNMUDP *get() const { return m_channel; }
    TNMUDP *operator->() const { return m_channel; }
    TNMUDP &operator*() const { return *m_channel; }
    // Only a default-constructed OpenChannel is false; the helpers below return one when binding
    // fails.
    explicit operator bool() const { return m_channel != nullptr; }

    // The handler of every datagram that arrives, in place of any earlier one.
    void onReceived(std::function<void(const ReceivedDatagram &)> handler) const
    {
        // DataReceived is a single handler for the whole set, but each set here holds just the one
        // channel.
        set->DataReceived = std::move(handler);
    }

private:
    TNMUDP *m_channel = nullptr;
};

// A channel on a port of the system's choosing; empty when it could not bind one.
OpenChannel openChannel(int remotePort = 9, const std::string &remoteHost = "127.0.0.1")
{
    OpenChannel channel(0, remotePort, remoteHost);
    // When binding failed, the set and its channel are dropped and an empty OpenChannel is
    // returned, so QVERIFY(channel) fails the test.
    return channel->BindError().empty() ? std::move(channel) : OpenChannel();
}

// A channel on a port given to it. The ports just below the range that the system hands out for
// port 0 are tried, so that no test's channel on port 0 can be given the port meanwhile; one that
// another program holds is passed over. Empty when none of them could be bound.
OpenChannel openChannelOnAGivenPort(int remotePort)
{
    // If the range file cannot be read, the lower end defaults to 32768. Only the first number,
    // the lower end of the range, is read.
    int lowestChosen = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> lowestChosen;
    // Up to 200 ports are tried, going down from just below that lower end; with 32768 that is
    // 32767 down to 32568. Ports at or below GprsPort are never tried, and EthernetPort is
    // skipped.
    for (int port = lowestChosen - 1; port >= lowestChosen - 200 && port > GprsPort; --port) {
        if (port == EthernetPort)
            continue;
        OpenChannel channel(port, remotePort, "127.0.0.1");
        if (channel->BindError().empty())
            return channel;
    }
    return OpenChannel();
}

// thrown is false when SendDatagram returned normally. sockError tells a UDPSockError apart from
// any other Exception, and message holds what() of the one caught.
struct Outcome
{
    bool thrown = false;
    bool sockError = false;
    std::string message;
};

// The buffer is taken by value and grown to Bound + 1 bytes, so every send passes the same bound,
// Bound, with an area that really holds it, whatever the caller supplied. Exceptions of any other
// type are not caught and escape the test.
Outcome attemptSend(TNMUDP &channel, Bytes buffer, int length)
{
    Outcome outcome;
    buffer.resize(Bound + 1);
    try {
        channel.SendDatagram(buffer.data(), Bound, length);
    } catch (const UDPSockError &error) {
        outcome = {true, true, error.what()};
    } catch (const Exception &error) {
        outcome = {true, false, error.what()};
    }
    return outcome;
}

// count is what the datagram reports, and length is what Read wrote back. untouched tells whether
// every byte after count kept the filler.
struct Received
{
    int count;
    std::string fromIP;
    Bytes bytes;
    int length;
    bool untouched;
};

// Filler marks the bytes that Read must leave unchanged; any other value found past the copy shows
// an overrun.
constexpr std::uint8_t Filler = 0xEE;

// Loopback is in network order, as a resolver answers. Refuses makes a TestResolver answer every
// name with no address.
const std::optional<std::uint32_t> Loopback = htonl(INADDR_LOOPBACK);
const std::optional<std::uint32_t> Refuses = std::nullopt;

// Records every datagram as the window's handler takes it.
void recordInto(const OpenChannel &channel, std::vector<Received> &received)
{
    TNMUDP *const expected = channel.get();
    channel.onReceived([&received, expected](const ReceivedDatagram &datagram) {
        // Every delivery must name the channel that the test opened, and no other.
        QCOMPARE(datagram.channel, expected);
        Bytes area(TNMUDP::ReceiveBufferSize + 16, Filler);
        int length = 12345;
        datagram.Read(area.data(), static_cast<int>(area.size()) - 1, length);
        const int count = datagram.count;
        const std::size_t taken = count > 0 ? static_cast<std::size_t>(count) : 0;
        bool untouched = true;
        for (std::size_t i = taken; i < area.size(); ++i)
            untouched = untouched && area[i] == Filler;
        received.push_back({count, net::DottedAddress(datagram.from),
                            Bytes(area.begin(), area.begin() + taken), length, untouched});
    });
}

// What a wire observer saw, and what the channel's events saw, in one sequence.
struct Seen
{
    std::string what; // "wire", "received", "sent"
    WireDatagram::Direction direction = WireDatagram::Received;
    std::uint32_t localAddress = 0;
    int localPort = 0;
    std::uint32_t remoteAddress = 0;
    int remotePort = 0;
    Bytes bytes;
    int count = 0;
};

void watchWire(const OpenChannel &channel, std::vector<Seen> &seen)
{
    // Each entry keeps its own copy of the bytes, taken during the observer's call.
    channel.set->SetWireObserver([&seen](const WireDatagram &datagram) {
        seen.push_back({"wire", datagram.direction, datagram.localAddress, datagram.localPort,
                        datagram.remoteAddress, datagram.remotePort,
                        Bytes(datagram.bytes, datagram.bytes + datagram.size), 0});
    });
    channel.onReceived([&seen](const ReceivedDatagram &datagram) {
        Seen event;
        event.what = "received";
        event.count = datagram.count;
        seen.push_back(event);
    });
    // The "sent" entry carries no bytes. It only marks where DataSend came in the sequence
    // relative to the wire entries.
    QObject::connect(channel.get(), &TNMUDP::DataSend, channel.set.get(), [&seen](TNMUDP *) {
        Seen event;
        event.what = "sent";
        seen.push_back(event);
    });
}

// A handler that notes each datagram with the depth of event loops it came in ("0 first",
// "1 second"), and that runs an event loop while it handles "first", as a modal box would, until
// "third" comes or ArrivalMs pass; beforeLoop runs just before that loop.
struct NestedLoopTrace
{
    QStringList trace;
    std::function<void()> beforeLoop;

    void handle(const ReceivedDatagram &datagram)
    {
        Bytes area(Bound + 1);
        int length = 0;
        // The text is taken from the first length bytes; a negative length gives an empty text.
        datagram.Read(area.data(), Bound, length);
        const std::string text(area.begin(), area.begin() + std::max(length, 0));
        trace.push_back(QString::number(m_depth) + u' ' + QString::fromStdString(text));
        if (text == "first") {
            if (beforeLoop)
                beforeLoop();
            QEventLoop loop;
            // If "third" never comes, the timer ends the nested loop after ArrivalMs, so a lost
            // datagram gives a wrong trace instead of a hang.
            QTimer::singleShot(ArrivalMs, &loop, &QEventLoop::quit);
            // m_modal is set only while the nested loop runs. A "third" that arrives outside that
            // loop is traced but quits nothing.
            m_modal = &loop;
            ++m_depth;
            loop.exec();
            --m_depth;
            m_modal = nullptr;
            trace.push_back(QStringLiteral("first closed"));
        } else if (text == "third" && m_modal) {
            m_modal->quit();
        }
    }

private:
    int m_depth = 0;
    QEventLoop *m_modal = nullptr;
};

} // namespace

// Each slot builds its own channels and peers, so no socket or handler is shared between tests.
class TransportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendsExactBytes_data();
    void sendsExactBytes();
    void sendsToLowBitsOfRemotePort_data();
    void sendsToLowBitsOfRemotePort();
    void sendsMinusOneToPort65535();
    void refusedSendRaisesReason_data();
    void refusedSendRaisesReason();
    void nullRemoteAddressSendsNothing_data();
    void nullRemoteAddressSendsNothing();
    void emptyDatagramWithoutHandler();
    void emptyDatagramWithHandler_data();
    void emptyDatagramWithHandler();
    void resolvesHostName();
    void namesGoToTheResolverExactlyAsTyped_data();
    void namesGoToTheResolverExactlyAsTyped();
    void lookupWaitsWithTheEventLoopRunning();
    void invalidHost_data();
    void invalidHost();
    void receivesInOrder();
    void receivesEverySize_data();
    void receivesEverySize();
    void reportsSenderAddress();
    void reportsSenderPort();
    void readStaysWithinItsBound_data();
    void readStaysWithinItsBound();
    void boundPortIsThePortTheSocketHolds_data();
    void boundPortIsThePortTheSocketHolds();
    void unboundChannelTakesAPortAtItsFirstSend();
    void datagramToItselfAtEveryAddressIsOwn();
    void receivesMoreThanOneBatch();
    void deliversInsideNestedEventLoop();
    void restOfABatchIsDeliveredInsideNestedEventLoop();
    void answersOfABatchLeaveInTheirOrder();
    void refusedAnswersAreToldOnceTheirHandlersReturn();
    void handlerExceptionGoesToHook();
    void handlerExceptionWithoutHookIsDropped();
    void bindFailureIsReported();
    void wireObserverSeesEveryReceivedDatagramWhole_data();
    void wireObserverSeesEveryReceivedDatagramWhole();
    void wireObserverSeesWhatTheSystemTook();
    void wireObserverOfAnUnboundChannelSeesTheSystemsPort();
    void wireObserverRemoved();
    void unreachablePortNeverSpoilsAReceiveOrASend_data();
    void unreachablePortNeverSpoilsAReceiveOrASend();
    void arrivalOrderAcrossTwoChannels_data();
    void arrivalOrderAcrossTwoChannels();
};

void TransportTest::sendsExactBytes_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("one byte") << 1;
    QTest::newRow("command frame") << 14;
    // 64 bytes is the largest datagram the program itself sends.
    QTest::newRow("largest datagram of the program") << 64;
    // The bound passed is the highest index of the buffer, not its size. A length of Bound + 1 is
    // therefore the whole buffer, and all of it must be sent.
    QTest::newRow("whole buffer") << Bound + 1;
}

void TransportTest::sendsExactBytes()
{
    QFETCH(int, length);
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port());
    QVERIFY(channel);
    std::vector<TNMUDP *> sent;
    QObject::connect(channel.get(), &TNMUDP::DataSend, channel.get(),
                     [&sent](TNMUDP *sender) { sent.push_back(sender); });

    const Bytes buffer = pattern(Bound + 1);
    const Outcome outcome = attemptSend(*channel, buffer, length);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());

    Bytes wire;
    int fromPort = 0;
    QVERIFY2(receiver.receive(wire, ArrivalMs, &fromPort), receiver.error());
    QCOMPARE(wire, Bytes(buffer.begin(), buffer.begin() + length));
    // The datagram leaves from the port the channel reports as bound.
    QCOMPARE(fromPort, channel->BoundPort());
    // DataSend is emitted once, carrying the channel that sent.
    QCOMPARE(sent, std::vector<TNMUDP *> {channel.get()});
    QCOMPARE(channel->RemoteHost, std::string("127.0.0.1"));
    // The send leaves RemoteHost and RemotePort exactly as they were set.
    QCOMPARE(channel->RemotePort, receiver.port());
}

void TransportTest::sendsToLowBitsOfRemotePort_data()
{
    QTest::addColumn<int>("wraps");
    QTest::newRow("port + 65536") << 1;
    QTest::newRow("port + 100 * 65536") << 100;
    QTest::newRow("port - 65536, negative") << -1;
}

void TransportTest::sendsToLowBitsOfRemotePort()
{
    QFETCH(int, wraps);
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    // Whole multiples of 65536 are added to the receiver's port; only the low 16 bits choose the
    // destination. For port 40000, both 105536 and -25536 still reach 40000.
    const std::int32_t remotePort = receiver.port() + wraps * 65536;
    auto channel = openChannel(remotePort);
    QVERIFY(channel);

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
    QCOMPARE(wire, pattern(14));
    // RemotePort keeps the value as it was set; only the destination of the send is reduced.
    QCOMPARE(channel->RemotePort, remotePort);
}

void TransportTest::sendsMinusOneToPort65535()
{
    // The low 16 bits of -1 are all ones, so a remote port of -1 sends to 65535, when that port is
    // free.
    LoopbackPeer<> receiver("127.0.0.1", 65535);
    if (!receiver.ok())
        QSKIP(("port 65535 is not free here: " + std::string(receiver.error())).c_str());
    auto channel = openChannel(-1);
    QVERIFY(channel);

    const Outcome outcome = attemptSend(*channel, pattern(3), 3);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
    QCOMPARE(wire, pattern(3));
}

void TransportTest::refusedSendRaisesReason_data()
{
    QTest::addColumn<int>("remotePort");
    QTest::newRow("port 0") << 0;
    // Both rows send to port 0, which the system refuses.
    QTest::newRow("65536, whose low bits are 0") << 65536;
}

void TransportTest::refusedSendRaisesReason()
{
    QFETCH(int, remotePort);
    auto channel = openChannel(remotePort);
    QVERIFY(channel);
    int sent = 0;
    QObject::connect(channel.get(), &TNMUDP::DataSend, channel.get(),
                     [&sent](TNMUDP *) { ++sent; });

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY(outcome.thrown);
    QVERIFY(outcome.sockError);
    // This is the text the system gives for the refused send, compared as a fixed string.
    QCOMPARE(outcome.message, std::string("Nieprawidłowy argument"));
    // DataSend is not emitted for a send the system refused.
    QCOMPARE(sent, 0);
}

void TransportTest::nullRemoteAddressSendsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted") << "0.0.0.0";
    QTest::newRow("single number") << "0";
}

void TransportTest::nullRemoteAddressSendsNothing()
{
    QFETCH(QString, host);
    LoopbackPeer<> receiver("0.0.0.0", 0);
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port(), host.toStdString());
    QVERIFY(channel);
    int sent = 0;
    QObject::connect(channel.get(), &TNMUDP::DataSend, channel.get(),
                     [&sent](TNMUDP *) { ++sent; });

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY(outcome.sockError);
    QCOMPARE(outcome.message, std::string("Null Remote Address"));
    QCOMPARE(sent, 0);
    Bytes wire;
    QVERIFY(!receiver.receive(wire, SilenceMs));
}

void TransportTest::emptyDatagramWithoutHandler()
{
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port());
    QVERIFY(channel);

    // An empty datagram with no BufferInvalid handler raises a plain Exception, not a
    // UDPSockError, and nothing is sent.
    const Outcome outcome = attemptSend(*channel, pattern(Bound + 1), 0);
    QVERIFY(outcome.thrown);
    QVERIFY(!outcome.sockError);
    QCOMPARE(outcome.message, std::string("Invalid buffer"));
    Bytes wire;
    QVERIFY(!receiver.receive(wire, SilenceMs));
}

void TransportTest::emptyDatagramWithHandler_data()
{
    QTest::addColumn<bool>("setHandled");
    QTest::addColumn<int>("newLength");
    QTest::addColumn<bool>("sends");
    // Only a handler that both sets handled and gives a non-zero length leads to a send.
    QTest::newRow("left unhandled") << false << 0 << false;
    QTest::newRow("unhandled, length given") << false << 3 << false;
    QTest::newRow("handled, still empty") << true << 0 << false;
    QTest::newRow("handled, length given") << true << 3 << true;
}

void TransportTest::emptyDatagramWithHandler()
{
    QFETCH(bool, setHandled);
    QFETCH(int, newLength);
    QFETCH(bool, sends);
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port());
    QVERIFY(channel);

    const Bytes buffer = pattern(Bound + 1);
    int calls = 0;
    Bytes seen;
    int seenLength = -1;
    QObject::connect(channel.get(), &TNMUDP::BufferInvalid, channel.get(),
                     [&](bool &handled, Bytes &buff, int &length) {
                         ++calls;
                         seen = buff;
                         seenLength = length;
                         // The handler must see handled as false, the whole Bound + 1 bytes and a
                         // length of 0. The bytes it leaves in buff, and the length it gives, are
                         // what is sent: 0xA5 followed by buffer[1] and buffer[2].
                         QVERIFY(!handled);
                         buff[0] = 0xA5;
                         handled = setHandled;
                         length = newLength;
                     });

    const Outcome outcome = attemptSend(*channel, buffer, 0);
    QCOMPARE(calls, 1);
    QCOMPARE(seen, buffer);
    QCOMPARE(seenLength, 0);
    Bytes wire;
    if (sends) {
        QVERIFY2(!outcome.thrown, outcome.message.c_str());
        QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
        QCOMPARE(wire, (Bytes {0xA5, buffer[1], buffer[2]}));
    } else {
        QVERIFY(outcome.thrown);
        QVERIFY(!outcome.sockError);
        QCOMPARE(outcome.message, std::string("Invalid buffer"));
        QVERIFY(!receiver.receive(wire, SilenceMs));
    }
}

void TransportTest::resolvesHostName()
{
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port(), "localhost");
    QVERIFY(channel);
    int invalidHostCalls = 0;
    // InvalidHost must not be emitted when the name resolves.
    QObject::connect(channel.get(), &TNMUDP::InvalidHost, channel.get(),
                     [&invalidHostCalls](bool &) { ++invalidHostCalls; });

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
    QCOMPARE(wire, pattern(14));
    QCOMPARE(invalidHostCalls, 0);
    // RemoteHost keeps the name; the resolved address is not written back.
    QCOMPARE(channel->RemoteHost, std::string("localhost"));
}

void TransportTest::namesGoToTheResolverExactlyAsTyped_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("isName");
    // Only exact dotted forms, the short form included, skip the resolver. A leading blank,
    // trailing letters, a fifth part, blanks around a name or an empty host are all passed on
    // untrimmed.
    QTest::newRow("dotted address") << "127.0.0.1" << false;
    QTest::newRow("short dotted form") << "127.1" << false;
    QTest::newRow("leading blank") << " 127.0.0.1" << true;
    QTest::newRow("letters after the address") << "127.0.0.1x" << true;
    QTest::newRow("five parts") << "127.0.0.0.1" << true;
    QTest::newRow("host name") << "terminal.example" << true;
    QTest::newRow("blanks around a name") << " terminal.example " << true;
    QTest::newRow("empty") << "" << true;
}

void TransportTest::namesGoToTheResolverExactlyAsTyped()
{
    QFETCH(QString, host);
    QFETCH(bool, isName);
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port(), host.toStdString());
    QVERIFY(channel);
    // Every name is answered with no address, and no InvalidHost handler is connected, so a name
    // ends the send with "Host Lookup Canceled".
    const TestResolver resolver(Refuses);
    channel->Resolve = resolver.function();
    std::vector<bool> waits;
    QObject::connect(channel.get(), &TNMUDP::LookupWait, channel.get(),
                     [&waits](bool waiting) { waits.push_back(waiting); });

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    Bytes wire;
    if (isName) {
        QCOMPARE(resolver.names(), std::vector<std::string> {host.toStdString()});
        QCOMPARE(outcome.message, std::string("Host Lookup Canceled"));
        // Even a refused lookup tells both the start and the end of its wait.
        QCOMPARE(waits, (std::vector<bool> {true, false}));
        QVERIFY(!receiver.receive(wire, SilenceMs));
    } else {
        QVERIFY2(!outcome.thrown, outcome.message.c_str());
        QVERIFY(resolver.names().empty());
        QVERIFY(waits.empty());
        QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
        QCOMPARE(wire, pattern(14));
    }
}

void TransportTest::lookupWaitsWithTheEventLoopRunning()
{
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port(), "terminal.example");
    QVERIFY(channel);
    // The resolver is gated and answers Loopback only after open() is called.
    TestResolver resolver(Loopback, TestResolver::Gate::EveryLookup);
    channel->Resolve = resolver.function();
    std::vector<Received> received;
    recordInto(channel, received);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    // While the resolver is shut, a datagram arrives and is delivered; then the lookup ends.
    std::vector<bool> waits;
    bool deliveredDuringWait = false;
    QObject::connect(channel.get(), &TNMUDP::LookupWait, channel.get(), [&](bool waiting) {
        waits.push_back(waiting);
        if (!waiting)
            return;
        // The timer is queued, so it runs only if the event loop turns while the lookup waits.
        QTimer::singleShot(0, channel.get(), [&] {
            const auto meanwhile = [&] {
                QVERIFY2(sender.sendTo(channel->BoundPort(), textBytes("meanwhile")),
                         sender.error());
                // QTRY runs a further event loop inside the timer while the resolver is still
                // shut. The datagram must be delivered there, before the lookup has any answer.
                QTRY_COMPARE_WITH_TIMEOUT(received.size(), std::size_t(1), ArrivalMs);
                deliveredDuringWait = waits == std::vector<bool> {true};
            };
            meanwhile();
            // The resolver is opened only after the delivery was seen, so the lookup cannot finish
            // first.
            resolver.open();
        });
    });

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    QVERIFY(deliveredDuringWait);
    QCOMPARE(received.size(), std::size_t(1));
    QCOMPARE(received[0].bytes, textBytes("meanwhile"));
    QCOMPARE(waits, (std::vector<bool> {true, false}));
    // Asked once, on a thread of its own, and its address taken.
    QCOMPARE(resolver.names(), std::vector<std::string> {"terminal.example"});
    QCOMPARE(resolver.threads().size(), std::size_t(1));
    QVERIFY(resolver.threads()[0] != std::this_thread::get_id());
    Bytes wire;
    QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
    QCOMPARE(wire, pattern(14));
    QCOMPARE(channel->RemoteHost, std::string("terminal.example"));
}

void TransportTest::invalidHost_data()
{
    QTest::addColumn<bool>("hasHandler");
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<QString>("corrected");
    QTest::addColumn<bool>("sends");
    // Without a handler, or with one that does not answer OK, the send is canceled. OK with a
    // dotted address sends, while OK with another name is looked up again and fails.
    QTest::newRow("no handler") << false << false << "" << false;
    QTest::newRow("cancel") << true << false << "127.0.0.1" << false;
    QTest::newRow("OK with a dotted address") << true << true << "127.0.0.1" << true;
    QTest::newRow("OK with another bad name")
        << true << true << "still-bad.ulmido.invalid" << false;
}

void TransportTest::invalidHost()
{
    QFETCH(bool, hasHandler);
    QFETCH(bool, answerOk);
    QFETCH(QString, corrected);
    QFETCH(bool, sends);
    const std::string badName = "no-such-terminal.ulmido.invalid";
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port(), badName);
    QVERIFY(channel);
    const TestResolver resolver(Refuses);
    channel->Resolve = resolver.function();
    int calls = 0;
    if (hasHandler) {
        TNMUDP *self = channel.get();
        QObject::connect(self, &TNMUDP::InvalidHost, self,
                         [&calls, self, answerOk, corrected](bool &handled) {
                             ++calls;
                             QVERIFY(!handled);
                             if (answerOk) {
                                 // Rewriting RemoteHost and setting handled makes the channel try
                                 // again with the new host. calls must still be 1 even when that
                                 // second host also fails.
                                 self->RemoteHost = corrected.toStdString();
                                 handled = true;
                             }
                         });
    }
    int sent = 0;
    QObject::connect(channel.get(), &TNMUDP::DataSend, channel.get(),
                     [&sent](TNMUDP *) { ++sent; });

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QCOMPARE(calls, hasHandler ? 1 : 0);
    Bytes wire;
    if (sends) {
        QVERIFY2(!outcome.thrown, outcome.message.c_str());
        QCOMPARE(sent, 1);
        QVERIFY2(receiver.receive(wire, ArrivalMs), receiver.error());
        QCOMPARE(wire, pattern(14));
    } else {
        QVERIFY(outcome.sockError);
        QCOMPARE(outcome.message, std::string("Host Lookup Canceled"));
        QCOMPARE(sent, 0);
        QVERIFY(!receiver.receive(wire, SilenceMs));
    }
    QCOMPARE(channel->RemoteHost, answerOk ? corrected.toStdString() : badName);
    // A dotted address never reaches the resolver; every name does, as it stands.
    std::vector<std::string> asked = {badName};
    if (answerOk && !sends)
        asked.push_back(corrected.toStdString());
    QCOMPARE(resolver.names(), asked);
}

void TransportTest::receivesInOrder()
{
    auto channel = openChannel();
    QVERIFY(channel);
    std::vector<Received> received;
    recordInto(channel, received);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    // Five datagrams of varied sizes. The seeds tell the two 14-byte ones apart, so a swap would
    // show.
    const std::vector<Bytes> datagrams
        = {pattern(14, 1), pattern(1, 2), pattern(64, 3), pattern(5, 4), pattern(14, 5)};
    for (const Bytes &datagram : datagrams)
        QVERIFY2(sender.sendTo(channel->BoundPort(), datagram), sender.error());

    QTRY_COMPARE_WITH_TIMEOUT(received.size(), datagrams.size(), ArrivalMs);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        QCOMPARE(received[i].count, static_cast<int>(datagrams[i].size()));
        // With room to spare, the length Read reports equals count.
        QCOMPARE(received[i].length, received[i].count);
        QCOMPARE(received[i].bytes, datagrams[i]);
        QCOMPARE(received[i].fromIP, std::string("127.0.0.1"));
        QVERIFY(received[i].untouched);
    }
}

void TransportTest::receivesEverySize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    // Datagrams up to 2048 bytes are handed over whole, including those above 64. From 2049 bytes
    // on, count is -1 and nothing is copied.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("64 bytes") << 64 << 64;
    QTest::newRow("65 bytes, reported whole") << 65 << 65;
    QTest::newRow("1000 bytes, reported whole") << 1000 << 1000;
    QTest::newRow("2048 bytes, reported whole") << 2048 << 2048;
    QTest::newRow("2049 bytes, a failed receive") << 2049 << -1;
    QTest::newRow("60000 bytes, a failed receive") << 60000 << -1;
}

void TransportTest::receivesEverySize()
{
    QFETCH(int, size);
    QFETCH(int, count);
    auto channel = openChannel();
    QVERIFY(channel);
    std::vector<Received> received;
    recordInto(channel, received);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    const Bytes datagram = pattern(static_cast<std::size_t>(size));
    QVERIFY2(sender.sendTo(channel->BoundPort(), datagram), sender.error());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), std::size_t(1), ArrivalMs);
    QCOMPARE(received[0].count, count);
    QCOMPARE(received[0].length, count);
    QCOMPARE(received[0].bytes, count < 0 ? Bytes() : datagram);
    QVERIFY(received[0].untouched);
    QCOMPARE(received[0].fromIP, std::string("127.0.0.1"));
}

void TransportTest::reportsSenderAddress()
{
    LoopbackPeer<> sender("127.0.0.2", 0);
    if (!sender.ok())
        QSKIP(("no second loopback address here: " + std::string(sender.error())).c_str());
    auto channel = openChannel();
    QVERIFY(channel);
    std::vector<Received> received;
    recordInto(channel, received);

    QVERIFY2(sender.sendTo(channel->BoundPort(), pattern(14)), sender.error());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), std::size_t(1), ArrivalMs);
    QCOMPARE(received[0].fromIP, std::string("127.0.0.2"));
}

void TransportTest::reportsSenderPort()
{
    auto channel = openChannel();
    QVERIFY(channel);
    LoopbackPeer<> first;
    LoopbackPeer<> second;
    QVERIFY2(first.ok() && second.ok(), first.ok() ? second.error() : first.error());
    std::vector<int> ports;
    channel.onReceived(
        [&ports](const ReceivedDatagram &datagram) { ports.push_back(datagram.fromPort); });

    QVERIFY2(first.sendTo(channel->BoundPort(), pattern(3)), first.error());
    QVERIFY2(second.sendTo(channel->BoundPort(), pattern(3)), second.error());
    QTRY_COMPARE_WITH_TIMEOUT(ports.size(), std::size_t(2), ArrivalMs);
    // Each datagram carries its own sender's port, in the order the datagrams were sent.
    QCOMPARE(ports, (std::vector<int> {first.port(), second.port()}));
}

void TransportTest::readStaysWithinItsBound_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("copied");
    // Read copies bound + 1 bytes, at most the whole datagram. A bound of 3 copies 4 bytes, 19
    // copies all 20, and any negative bound copies nothing. INT_MAX must copy 20, not wrap round
    // to a negative count.
    QTest::newRow("bound far below the datagram") << 20 << 3 << 4;
    QTest::newRow("one byte too small") << 20 << 18 << 19;
    QTest::newRow("exact fit") << 20 << 19 << 20;
    QTest::newRow("room to spare") << 20 << 65 << 20;
    QTest::newRow("bound 0, one byte") << 20 << 0 << 1;
    QTest::newRow("bound -1, nothing") << 20 << -1 << 0;
    QTest::newRow("very negative bound, nothing") << 20 << INT_MIN << 0;
    QTest::newRow("largest bound") << 20 << INT_MAX << 20;
    QTest::newRow("whole receive buffer, bound 65")
        << TNMUDP::ReceiveBufferSize << Bound << Bound + 1;
}

void TransportTest::readStaysWithinItsBound()
{
    QFETCH(int, size);
    QFETCH(int, bound);
    QFETCH(int, copied);
    auto channel = openChannel();
    QVERIFY(channel);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    // The area is larger than the bound says: whatever lies past bound must stay untouched.
    Bytes area;
    int length = 12345;
    int delivered = 0;
    channel.onReceived([&](const ReceivedDatagram &received) {
        ++delivered;
        area.assign(TNMUDP::ReceiveBufferSize + 16, Filler);
        received.Read(area.data(), bound, length);
    });

    const Bytes datagram = pattern(static_cast<std::size_t>(size));
    QVERIFY2(sender.sendTo(channel->BoundPort(), datagram), sender.error());
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 1, ArrivalMs);
    // length reports the datagram's full size, even when fewer bytes were copied.
    QCOMPARE(length, size);
    QCOMPARE(Bytes(area.begin(), area.begin() + copied),
             Bytes(datagram.begin(), datagram.begin() + copied));
    // Every byte past the copied ones keeps the filler, up to the end of an area larger than the
    // receive buffer.
    QCOMPARE(Bytes(area.begin() + copied, area.end()), Bytes(area.size() - copied, Filler));
}

void TransportTest::boundPortIsThePortTheSocketHolds_data()
{
    QTest::addColumn<bool>("given");
    QTest::newRow("a port of the system's choosing") << false;
    QTest::newRow("a port given to the channel") << true;
}

void TransportTest::boundPortIsThePortTheSocketHolds()
{
    QFETCH(bool, given);
    LoopbackPeer<> peer;
    QVERIFY2(peer.ok(), peer.error());
    // LocalPort holds the port given, or 0 when the system chose one; BoundPort is the port the
    // socket really holds.
    auto bound = given ? openChannelOnAGivenPort(peer.port()) : openChannel(peer.port());
    QVERIFY(bound);
    QVERIFY(bound->BoundPort() > 0);
    QCOMPARE(bound->LocalPort, given ? bound->BoundPort() : 0);

    // Right after binding, before any send: datagrams to that port arrive.
    int received = 0;
    bound.onReceived([&received](const ReceivedDatagram &) { ++received; });
    // No send has happened yet, so the port must already be bound when the channel is opened.
    QVERIFY2(peer.sendTo(bound->BoundPort(), pattern(3)), peer.error());
    QTRY_COMPARE_WITH_TIMEOUT(received, 1, ArrivalMs);
    // And the channel's own datagrams leave from it.
    const Outcome outcome = attemptSend(*bound, pattern(3), 3);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    int fromPort = 0;
    QVERIFY2(peer.receive(wire, ArrivalMs, &fromPort), peer.error());
    QCOMPARE(fromPort, bound->BoundPort());
}

void TransportTest::unboundChannelTakesAPortAtItsFirstSend()
{
    // A channel whose port another program holds gets one from the system at its first send.
    LoopbackPeer<> holder("0.0.0.0", 0);
    QVERIFY2(holder.ok(), holder.error());
    LoopbackPeer<> target;
    QVERIFY2(target.ok(), target.error());
    // The holder owns the port on every address, so binding the channel to it fails. The channel
    // still exists, with no port of its own.
    TNMUDP unbound(holder.port(), target.port(), "127.0.0.1");
    QVERIFY(!unbound.BindError().empty());
    QCOMPARE(unbound.BoundPort(), 0);
    const Outcome outcome = attemptSend(unbound, pattern(3), 3);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    int fromPort = 0;
    QVERIFY2(target.receive(wire, ArrivalMs, &fromPort), target.error());
    QVERIFY(fromPort != holder.port());
    // After the first send, BoundPort reports the port the system gave the socket.
    QCOMPARE(unbound.BoundPort(), fromPort);
}

void TransportTest::datagramToItselfAtEveryAddressIsOwn()
{
    // Qt's own list of the interfaces' addresses, gathered its own way, and the loopback.
    auto channel = openChannel();
    QVERIFY(channel);
    std::vector<std::pair<std::string, bool>> seen;
    channel.onReceived([&seen](const ReceivedDatagram &datagram) {
        seen.push_back({net::DottedAddress(datagram.from), datagram.fromSelf});
    });
    std::vector<std::pair<std::string, bool>> expected;
    // Only IPv4 addresses are used. Each send goes to the channel's own port at that address, and
    // each must be delivered with fromSelf set.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        channel->RemoteHost = address.toString().toStdString();
        channel->RemotePort = channel->BoundPort();
        const Outcome outcome = attemptSend(*channel, pattern(14), 14);
        QVERIFY2(!outcome.thrown, outcome.message.c_str());
        expected.push_back({address.toString().toStdString(), true});
    }
    QVERIFY(!expected.empty());
    // And a datagram from another socket of this host to the channel is not the channel's own.
    LoopbackPeer<> other;
    QVERIFY2(other.ok(), other.error());
    QVERIFY2(other.sendTo(channel->BoundPort(), pattern(3)), other.error());
    expected.push_back({"127.0.0.1", false});
    // Deliveries must come in the order the datagrams were sent, with the peer's datagram last.
    QTRY_COMPARE_WITH_TIMEOUT(seen, expected, ArrivalMs);
}

void TransportTest::receivesMoreThanOneBatch()
{
    auto channel = openChannel();
    QVERIFY(channel);
    std::vector<Received> received;
    recordInto(channel, received);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    // Each datagram carries its index as text, so the check below also shows that the order held
    // across batches.
    constexpr int Datagrams = 150;
    for (int i = 0; i < Datagrams; ++i)
        QVERIFY2(sender.sendTo(channel->BoundPort(), textBytes(std::to_string(i))), sender.error());

    QTRY_COMPARE_WITH_TIMEOUT(received.size(), std::size_t(Datagrams), ArrivalMs);
    for (int i = 0; i < Datagrams; ++i)
        QCOMPARE(received[static_cast<std::size_t>(i)].bytes, textBytes(std::to_string(i)));
}

void TransportTest::deliversInsideNestedEventLoop()
{
    auto channel = openChannel();
    QVERIFY(channel);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());
    const int port = channel->BoundPort();

    // "second" and "third" are sent only while "first" is being handled.
    NestedLoopTrace nested;
    // These run inside the handling of "first", before its nested loop starts, so they can only be
    // delivered inside that loop.
    nested.beforeLoop = [&] {
        QVERIFY2(sender.sendTo(port, textBytes("second")), sender.error());
        QVERIFY2(sender.sendTo(port, textBytes("third")), sender.error());
    };
    channel.onReceived([&nested](const ReceivedDatagram &datagram) { nested.handle(datagram); });

    QVERIFY2(sender.sendTo(port, textBytes("first")), sender.error());
    // Depth 1 for "second" and "third" shows they came inside the nested loop. "first closed"
    // comes last because "third" quit that loop.
    QTRY_COMPARE_WITH_TIMEOUT(nested.trace.size(), 4, ArrivalMs + 1000);
    const QStringList expected = {"0 first", "1 second", "1 third", "first closed"};
    QCOMPARE(nested.trace, expected);
    // After a further wait the trace must be unchanged, so nothing was delivered twice once the
    // loop had closed.
    QTest::qWait(SilenceMs);
    QCOMPARE(nested.trace, expected);
}

void TransportTest::restOfABatchIsDeliveredInsideNestedEventLoop()
{
    auto channel = openChannel();
    QVERIFY(channel);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    // All three wait in the socket before the channel takes any: one batch. The first handler's
    // event loop must still see the other two, although the socket has nothing more to announce.
    NestedLoopTrace nested;
    channel.onReceived([&nested](const ReceivedDatagram &datagram) { nested.handle(datagram); });
    // All three are sent before the event loop turns. The first turn, inside QTRY, therefore finds
    // them waiting together.
    for (const char *text : {"first", "second", "third"})
        QVERIFY2(sender.sendTo(channel->BoundPort(), textBytes(text)), sender.error());

    const QStringList expected = {"0 first", "1 second", "1 third", "first closed"};
    QTRY_COMPARE_WITH_TIMEOUT(nested.trace, expected, ArrivalMs + 1000);
    QTest::qWait(SilenceMs);
    QCOMPARE(nested.trace, expected);
}

void TransportTest::answersOfABatchLeaveInTheirOrder()
{
    LoopbackPeer<> peer;
    QVERIFY2(peer.ok(), peer.error());
    auto channel = openChannel(peer.port());
    QVERIFY(channel);
    std::vector<Seen> seen;
    watchWire(channel, seen);

    // "a" is answered while "b" and "c" of its batch wait: the answer is queued. "b" is sent
    // like an operator's datagram, which must not overtake the queued answer. "c" is the batch's
    // last: its answer leaves at once.
    bool aWaited = false;
    // This replaces the handler set by watchWire, so each datagram adds a single "received" entry.
    channel.onReceived([&](const ReceivedDatagram &datagram) {
        Seen event;
        event.what = "received";
        event.count = datagram.count;
        seen.push_back(event);
        TNMUDP *sender = datagram.channel;
        Bytes area(Bound + 1);
        int length = 0;
        datagram.Read(area.data(), Bound, length);
        Bytes answer(area.begin(), area.begin() + length);
        // The first letter is upper-cased, so "a1" is answered with "A1".
        answer[0] = static_cast<std::uint8_t>(answer[0] - 'a' + 'A');
        answer.resize(Bound + 1);
        if (area[0] == 'b') {
            // "b" is answered with SendDatagram, as an operator's datagram would be sent.
            sender->SendDatagram(answer.data(), Bound, length);
        } else {
            sender->SendAnswer(answer.data(), Bound, length);
            Bytes none;
            if (area[0] == 'a')
                aWaited = !peer.receive(none, 0);
        }
    });
    for (const char *text : {"a1", "b2", "c3"})
        QVERIFY2(peer.sendTo(channel->BoundPort(), textBytes(text)), peer.error());

    // Twelve entries: three incoming wire entries, three receptions, and a wire entry and a sent
    // event for each of the three answers.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(12), ArrivalMs);
    for (const char *text : {"A1", "B2", "C3"}) {
        Bytes got;
        QVERIFY2(peer.receive(got, ArrivalMs), peer.error());
        QCOMPARE(got, textBytes(text));
    }
    QVERIFY(aWaited);
    // The wire as it was: the three taken together, then the answers in their order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"wire", "a1"},   {"wire", "b2"},   {"wire", "c3"}, {"received", ""},
        {"received", ""}, {"wire", "A1"},   {"sent", ""},   {"wire", "B2"},
        {"sent", ""},     {"received", ""}, {"wire", "C3"}, {"sent", ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(seen[i].what, expected[i].first);
        if (seen[i].what == "wire") {
            QCOMPARE(seen[i].bytes, textBytes(expected[i].second));
            const bool answer = std::isupper(expected[i].second[0]) != 0;
            QCOMPARE(seen[i].direction, answer ? WireDatagram::Sent : WireDatagram::Received);
            QCOMPARE(seen[i].remotePort, peer.port());
        }
    }
}

void TransportTest::refusedAnswersAreToldOnceTheirHandlersReturn()
{
    LoopbackPeer<> peer;
    QVERIFY2(peer.ok(), peer.error());
    // Port 0: the system refuses every answer.
    auto channel = openChannel(0);
    QVERIFY(channel);
    std::vector<std::string> trace;
    channel.onReceived([&](const ReceivedDatagram &datagram) {
        Bytes area(Bound + 1);
        int length = 0;
        datagram.Read(area.data(), Bound, length);
        const std::string text(area.begin(), area.begin() + length);
        datagram.channel->SendAnswer(area.data(), Bound, length);
        trace.push_back("handled " + text);
    });
    QObject::connect(channel.set.get(), &ChannelSet::AnswerRefused, channel.set.get(),
                     [&](const std::string &reason) { trace.push_back("refused: " + reason); });

    // Three in one batch: their refusals, of one reason, are told once, after the last handler.
    for (const char *text : {"x", "y", "z"})
        QVERIFY2(peer.sendTo(channel->BoundPort(), textBytes(text)), peer.error());
    const std::string refused = "refused: " + SystemReason(EINVAL);
    // The three refusals share one reason and are reported once, after the last handler of the
    // batch has returned.
    const std::vector<std::string> expected = {"handled x", "handled y", "handled z", refused};
    QTRY_COMPARE_WITH_TIMEOUT(trace, expected, ArrivalMs);

    // One alone is told after its own handler, once.
    QVERIFY2(peer.sendTo(channel->BoundPort(), textBytes("w")), peer.error());
    QTRY_COMPARE_WITH_TIMEOUT(trace.size(), std::size_t(6), ArrivalMs);
    QCOMPARE(trace[4], std::string("handled w"));
    QCOMPARE(trace[5], refused);
    QTest::qWait(SilenceMs);
    // A further wait brings no late or repeated report.
    QCOMPARE(trace.size(), std::size_t(6));
}

void TransportTest::handlerExceptionGoesToHook()
{
    auto channel = openChannel();
    QVERIFY(channel);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());
    int delivered = 0;
    channel.onReceived([&delivered](const ReceivedDatagram &) {
        // Only the first delivery throws. HandlerFailed receives its what(), and the second
        // datagram is still delivered.
        if (++delivered == 1)
            throw UDPSockError("Null Remote Address");
    });
    std::vector<std::string> reported;
    QObject::connect(channel.set.get(), &ChannelSet::HandlerFailed, channel.set.get(),
                     [&reported](const std::string &what) { reported.push_back(what); });

    QVERIFY2(sender.sendTo(channel->BoundPort(), pattern(14)), sender.error());
    QVERIFY2(sender.sendTo(channel->BoundPort(), pattern(14)), sender.error());
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, ArrivalMs);
    QCOMPARE(reported, std::vector<std::string> {"Null Remote Address"});
}

void TransportTest::handlerExceptionWithoutHookIsDropped()
{
    auto channel = openChannel();
    QVERIFY(channel);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());
    int delivered = 0;
    channel.onReceived([&delivered](const ReceivedDatagram &) {
        ++delivered;
        // The thrown value is not an exception class, and nothing is connected to report it. It is
        // dropped, and deliveries go on.
        throw 42;
    });

    QVERIFY2(sender.sendTo(channel->BoundPort(), pattern(14)), sender.error());
    QVERIFY2(sender.sendTo(channel->BoundPort(), pattern(14)), sender.error());
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, ArrivalMs);
}

void TransportTest::bindFailureIsReported()
{
    LoopbackPeer<> holder("0.0.0.0", 0);
    QVERIFY2(holder.ok(), holder.error());
    LoopbackPeer<> target;
    QVERIFY2(target.ok(), target.error());

    const OpenChannel channel(holder.port(), target.port(), "127.0.0.1");
    // BindError holds the system's reason for the taken port, as text.
    QCOMPARE(channel->BindError(), std::string("Adres jest już w użyciu"));
    int delivered = 0;
    channel.onReceived([&delivered](const ReceivedDatagram &) { ++delivered; });

    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());
    // The datagram to the held port goes to the holder. The channel must receive nothing.
    QVERIFY2(sender.sendTo(holder.port(), pattern(14)), sender.error());
    Bytes wire;
    QVERIFY2(holder.receive(wire, ArrivalMs), holder.error());
    QTest::qWait(SilenceMs);
    QCOMPARE(delivered, 0);

    // The channel lives on: it still sends.
    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    QVERIFY2(target.receive(wire, ArrivalMs), target.error());
    QCOMPARE(wire, pattern(14));
}

void TransportTest::wireObserverSeesEveryReceivedDatagramWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("sentTo");
    QTest::newRow("empty") << 0 << 0 << quint32(INADDR_LOOPBACK);
    QTest::newRow("64 bytes") << 64 << 64 << quint32(INADDR_LOOPBACK);
    QTest::newRow("65 bytes") << 65 << 65 << quint32(INADDR_LOOPBACK);
    QTest::newRow("3000 bytes, a failed receive for the handler")
        << 3000 << -1 << quint32(INADDR_LOOPBACK);
    QTest::newRow("the largest IPv4 carries, a failed receive for the handler")
        << 65507 << -1 << quint32(INADDR_LOOPBACK);
    QTest::newRow("sent to 127.0.0.2") << 14 << 14 << quint32(INADDR_LOOPBACK + 1);
}

void TransportTest::wireObserverSeesEveryReceivedDatagramWhole()
{
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(quint32, sentTo);
    auto channel = openChannel();
    QVERIFY(channel);
    std::vector<Seen> seen;
    watchWire(channel, seen);
    LoopbackPeer<> sender;
    QVERIFY2(sender.ok(), sender.error());

    const Bytes datagram = pattern(static_cast<std::size_t>(size));
    QVERIFY2(sender.sendTo(channel->BoundPort(), datagram, sentTo), sender.error());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(2), ArrivalMs);
    QCOMPARE(seen[0].what, std::string("wire"));
    QCOMPARE(seen[0].direction, WireDatagram::Received);
    QCOMPARE(seen[0].bytes, datagram);
    // localAddress is the address the datagram was sent to, in host order as in the row.
    QCOMPARE(seen[0].localAddress, std::uint32_t(sentTo));
    QCOMPARE(seen[0].localPort, channel->BoundPort());
    QCOMPARE(seen[0].remoteAddress, std::uint32_t(INADDR_LOOPBACK));
    QCOMPARE(seen[0].remotePort, sender.port());
    QCOMPARE(seen[1].what, std::string("received"));
    QCOMPARE(seen[1].count, count);
}

void TransportTest::wireObserverSeesWhatTheSystemTook()
{
    LoopbackPeer<> receiver;
    QVERIFY2(receiver.ok(), receiver.error());
    auto channel = openChannel(receiver.port());
    QVERIFY(channel);
    std::vector<Seen> seen;
    watchWire(channel, seen);

    Outcome outcome = attemptSend(*channel, pattern(Bound + 1), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    int fromPort = 0;
    QVERIFY2(receiver.receive(wire, ArrivalMs, &fromPort), receiver.error());
    QCOMPARE(seen.size(), std::size_t(2));
    QCOMPARE(seen[0].what, std::string("wire"));
    QCOMPARE(seen[0].direction, WireDatagram::Sent);
    QCOMPARE(seen[0].bytes, pattern(14));
    // For a send, the observer gets a local address of 0 but the port the system really used.
    QCOMPARE(seen[0].localAddress, std::uint32_t(0));
    QCOMPARE(seen[0].localPort, fromPort);
    QCOMPARE(seen[0].remoteAddress, std::uint32_t(INADDR_LOOPBACK));
    QCOMPARE(seen[0].remotePort, receiver.port());
    QCOMPARE(seen[1].what, std::string("sent"));

    // Nothing that did not leave: a refused send, a send to 0.0.0.0, an empty one.
    channel->RemotePort = 0;
    outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY(outcome.thrown);
    channel->RemotePort = receiver.port();
    channel->RemoteHost = "0.0.0.0";
    outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY(outcome.thrown);
    channel->RemoteHost = "127.0.0.1";
    outcome = attemptSend(*channel, pattern(14), 0);
    QVERIFY(outcome.thrown);
    QCOMPARE(seen.size(), std::size_t(2));
}

void TransportTest::wireObserverOfAnUnboundChannelSeesTheSystemsPort()
{
    LoopbackPeer<> holder("0.0.0.0", 0);
    QVERIFY2(holder.ok(), holder.error());
    LoopbackPeer<> target;
    QVERIFY2(target.ok(), target.error());
    const OpenChannel channel(holder.port(), target.port(), "127.0.0.1");
    QVERIFY(!channel->BindError().empty());
    std::vector<Seen> seen;
    watchWire(channel, seen);

    for (int round = 0; round < 2; ++round) {
        const Outcome outcome = attemptSend(*channel, pattern(14), 14);
        QVERIFY2(!outcome.thrown, outcome.message.c_str());
        Bytes wire;
        int fromPort = 0;
        QVERIFY2(target.receive(wire, ArrivalMs, &fromPort), target.error());
        QVERIFY(fromPort != holder.port());
        // Each round adds a wire entry and a sent entry, so the wire entry of a round sits at
        // index 2 * round.
        QCOMPARE(seen[std::size_t(2 * round)].localPort, fromPort);
    }
}

void TransportTest::wireObserverRemoved()
{
    LoopbackPeer<> peer;
    QVERIFY2(peer.ok(), peer.error());
    auto channel = openChannel(peer.port());
    QVERIFY(channel);
    std::vector<Seen> seen;
    watchWire(channel, seen);
    // Passing nullptr removes the observer. From then on, only the event entries of watchWire
    // remain.
    channel.set->SetWireObserver(nullptr);

    const Outcome outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    QVERIFY2(peer.sendTo(channel->BoundPort(), pattern(3)), peer.error());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(2), ArrivalMs);
    QCOMPARE(seen[0].what, std::string("sent"));
    QCOMPARE(seen[1].what, std::string("received"));
}

void TransportTest::unreachablePortNeverSpoilsAReceiveOrASend_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("recording: the system's reports are read") << true;
    QTest::newRow("not recording: none are asked for") << false;
}

void TransportTest::unreachablePortNeverSpoilsAReceiveOrASend()
{
    QFETCH(bool, recording);
    // A port on which nothing listens: the system answers a datagram to it with ICMP "port
    // unreachable", which it reports to the channel's socket while reports are asked for.
    int closedPort = 0;
    {
        // The peer is closed when this block ends, leaving a port that nothing listens on.
        LoopbackPeer<> gone;
        QVERIFY2(gone.ok(), gone.error());
        closedPort = gone.port();
    }
    LoopbackPeer<> peer;
    QVERIFY2(peer.ok(), peer.error());
    auto channel = openChannel(closedPort);
    QVERIFY(channel);
    std::vector<WireDatagram> unreachable;
    std::vector<Bytes> quoted;
    if (recording) {
        // The observer keeps only the unreachable reports and their quoted bytes.
        channel.set->SetWireObserver([&](const WireDatagram &datagram) {
            if (datagram.direction != WireDatagram::Unreachable)
                return;
            unreachable.push_back(datagram);
            quoted.emplace_back(datagram.bytes, datagram.bytes + datagram.size);
        });
    }
    std::vector<int> counts;
    channel.onReceived(
        [&counts](const ReceivedDatagram &datagram) { counts.push_back(datagram.count); });

    // Its report is pending when the next datagram arrives: that one is handed over as ever.
    Outcome outcome = attemptSend(*channel, pattern(5, 1), 5);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    QVERIFY2(peer.sendTo(channel->BoundPort(), pattern(7)), peer.error());
    QTRY_COMPARE_WITH_TIMEOUT(counts, std::vector<int> {7}, ArrivalMs);

    // Another's report is pending at the next send: that one goes out as ever.
    outcome = attemptSend(*channel, pattern(6, 2), 6);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    channel->RemotePort = peer.port();
    outcome = attemptSend(*channel, pattern(14), 14);
    QVERIFY2(!outcome.thrown, outcome.message.c_str());
    Bytes wire;
    QVERIFY2(peer.receive(wire, ArrivalMs), peer.error());
    QCOMPARE(wire, pattern(14));

    QTest::qWait(SilenceMs);
    QCOMPARE(counts, std::vector<int> {7});
    // Nothing is left pending, which would keep the socket ready and the channel busy for ever.
    pollfd ready {channel->Descriptor(), POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, 0), 0);
    if (!recording) {
        QVERIFY(unreachable.empty());
        return;
    }
    QCOMPARE(unreachable.size(), std::size_t(2));
    for (std::size_t i = 0; i < 2; ++i) {
        // ICMP type 3 is "destination unreachable".
        QCOMPARE(unreachable[i].icmpType, std::uint8_t(3));
        QCOMPARE(unreachable[i].icmpCode, std::uint8_t(3)); // port unreachable
        QCOMPARE(unreachable[i].remoteAddress, std::uint32_t(INADDR_LOOPBACK));
        QCOMPARE(int(unreachable[i].remotePort), closedPort);
        QCOMPARE(int(unreachable[i].localPort), channel->BoundPort());
        QCOMPARE(unreachable[i].reporter, std::uint32_t(INADDR_LOOPBACK));
        QVERIFY(unreachable[i].time.tv_sec != 0);
    }
    // Each report quotes the payload of the send that drew it, in the same order as the sends.
    QCOMPARE(quoted[0], pattern(5, 1));
    QCOMPARE(quoted[1], pattern(6, 2));
}

void TransportTest::arrivalOrderAcrossTwoChannels_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("alternately, over several batches") << "alternate";
    QTest::newRow("three hundred on one, then one on the other") << "burst";
}

void TransportTest::arrivalOrderAcrossTwoChannels()
{
    QFETCH(QString, pattern);
    // The order across two sockets can only be restored with arrival stamps, so the test fails
    // when the system gives none.
    QVERIFY2(ArrivalStampsOn(), "the system does not stamp datagrams at their arrival");
    LoopbackPeer<> peer;
    QVERIFY2(peer.ok(), peer.error());
    ChannelSet set;
    // Both channels are in one set, on ports the system chooses, and answer the same peer.
    TNMUDP *channels[2]
        = {set.Open(0, peer.port(), "127.0.0.1"), set.Open(0, peer.port(), "127.0.0.1")};
    QVERIFY(channels[0]->BindError().empty() && channels[1]->BindError().empty());
    // Each datagram carries its number; each is answered with its number and its channel.
    std::vector<std::string> handled;
    set.DataReceived = [&](const ReceivedDatagram &datagram) {
        // Here the handler reads datagram.bytes directly, up to count, instead of calling Read.
        const std::string text(datagram.bytes.begin(), datagram.bytes.begin() + datagram.count);
        const std::string answer = (datagram.channel == channels[0] ? "1:" : "2:") + text;
        handled.push_back(answer);
        Bytes bytes(answer.begin(), answer.end());
        bytes.resize(Bound + 1);
        datagram.channel->SendAnswer(bytes.data(), Bound, static_cast<int>(answer.size()));
    };

    // The answers as the system took them to send, which is the order the wire sees.
    std::vector<std::string> answers;
    set.SetWireObserver([&answers](const WireDatagram &datagram) {
        if (datagram.direction == WireDatagram::Sent)
            answers.emplace_back(datagram.bytes, datagram.bytes + datagram.size);
    });
    // Sent in one burst, before the set takes any.
    std::vector<std::string> sent;
    // The alternate pattern sends 400 datagrams, taking turns between the channels. The burst
    // pattern sends 300 to the second channel, then one to the first.
    const int count = pattern == QLatin1String("alternate") ? 400 : 301;
    for (int i = 0; i < count; ++i) {
        const int channel = pattern == QLatin1String("alternate") ? i % 2 : (i == 300 ? 0 : 1);
        const std::string text = std::to_string(i);
        QVERIFY2(peer.sendTo(channels[channel]->BoundPort(), textBytes(text)), peer.error());
        sent.push_back((channel == 0 ? "1:" : "2:") + text);
    }
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), sent.size(), ArrivalMs);
    // Handling follows the order of arrival across both sockets, not channel by channel.
    QCOMPARE(handled, sent);
    // The answers leave in the same order, across both channels.
    QCOMPARE(answers, sent);
}

QTEST_GUILESS_MAIN(TransportTest)
#include "TransportTest.moc"
