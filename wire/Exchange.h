// The program's side of the exchange on a set of bound UDP sockets, without an event loop: what
// the window's channels and ulmido-cli both do with what arrives, whatever waits for the sockets.
//
// Each socket is taken from a batch at a time (UdpBatch, with the system's arrival times), the
// batches are merged by arrival (ArrivalMerge), and each datagram is handed to the user as one
// value, the sender's address a number. The user answers with a value (Answer); the answers given
// while taken datagrams wait are queued and leave together (AnswerQueue), in their order, as soon
// as no taken datagram waits, and in any case before Hand returns. An answer that the system
// refuses is told (Refused) once its datagram's handler has returned. A handler may wait for
// something else (a box of the window) and have Hand run again inside it: the datagrams handed
// over there follow in their order.
//
// While an observer is set (the recorder), it is told of every datagram taken, before any is
// handed over, of every answer the system took and of every ICMP error the system reports for
// one of the sockets' datagrams (IP_RECVERR). Settled says up to when that record is complete.
//
// How the user waits for the sockets is its own (Waiting): Qt's event loop for the window, poll
// with a signal descriptor for the command line. Plain C++, no Qt.
#pragma once

#include "AnswerQueue.h"
#include "ArrivalMerge.h"
#include "UdpBatch.h"
#include "WireDatagram.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

class Recorder;

class Exchange
{
public:
    // The most datagrams handed over in one Hand: a flood cannot keep the user from the rest of
    // its work.
    static constexpr int Most = UdpBatch::Most;

    // One datagram as its user gets it.
    struct Datagram
    {
        std::size_t socket = 0; // its index among the exchange's sockets (Add)
        // Its number, counted from 1 over everything handed over.
        std::uint64_t number = 0;
        const std::uint8_t *bytes = nullptr;
        std::size_t size = 0; // its real size, which may be above what bytes holds
        std::uint32_t from = 0; // host byte order
        std::uint16_t fromPort = 0;
        std::uint32_t to = 0; // the address it was sent to; 0 when the system did not say
        timespec time {}; // when the system received it
        // A receive on the socket failed with this system error number: no datagram.
        int failure = 0;
    };

    // An answer the system refused.
    struct Refusal
    {
        std::uint64_t number = 0; // of the datagram it answered
        std::size_t socket = 0;
        int error = 0; // the system's error number
    };

    class User
    {
    public:
        // Each datagram, in the order of arrival; false: Hand hands nothing more over now. It
        // must not throw.
        virtual bool Arrived(const Datagram &datagram) = 0;
        // The answers the system refused, once their datagrams' handlers have returned, in the
        // order the answers were given: those found since the last time, at once.
        virtual void Refused(const std::vector<Refusal> &refusals) = 0;
        // The system took an answer given on socket.
        virtual void AnswerSent(std::size_t socket) { (void)socket; }

    protected:
        ~User() = default;
    };

    // How the user waits: told of every socket to watch, and when taken datagrams wait to be
    // handed over without any socket waking it (a handler that waits itself lets them be handed
    // over from inside its wait).
    class Waiting
    {
    public:
        virtual void Watch(std::size_t socket, int fd) = 0;
        virtual void Resume() = 0;

    protected:
        ~Waiting() = default;
    };

    Exchange(Waiting &waiting, User &user);
    // Sends what is queued; tells no one.
    ~Exchange();
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // A bound UDP socket that the exchange takes from and answers on; port: its local port. Gives
    // its index.
    std::size_t Add(int fd, std::uint16_t port);
    std::size_t Sockets() const { return m_sockets.size(); }

    // A wake-up by socket (see ArrivalMerge::Wake and Quiet); withDatagram: the look saw a
    // datagram waiting, not only an error report.
    void Woken(std::size_t socket, bool withDatagram = false);
    void Quiet(std::size_t socket);
    // The next take from socket, which blocks, waits in its receive for the first datagram as
    // long as its receive timeout allows; the socket counts as woken.
    void WaitInReceive(std::size_t socket);

    // Hands over what the woken sockets hold, at most most datagrams (and Most), answers first:
    // the answers of the datagrams handed over leave before anything else is taken, and all of
    // them before Hand returns. Then tells the refusals. Gives the number of datagrams handed.
    int Hand(int most = Most);
    // Datagrams taken and not yet handed over.
    bool Holding() const { return m_merge && m_merge->Holding(); }
    // A datagram is being handled (its handler runs, perhaps waiting inside).
    bool Handling() const { return !m_handling.empty(); }

    // Answers the datagram being handled (the innermost, when handlers wait inside each other):
    // size bytes to address:port (host byte order), from socket. An answer to the datagram's
    // sender leaves from the address the datagram came to. It leaves at once when no taken
    // datagram waits, else with the others.
    void Answer(std::size_t socket, const std::uint8_t *bytes, std::size_t size,
                std::uint32_t address, std::uint16_t port);
    // Sends every queued answer now. Throws nothing and waits for nothing but a send buffer's
    // room; an answer the system refuses is kept to be told.
    void SendAnswers();
    // Tells the user every refusal whose datagram's handler has returned, in order.
    void TellRefusals();
    bool RefusalsWaiting() const { return !m_refusals.empty(); }

    // Called for every datagram taken, every answer sent and every ICMP error reported, while
    // set; none: the system's reports are not asked for. It must neither throw nor wait.
    using Observer = std::function<void(const WireDatagram &datagram)>;
    void Observe(Observer observer);
    const Observer &Observing() const { return m_observer; }
    // From now on every datagram taken, every answer sent and every ICMP error reported goes to
    // recorder (its observer), which asks the exchange up to when its record is settled
    // (Recorder::Settled). Observe(nullptr) stops it; the recorder must outlive that.
    void Record(Recorder &recorder);
    // Reads the reports the system queued for socket's datagrams, for the observer; how many.
    int ReadReports(std::size_t socket);

    // Every datagram that the sockets hold, or that reaches them from now on, was received after
    // this time, but for one that the system had received and not yet queued to its socket
    // (ArrivalMerge::Settled). Looks whether the sockets hold anything (one system call), so that
    // a quiet wire is complete up to now.
    timespec Settled();

private:
    class Source;

    void sent(const Outgoing &answer, const timespec &at);

    Waiting &m_waiting;
    User &m_user;
    struct Socket
    {
        int fd = -1;
        std::uint16_t port = 0;
    };
    std::vector<Socket> m_sockets;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::unique_ptr<ArrivalMerge> m_merge;
    AnswerQueue m_answers;
    Observer m_observer;
    std::vector<Refusal> m_refusals;
    // Every datagram handed over gets the next number.
    std::uint64_t m_handed = 0;
    // The datagrams being handled, innermost last: each one's number, its sender and the local
    // address an answer to it leaves from (host byte order).
    struct Handled
    {
        std::uint64_t number = 0;
        std::uint32_t from = 0;
        std::uint32_t answerFrom = 0;
    };
    std::vector<Handled> m_handling;
};
