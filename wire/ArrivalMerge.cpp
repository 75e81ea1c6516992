#include "ArrivalMerge.h"

#include "WireDatagram.h"

#include <utility>

ArrivalMerge::ArrivalMerge(std::vector<ArrivalSource *> sources, int batchSize,
                           std::function<timespec()> now)
    : m_batchSize(batchSize)
    , m_now(std::move(now))
{
    for (ArrivalSource *source : sources) {
        State state;
        state.source = source;
        m_states.push_back(state);
    }
}

void ArrivalMerge::Wake(int source, bool withDatagram)
{
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        if (source < 0 || static_cast<int>(i) == source) {
            m_states[i].drained = false;
            m_states[i].failed = false;
            m_states[i].quiet = false;
            m_states[i].wokenWithDatagram = withDatagram;
        }
    }
}

void ArrivalMerge::Quiet(int source)
{
    State &state = m_states[static_cast<std::size_t>(source)];
    state.quiet = true;
    state.wokenWithDatagram = false;
    // Nothing to take from it now: it is found empty.
    state.drained = true;
}

bool ArrivalMerge::Holding() const
{
    for (const State &state : m_states) {
        if (holding(state))
            return true;
    }
    return false;
}

timespec ArrivalMerge::Settled() const
{
    timespec settled {};
    bool first = true;
    for (const State &state : m_states) {
        if (first || Earlier(state.settled, settled))
            settled = state.settled;
        first = false;
    }
    return settled;
}

void ArrivalMerge::FoundEmpty(int source, const timespec &now)
{
    // What it holds was taken already; only what its socket still holds is unknown.
    State &state = m_states[static_cast<std::size_t>(source)];
    if (Earlier(state.settled, now))
        state.settled = now;
}

void ArrivalMerge::take(State &state, const timespec *candidate)
{
    // Read before the socket is looked at: a datagram that reaches it while the look returns is
    // not taken, and must not count as settled.
    timespec now = m_now();
    state.quiet = false;
    const int got = state.source->Take(m_batchSize);
    state.next = 0;
    state.taken = got > 0 ? got : 0;
    if (got > 0 && state.wokenWithDatagram) {
        // Its first datagram was in its socket when the look found the quiet ones empty.
        const timespec first = state.source->TimeOf(0);
        for (State &other : m_states) {
            if (!other.quiet)
                continue;
            other.quiet = false;
            if (Earlier(other.settled, first))
                other.settled = first;
        }
    }
    state.wokenWithDatagram = false;
    if (got == m_batchSize) {
        // More may wait; the socket holds it in order, after the last one taken.
        state.settled = state.source->TimeOf(got - 1);
        return;
    }
    state.drained = true;
    // Found empty after the candidate arrived: nothing earlier can come from it now, even should
    // the clock have been set back meanwhile.
    if (got <= 0 && candidate != nullptr && Earlier(now, *candidate))
        now = *candidate;
    if (Earlier(state.settled, now))
        state.settled = now;
    if (got < 0) {
        state.failed = true;
        m_failed = static_cast<int>(&state - m_states.data());
    }
}

ArrivalMerge::Step ArrivalMerge::Next()
{
    for (;;) {
        if (m_failed >= 0) {
            const Step failure {Step::Failure, m_failed, -1};
            m_failed = -1;
            return failure;
        }
        // The earliest of what is held; the first source wins a tie.
        State *earliest = nullptr;
        timespec at {};
        for (State &state : m_states) {
            if (!holding(state))
                continue;
            const timespec time = state.source->TimeOf(state.next);
            if (earliest == nullptr || Earlier(time, at)) {
                earliest = &state;
                at = time;
            }
        }
        // A source that holds nothing may still have an earlier datagram waiting in its socket:
        // it is taken from first. With nothing held, every source not yet found empty is.
        State *toTake = nullptr;
        for (State &state : m_states) {
            if (holding(state) || state.failed)
                continue;
            if (earliest != nullptr ? Earlier(state.settled, at) : !state.drained) {
                toTake = &state;
                break;
            }
        }
        if (toTake != nullptr) {
            take(*toTake, earliest != nullptr ? &at : nullptr);
            continue;
        }
        if (earliest == nullptr)
            return {};
        const int index = earliest->next++;
        return {Step::Datagram, static_cast<int>(earliest - m_states.data()), index};
    }
}
