// What waits in a UDP socket, taken a batch at a time with one system call: each datagram whole,
// with its sender, the address it was sent to and the system's own time of its arrival; and the
// ICMP errors that the system queued for the socket's own datagrams. Plain C++ over the socket.
#pragma once

#include "MessageBatch.h"
#include "WireDatagram.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>

class UdpBatch
{
public:
    // The most datagrams one Take holds.
    static constexpr int Most = 64;
    // Datagrams are held whole up to the largest that IPv4 carries.
    static constexpr std::size_t LargestDatagram = 65535;

    struct Datagram
    {
        const std::uint8_t *bytes = nullptr;
        // Its real size, which may be above what bytes holds (LargestDatagram).
        std::size_t size = 0;
        // Addresses in host byte order.
        std::uint32_t from = 0;
        std::uint16_t fromPort = 0;
        // The address it was sent to; 0 when the system did not say.
        std::uint32_t to = 0;
        // The local address an answer to it leaves from: the one it was sent to, or for a
        // datagram sent to a broadcast address, the receiving interface's own; 0 when the system
        // did not say.
        std::uint32_t answerFrom = 0;
        // When the system took it in, as CLOCK_REALTIME.
        timespec time {};

        // The datagram as a record of the wire shows it, received on localPort.
        WireDatagram Received(std::uint16_t localPort) const;
    };

    UdpBatch();
    UdpBatch(const UdpBatch &) = delete;
    UdpBatch &operator=(const UdpBatch &) = delete;

    // Asks the system to stamp each datagram of the socket with its arrival and to say where it
    // was sent to: what Take reads.
    static void Prepare(int fd);

    // Takes up to most datagrams (at most Most) into the batch, replacing what it held. Gives the
    // number taken, 0 when none waited, or -1 with error set when the receive failed. A
    // datagram that came without the system's time gets the time of the Take. The times of one
    // socket never go back: the socket holds its datagrams in the order they came, and one
    // stamped earlier than the one before it (two processors may stamp two datagrams in the
    // other order, and the system stamps those that came before it began stamping when they are
    // read) gets that one's time.
    // wait: on a socket that blocks, waits for the first datagram as long as the socket's receive
    // timeout (SO_RCVTIMEO) allows, then takes whatever else already waits; 0 when none came.
    int Take(int fd, int most, int &error, bool wait = false);
    int Count() const { return m_count; }
    const Datagram &operator[](int index) const { return m_datagrams[index]; }

private:
    std::uint8_t *slot(int index) const;

    std::unique_ptr<std::uint8_t[]> m_slots;
    // The messages of a Take, pointed once: a Take renews only what the system changed.
    net::MessageBatch m_messages;
    Datagram m_datagrams[Most];
    int m_count = 0;
    timespec m_latest {}; // of the last datagram taken
};

// Turns the system's ICMP reports for the socket's own datagrams on (IP_RECVERR) or off; off
// also drops what was queued. While they are on, a pending report fails the socket's next send
// or receive once, so whoever turns them on must read them (ReadErrorQueue) when that happens.
void ReportErrors(int fd, bool on);

// Reads every error queued on the socket, and passes each ICMP report on as an Unreachable
// datagram from localPort: the destination and as much of the datagram as the system returned.
// Gives the number read, errors of other origins included.
int ReadErrorQueue(int fd, std::uint16_t localPort,
                   const std::function<void(const WireDatagram &)> &report);
