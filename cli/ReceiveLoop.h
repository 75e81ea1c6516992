// What arrives on a set of bound UDP sockets, handed over one datagram at a time in the order the
// system received it, and the answers given meanwhile sent: the exchange (Exchange) that the
// window's channels use too, waited for with poll and a signal descriptor.
//
// One socket that blocks, with nothing else to wait for (no deadline, no recording to flush), is
// waited on in its receive while datagrams keep coming: one system call a wake-up where a poll and
// a receive make two, as a plain receive loop does. The loop goes back to poll once the socket has
// been quiet for QuietWait, and polls at least every LookEvery while datagrams come, so that a
// signal still ends the run within a tenth of a second.
//
// A recorder given to it gets what the exchange observes (every datagram taken, every answer the
// system took and every ICMP error the system reports for one), and is written out as the
// window's is: within its flush interval, and whole at the end.
#pragma once

#include "Exchange.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>

class Recorder;

namespace cli {

class ReceiveLoop : private Exchange::User, private Exchange::Waiting
{
public:
    using Datagram = Exchange::Datagram;

    struct Callbacks
    {
        // Each datagram, in the order of arrival; false ends the run after it.
        std::function<bool(const Datagram &)> handle;
        // A receive on a socket failed, with the system's error number.
        std::function<void(std::size_t socket, int error)> failed;
        // The system refused the answer to the datagram of that number.
        std::function<void(std::uint64_t number, int error)> refused;
        // Called once the answers of the datagrams handed over so far have left, before the loop
        // waits again; false ends the run.
        std::function<bool()> handed;
    };

    enum class End {
        Stopped, // by a callback
        TimedOut, // the deadline passed
        Signalled, // a signal came on the signal descriptor
    };

    // How long a wait in the receive lasts before the loop polls instead.
    static constexpr std::chrono::milliseconds QuietWait {50};
    // How often, at the least, the loop polls while datagrams keep coming.
    static constexpr std::chrono::milliseconds LookEvery {50};

    // fds: bound UDP sockets; ports: the local port of each. The loop takes and sends without
    // waiting in the system either way; a single socket that blocks gets a receive timeout
    // (QuietWait) and is waited on in its receive.
    ReceiveLoop(const std::vector<int> &fds, const std::vector<std::uint16_t> &ports);
    ~ReceiveLoop();
    ReceiveLoop(const ReceiveLoop &) = delete;
    ReceiveLoop &operator=(const ReceiveLoop &) = delete;

    // Records from now on to recorder, which must outlive the loop or be given up by Finish.
    void Record(Recorder &recorder);

    // Answers the datagram being handled: bytes from socket to address:port (host byte order)
    // (Exchange::Answer).
    void Answer(std::size_t socket, const std::vector<std::uint8_t> &bytes, std::uint32_t address,
                std::uint16_t port)
    {
        m_exchange.Answer(socket, bytes.data(), bytes.size(), address, port);
    }

    // Runs until a callback ends it, the deadline (when given) passes or a signal arrives on
    // signalFd (a signalfd; -1 for none).
    End Run(const Callbacks &callbacks,
            std::optional<std::chrono::steady_clock::time_point> deadline, int signalFd);

    // Sends what is queued and writes the recording out; nothing is recorded after.
    void Finish();

private:
    bool Arrived(const Datagram &datagram) override;
    void Refused(const std::vector<Exchange::Refusal> &refusals) override;
    void Watch(std::size_t socket, int fd) override;
    void Resume() override { }

    // One poll of the sockets and the signal descriptor (the last of waits), up to timeout
    // milliseconds (-1: no limit); the sockets that it found woken are told to the exchange.
    enum class Look { Sockets, Signalled, Failed };
    Look look(std::vector<pollfd> &waits, int timeout, int signalFd);

    std::vector<int> m_fds;
    // The callbacks of the run under way; none outside Run.
    const Callbacks *m_callbacks = nullptr;
    bool m_took = false; // a datagram was handed over in this wake-up
    bool m_stopped = false; // by a callback
    Exchange m_exchange;
    Recorder *m_recorder = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_flushDue;
    // The one socket is waited on in its receive when nothing else is waited for.
    bool m_waitInReceive = false;
    // Where the recorder's writer is watched among the loop's waits; 0 when it is not.
    std::size_t m_writerWait = 0;
};

} // namespace cli
