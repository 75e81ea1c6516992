// Answers waiting to leave, from any of the program's sockets, in the order they were given.
//
// They leave together: the answers of one socket that follow each other go in one system call,
// so that the wire sees every answer in its order across the sockets. A send buffer that is only
// momentarily full is waited for, briefly, before that counts as refusal; a send never waits in
// the system, whether its socket blocks or not. Plain C++.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "MessageBatch.h"

#include <netinet/in.h>
#include <sys/socket.h>

// One datagram on its way out.
struct Outgoing
{
    int fd = -1;
    // The socket it leaves by, as its sender numbers its sockets.
    std::size_t socket = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    std::uint32_t address = 0; // network byte order
    std::uint16_t port = 0; // host byte order
    // The local address it leaves from (network byte order): the address the datagram it answers
    // came to, so that the answer leaves from where the terminal sent its report. 0: the one the
    // system's routes pick.
    std::uint32_t source = 0;
    // The number of the received datagram it answers, as its sender counts them (0: none).
    std::uint64_t answering = 0;
};

// How long a send waits in total for a send buffer that is only momentarily full.
constexpr std::chrono::milliseconds SendRoomWait {200};

// Waits for room to send on fd after error when the shortage is momentary and the deadline not
// past; false when the send is to count as refused.
bool WaitForRoom(int fd, int error, std::chrono::steady_clock::time_point deadline);

class AnswerQueue
{
public:
    // An Outgoing to fill, with a buffer of an answer sent before.
    Outgoing Fresh();
    void Push(Outgoing answer);
    bool Empty() const { return m_answers.empty(); }

    // Told of each answer once its fate is known: error 0 when the system took it, else the
    // system's reason for refusing it; at is the time right before the answers were handed to the
    // system, which took them then or a moment after.
    using Outcome = std::function<void(const Outgoing &answer, int error, const timespec &at)>;
    // Asked after the system refused an answer whether a report the socket had pending, and not
    // this answer, was the cause (IP_RECVERR makes a pending report fail the next send); true
    // when it was, and the answer is tried again.
    using PendingReport = std::function<bool(const Outgoing &answer)>;

    // Sends every queued answer, in order. Answers given meanwhile (by outcome) wait for the
    // next Send.
    void Send(const Outcome &outcome, const PendingReport &pendingReport);

private:
    // What a send hands the system, and what it refused; kept from send to send, so that a send
    // allocates nothing once it has sent as many answers before.
    struct Messages
    {
        // Room for the source address of each answer, as IP_PKTINFO gives it.
        net::MessageBatch batch {0, CMSG_SPACE(sizeof(in_pktinfo))};
        std::vector<int> refused;
    };

    void transmit(std::vector<Outgoing> &batch, Messages &messages,
                  const PendingReport &pendingReport);

    std::vector<Outgoing> m_answers;
    std::vector<std::vector<std::uint8_t>> m_spareBytes;
    // Taken by a send while it runs: one that an outcome starts meanwhile makes its own.
    Messages m_messages;
};
