// What arrives on a set of bound UDP sockets, handed over one datagram at a time in the order the
// system received it, and the answers given meanwhile sent, as the window's channels do: each
// socket is taken from a batch at a time (UdpBatch, with the system's arrival times), the batches
// merged by arrival (ArrivalMerge), and the answers queued while taken datagrams wait leave
// together (AnswerQueue), before the loop waits again and before anything is printed of them.
//
// One socket that blocks, with nothing else to wait for (no deadline, no recording to flush), is
// waited on in its receive while datagrams keep coming: one system call a wake-up where a poll and
// a receive make two, as a plain receive loop does. The loop goes back to poll once the socket has
// been quiet for QuietWait, and polls at least every LookEvery while datagrams come, so that a
// signal still ends the run within a tenth of a second.
//
// A recorder given to it gets every datagram taken, every answer the system took and every ICMP
// error the system reports for one (IP_RECVERR), and is written out as the window's is: within
// its flush interval, and whole at the end.
#pragma once

#include "AnswerQueue.h"
#include "ArrivalMerge.h"
#include "UdpBatch.h"
#include "WireDatagram.h"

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

class ReceiveLoop
{
public:
    struct Datagram
    {
        std::size_t socket = 0; // its index among the loop's sockets
        const std::uint8_t *bytes = nullptr;
        std::size_t size = 0; // its real size, which may be above what bytes holds
        std::uint32_t from = 0; // host byte order
        std::uint16_t fromPort = 0;
        std::uint32_t to = 0; // the address it was sent to; 0 when the system did not say
        timespec time {}; // when the system received it
        // The local address an answer to it leaves from; 0 when the system did not say.
        std::uint32_t answerFrom = 0;
    };

    struct Callbacks
    {
        // Each datagram, in the order of arrival; false ends the run after it.
        std::function<bool(const Datagram &)> handle;
        // A receive on a socket failed, with the system's error number.
        std::function<void(std::size_t socket, int error)> failed;
        // The system refused the answer given with tag.
        std::function<void(std::uint64_t tag, int error)> refused;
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
    ReceiveLoop(std::vector<int> fds, std::vector<std::uint16_t> ports);
    ~ReceiveLoop();
    ReceiveLoop(const ReceiveLoop &) = delete;
    ReceiveLoop &operator=(const ReceiveLoop &) = delete;

    // Records from now on to recorder, which must outlive the loop or be given up by Finish.
    void Record(Recorder &recorder);

    // Queues an answer to the datagram being handled, from socket, to address:port (host byte
    // order); it leaves once no datagram taken waits, an answer to the datagram's sender from the
    // address the datagram came to. tag comes back with a refusal.
    void Answer(std::size_t socket, const std::vector<std::uint8_t> &bytes, std::uint32_t address,
                std::uint16_t port, std::uint64_t tag);

    // Runs until a callback ends it, the deadline (when given) passes or a signal arrives on
    // signalFd (a signalfd; -1 for none).
    End Run(const Callbacks &callbacks,
            std::optional<std::chrono::steady_clock::time_point> deadline, int signalFd);

    // Sends what is queued and writes the recording out; nothing is recorded after.
    void Finish();

private:
    class Source;

    void observe(const WireDatagram &datagram);
    int readErrors(std::size_t socket);
    void sendAnswers(const Callbacks *callbacks);
    // One poll of the sockets and the signal descriptor (the last of waits), up to timeout
    // milliseconds (-1: no limit); the sockets that it found woken are told to the merge.
    enum class Look { Sockets, Signalled, Failed };
    Look look(std::vector<pollfd> &waits, int timeout, int signalFd);
    timespec settled();

    std::vector<int> m_fds;
    std::vector<std::uint16_t> m_ports;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::unique_ptr<ArrivalMerge> m_merge;
    AnswerQueue m_answers;
    Recorder *m_recorder = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_flushDue;
    // The one socket is waited on in its receive when nothing else is waited for.
    bool m_waitInReceive = false;
    // The datagram being handled: its sender and where an answer to it leaves from.
    std::uint32_t m_handledFrom = 0;
    std::uint32_t m_handledAnswerFrom = 0;
    // Where the recorder's writer is watched among the loop's waits; 0 when it is not.
    std::size_t m_writerWait = 0;
};

} // namespace cli
