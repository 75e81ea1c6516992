// A UDP channel: one IPv4 socket bound to 0.0.0.0:LocalPort for the whole run, its destination
// and its sends. What arrives on it is taken and handed over by the ChannelSet it belongs to,
// together with what arrives on the set's other channels, in the order the system received it.
//
// The channel moves bytes; it never parses them. Its send-side events are Qt signals with the
// component's arguments, references among them, so that a handler connected to it (directly: the
// channel and its handlers live on one thread) may change them (handled, the buffer, the length)
// the way the window's handlers expect, and a handler goes with its receiver.
#pragma once

#include "Exception.h"
#include "HostLookup.h"
#include "UdpSocket.h"
#include "WireDatagram.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class AnswerRoute;
struct Outgoing;

class TNMUDP : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReceiveBufferSize = 2048;

    // Creates the socket and binds it; a localPort of 0 takes a port of the system's choosing.
    // Throws UDPSockError "Unknown Error No. N" when the socket cannot be created. A port that
    // cannot be bound is not an exception: the channel starts all the same and BindError() says
    // why. A channel receives only as one of a ChannelSet (ChannelSet::Open), which is its route:
    // none for a channel that only sends.
    TNMUDP(int localPort, int remotePort, const std::string &remoteHost,
           AnswerRoute *route = nullptr, QObject *parent = nullptr);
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

    using Resolver = HostLookup::Resolver;

    // How SendDatagram turns a host name into an address; tests put a resolver of their own here.
    Resolver Resolve = HostLookup::SystemResolver;

    // Sends the first length bytes of buffer[0..bound] to RemoteHost:RemotePort. Throws Exception
    // "Invalid buffer" for an empty datagram, UDPSockError "Host Lookup Canceled",
    // "Null Remote Address", or the system's reason (SystemReason) when the system refuses the
    // datagram. A send buffer that is only momentarily full is waited for, briefly, before that
    // counts as refusal. The answers that the channel's set holds leave first, so the wire sees
    // the program's datagrams in the order they were given.
    void SendDatagram(const std::uint8_t *buffer, int bound, int length);

    // Sends an answer to the datagram that the channel's set is handing over: the same steps,
    // checks and exceptions as SendDatagram, but the datagram itself may be queued while later
    // datagrams wait to be handled; it leaves with the set's other queued answers, in the order
    // given, at the latest when the last datagram taken has been handled, before any box opens
    // and before the operator's input is handled. Answers that the system refuses are told by the
    // set once their datagram's handler has returned. Called outside a handler it is SendDatagram.
    void SendAnswer(const std::uint8_t *buffer, int bound, int length);
    // The same for an answer whose address is known, as a number (host byte order), with its
    // port: no lookup. Throws UDPSockError "Null Remote Address" for address 0; an empty answer
    // goes the way of SendAnswer.
    void SendAnswerTo(std::uint32_t address, std::uint16_t port,
                      const std::vector<std::uint8_t> &bytes);

    // The socket, for the channel's set.
    int Descriptor() const { return m_socket.Fd(); }

    // Reads the reports the system queued for the socket's datagrams, for the route's observer;
    // how many there were.
    int TakeReports();

Q_SIGNALS:
    // RemoteHost is no address and no name the resolver knows. A handler that corrects RemoteHost
    // sets handled, and the send tries once more; otherwise it fails "Host Lookup Canceled".
    void InvalidHost(bool &handled);
    // A send of length 0. A handler may change the datagram (Buff, its bound + 1 bytes) and its
    // length and set handled; otherwise the send fails "Invalid buffer".
    void BufferInvalid(bool &handled, std::vector<std::uint8_t> &Buff, int &length);
    // A datagram left: the system took it.
    void DataSend(TNMUDP *Sender);
    // True when a send starts waiting for a host-name lookup and false when that wait ends,
    // whatever its outcome; the window takes no input in between. The event loop runs during the
    // wait, so datagrams keep arriving.
    void LookupWait(bool waiting);

private:
    std::optional<std::uint32_t> resolve();
    void prepare(const std::uint8_t *buffer, int bound, int length, Outgoing &out);
    // The datagram left: the observer and DataSend are told. at: right before the system took
    // it.
    void sent(const Outgoing &out, const timespec &at);
    void send(const Outgoing &out);
    void noteBoundPort();

    net::UdpSocket m_socket;
    std::string m_bindError;
    int m_boundPort = 0;
    HostLookup m_lookup;
    // The set the channel belongs to; null for a channel that only sends.
    AnswerRoute *const m_route;
};
