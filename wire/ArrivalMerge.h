// The datagrams of several sockets in the order the system received them.
//
// Each source (a channel's socket) is read a batch at a time, and each datagram carries the
// system's own time of its arrival. A datagram is handed over only once no source can still hold
// an earlier one: a source whose batch is used up is taken from again before a later datagram of
// another source goes, unless it was found empty after that datagram arrived. A socket keeps its
// datagrams in the order they came, so what a source still holds is later than what it gave.
//
// Taking happens only inside Next, never while a datagram is being handled, and nothing more is
// taken from a source that was found empty in the same wake-up unless the order requires it: a
// source's next datagram wakes the program again. Plain C++; the sources are given as an
// interface, so that the order can be checked without sockets.
#pragma once

#include <ctime>
#include <functional>
#include <vector>

class ArrivalSource
{
public:
    virtual ~ArrivalSource() = default;
    // Takes up to most datagrams, replacing the batch held before; gives the number taken, 0
    // when none waited, -1 when the receive failed.
    virtual int Take(int most) = 0;
    // The time the system received the batch's datagram at index.
    virtual timespec TimeOf(int index) const = 0;
};

class ArrivalMerge
{
public:
    // What Next found.
    struct Step
    {
        enum Kind {
            None, // nothing to hand over without waiting
            Datagram, // the datagram at index of source's batch
            Failure, // the receive of source failed; it is not tried again in this wake-up
        };
        Kind kind = None;
        int source = -1;
        int index = -1;
    };

    // now: the time as the system keeps it (CLOCK_REALTIME), read right before a source is taken
    // from, so that a source found empty is settled up to a time before its look began.
    explicit ArrivalMerge(std::vector<ArrivalSource *> sources, int batchSize,
                          std::function<timespec()> now);

    // A wake-up by source's socket (-1: by every source's): it may be taken from again although
    // it was found empty before. withDatagram: the look that woke it saw a datagram waiting (not
    // only an error report), for Quiet. The other sources stay as they were found, and are taken
    // from again only when a datagram of this one may follow one of theirs; a source's socket that
    // still holds something wakes the program itself.
    void Wake(int source, bool withDatagram = false);
    // The look that woke another source (Wake) with a datagram found this one's socket empty: an
    // event loop that watches every socket with one poll says so at no cost. The source is not
    // taken from in this wake-up unless a datagram of another source that came after that look
    // may follow one of its own; the first datagram that a source woken by the same look then
    // gives was in its socket at the look, so nothing this source receives can precede it (but
    // for a datagram the system had received and not yet queued to the socket, as anywhere).
    // Only for a look that saw a datagram waiting: a socket woken by an error report alone, or a
    // source whose batch was taken since the look, says nothing of when the look was.
    void Quiet(int source);
    // The next step: the earliest datagram that no source can still precede, a failed receive,
    // or None.
    Step Next();
    // Datagrams taken and not yet handed over.
    bool Holding() const;
    // Every datagram that a source's socket holds, not yet taken, was received after this time.
    // One that the system has received but not yet put into the socket may still come with an
    // earlier time: the system stamps a datagram as it takes it from the network and queues it to
    // the socket a moment later (after the rest of a burst, under load milliseconds later).
    timespec Settled() const;
    // That source's socket was found empty, looked at from now on: its settled time moves up.
    void FoundEmpty(int source, const timespec &now);

private:
    struct State
    {
        ArrivalSource *source = nullptr;
        int taken = 0;
        int next = 0;
        bool drained = false; // found empty, or failed, in this wake-up
        bool failed = false; // its receive failed in this wake-up: not tried again until the next
        timespec settled {}; // nothing received up to this time is still to come from it
        // Woken by a look that saw a datagram in its socket, and not taken from since: the first
        // datagram it takes was there at that look.
        bool wokenWithDatagram = false;
        // Found empty by a look that woke another source with a datagram: settled up to that
        // source's first datagram once it is taken.
        bool quiet = false;
    };
    bool holding(const State &state) const { return state.next < state.taken; }
    void take(State &state, const timespec *candidate);

    std::vector<State> m_states;
    int m_batchSize;
    std::function<timespec()> m_now;
    int m_failed = -1; // a source whose failure is yet to be handed over
};
