// The order in which the datagrams of several sockets are handed over: sockets simulated, each
// datagram with the time the system received it, and a clock that moves as the sockets are read.

#include "ArrivalMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A clock in whole nanoseconds that every receive moves on by ten.
struct Clock
{
    static constexpr long Step = 10;
    long now = 0;
    timespec time() const { return {0, now}; }
};

// A socket that holds the datagrams whose arrival has come by the clock, in order.
class SimulatedSocket : public ArrivalSource
{
public:
    SimulatedSocket(Clock &clock, std::vector<long> arrivals, bool fails = false)
        : m_clock(clock)
        , m_arrivals(std::move(arrivals))
        , m_fails(fails)
    { }

    int Take(int most) override
    {
        m_clock.now += Clock::Step;
        ++takes;
        m_batch.clear();
        if (m_fails)
            return -1;
        while (static_cast<int>(m_batch.size()) < most && m_next < m_arrivals.size()
               && m_arrivals[m_next] <= m_clock.now)
            m_batch.push_back(m_arrivals[m_next++]);
        return static_cast<int>(m_batch.size());
    }
    timespec TimeOf(int index) const override
    {
        return {0, m_batch[static_cast<std::size_t>(index)]};
    }
    long ArrivalOf(int index) const { return m_batch[static_cast<std::size_t>(index)]; }

    int takes = 0;

private:
    Clock &m_clock;
    std::vector<long> m_arrivals;
    std::size_t m_next = 0;
    bool m_fails;
    std::vector<long> m_batch;
};

struct Case
{
    const char *name;
    std::vector<long> first; // arrival times at the first socket
    std::vector<long> second; // and at the second
    long start; // the clock when the wake-up begins
    int batch;
    // What one wake-up hands over: "1:5" the datagram of socket 1 that arrived at 5, "1:fail".
    std::vector<std::string> handed;
};

std::vector<long> Range(long from, long to, long step = 1)
{
    std::vector<long> times;
    for (long t = from; t <= to; t += step)
        times.push_back(t);
    return times;
}

std::vector<std::string> Handed(const std::vector<std::pair<int, long>> &order)
{
    std::vector<std::string> handed;
    for (const auto &[socket, time] : order)
        handed.push_back(std::to_string(socket) + ":" + std::to_string(time));
    return handed;
}

std::vector<std::string> HandOver(SimulatedSocket &first, SimulatedSocket &second, Clock &clock,
                                  int batch, int most = 1000)
{
    std::vector<SimulatedSocket *> sockets {&first, &second};
    ArrivalMerge merge({&first, &second}, batch, [&clock] { return clock.time(); });
    merge.Wake(-1);
    std::vector<std::string> handed;
    for (int i = 0; i < most; ++i) {
        const ArrivalMerge::Step step = merge.Next();
        if (step.kind == ArrivalMerge::Step::None)
            break;
        if (step.kind == ArrivalMerge::Step::Failure) {
            handed.push_back(std::to_string(step.source + 1) + ":fail");
            continue;
        }
        handed.push_back(std::to_string(step.source + 1) + ":"
                         + std::to_string(sockets[static_cast<std::size_t>(step.source)]->ArrivalOf(
                             step.index)));
    }
    return handed;
}

class ArrivalOrder : public testing::TestWithParam<Case>
{ };

TEST_P(ArrivalOrder, HandsOverInTheOrderReceived)
{
    const Case &c = GetParam();
    Clock clock {c.start};
    SimulatedSocket first(clock, c.first), second(clock, c.second);
    EXPECT_EQ(HandOver(first, second, clock, c.batch), c.handed);
}

std::vector<std::pair<int, long>> Alternating(long count)
{
    std::vector<std::pair<int, long>> order;
    for (long t = 1; t <= count; ++t)
        order.push_back({t % 2 == 1 ? 1 : 2, t});
    return order;
}

std::vector<std::pair<int, long>> BurstThenOne()
{
    std::vector<std::pair<int, long>> order;
    for (long t = 1; t <= 300; ++t)
        order.push_back({2, t});
    order.push_back({1, 301});
    return order;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivalOrder,
    testing::Values(
        Case {"AlternatingOverSeveralBatches", Range(1, 99, 2), Range(2, 100, 2), 1000, 8,
              Handed(Alternating(100))},
        // Three hundred on one socket, then one on the other: the last is handed over last,
        // although its socket's batch is read long before.
        Case {
            "BurstOnOneThenOneOnTheOther", {301}, Range(1, 300), 1000, 64, Handed(BurstThenOne())},
        Case {"OneSocketOnly", {}, {5, 6, 7}, 1000, 64, Handed({{2, 5}, {2, 6}, {2, 7}})},
        // The second socket was found empty (at 40) before the first's later datagram arrived
        // (50): it is read again before that one goes, and what came meanwhile (45) goes first.
        Case {"SocketFoundEmptyIsReadAgainForALaterDatagram",
              {10, 50},
              {45},
              20,
              1,
              Handed({{1, 10}, {2, 45}, {1, 50}})},
        Case {"NothingWaits", {}, {}, 1000, 64, {}}),
    [](const testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

// A socket whose look returns a moment after it was made: a datagram that reaches the socket in
// that moment is not taken.
class SlowToReturnSocket : public ArrivalSource
{
public:
    SlowToReturnSocket(Clock &clock, std::vector<long> arrivals)
        : m_clock(clock)
        , m_arrivals(std::move(arrivals))
    { }

    int Take(int most) override
    {
        m_batch.clear();
        while (static_cast<int>(m_batch.size()) < most && m_next < m_arrivals.size()
               && m_arrivals[m_next] <= m_clock.now)
            m_batch.push_back(m_arrivals[m_next++]);
        m_clock.now += Clock::Step;
        return static_cast<int>(m_batch.size());
    }
    timespec TimeOf(int index) const override
    {
        return {0, m_batch[static_cast<std::size_t>(index)]};
    }
    long ArrivalOf(int index) const { return m_batch[static_cast<std::size_t>(index)]; }

private:
    Clock &m_clock;
    std::vector<long> m_arrivals;
    std::size_t m_next = 0;
    std::vector<long> m_batch;
};

TEST(ArrivalMerge, SocketIsSettledOnlyUpToWhereItsLookBegan)
{
    // The second socket is found empty by a look made at 110 that returns at 120; its datagram
    // of 115 came in between. The first socket's datagram of 117 must wait for it.
    Clock clock {100};
    SimulatedSocket first(clock, {50, 117});
    SlowToReturnSocket second(clock, {115});
    ArrivalMerge merge({&first, &second}, 1, [&clock] { return clock.time(); });
    merge.Wake(-1);
    std::vector<std::string> handed;
    for (ArrivalMerge::Step step = merge.Next(); step.kind == ArrivalMerge::Step::Datagram;
         step = merge.Next()) {
        const long time
            = step.source == 0 ? first.ArrivalOf(step.index) : second.ArrivalOf(step.index);
        handed.push_back(std::to_string(step.source + 1) + ":" + std::to_string(time));
    }
    EXPECT_EQ(handed, Handed({{1, 50}, {2, 115}, {1, 117}}));
}

TEST(ArrivalMerge, SocketsFoundEmptyAreNotReadAgainInTheSameWakeUp)
{
    Clock clock {100};
    SimulatedSocket first(clock, {50}), second(clock, {});
    EXPECT_EQ(HandOver(first, second, clock, 64), Handed({{1, 50}}));
    // One read each: the first gave its datagram, the second was found empty after it arrived.
    EXPECT_EQ(first.takes, 1);
    EXPECT_EQ(second.takes, 1);
}

// The look that woke the first socket with a datagram found the second empty (an event loop's
// poll of both): the second is not read for the first's datagram, but is for one of the first's
// that came after the look, and is read as before once nothing says it is quiet.
TEST(ArrivalMerge, SocketFoundEmptyByTheLookIsReadOnlyForALaterDatagram)
{
    struct Quiet
    {
        const char *name;
        std::vector<long> first, second;
        bool quiet; // the look found the second empty
        bool withDatagram; // the first was woken by a datagram, not only an error report
        std::vector<std::string> handed;
        int secondTakes;
    };
    const std::vector<Quiet> cases {
        {"DatagramBeforeTheLook", {50}, {}, true, true, Handed({{1, 50}}), 0},
        {"DatagramAfterTheLook",
         {50, 105},
         {103},
         true,
         true,
         Handed({{1, 50}, {2, 103}, {1, 105}}),
         1},
        {"NotQuiet", {50}, {}, false, true, Handed({{1, 50}}), 1},
        {"WokenByAnErrorReport", {50}, {}, true, false, Handed({{1, 50}}), 1},
    };
    for (const Quiet &c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock {0};
        SimulatedSocket first(clock, c.first), second(clock, c.second);
        ArrivalMerge merge({&first, &second}, 64, [&clock] { return clock.time(); });
        merge.Wake(-1); // both found empty in an earlier wake-up
        for (ArrivalMerge::Step step = merge.Next(); step.kind != ArrivalMerge::Step::None;
             step = merge.Next()) { }
        first.takes = second.takes = 0;
        // The look was at 100; the first read comes after it.
        clock.now = 100;
        merge.Wake(0, c.withDatagram);
        if (c.quiet)
            merge.Quiet(1);
        std::vector<std::string> handed;
        for (ArrivalMerge::Step step = merge.Next(); step.kind == ArrivalMerge::Step::Datagram;
             step = merge.Next()) {
            const long time
                = step.source == 0 ? first.ArrivalOf(step.index) : second.ArrivalOf(step.index);
            handed.push_back(std::to_string(step.source + 1) + ":" + std::to_string(time));
        }
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(second.takes, c.secondTakes);
    }
}

TEST(ArrivalMerge, FailedReceiveIsHandedOverOnceAWakeUp)
{
    Clock clock {100};
    SimulatedSocket failing(clock, {}, true), working(clock, {10, 20});
    ArrivalMerge merge({&failing, &working}, 64, [&clock] { return clock.time(); });
    merge.Wake(-1);
    std::vector<std::string> handed;
    for (ArrivalMerge::Step step = merge.Next(); step.kind != ArrivalMerge::Step::None;
         step = merge.Next())
        handed.push_back(step.kind == ArrivalMerge::Step::Failure
                             ? "fail " + std::to_string(step.source)
                             : "datagram " + std::to_string(step.index));
    EXPECT_EQ(handed, (std::vector<std::string> {"fail 0", "datagram 0", "datagram 1"}));
    EXPECT_EQ(failing.takes, 1);
}

TEST(ArrivalMerge, SettledIsWhereTheSocketsWereLastFoundEmpty)
{
    Clock clock {100};
    SimulatedSocket first(clock, {10}), second(clock, {20, 30, 200});
    ArrivalMerge merge({&first, &second}, 2, [&clock] { return clock.time(); });
    merge.Wake(-1);
    // A full batch of the second: what its socket still holds came after its last, 30.
    std::vector<long> times;
    for (ArrivalMerge::Step step = merge.Next(); step.kind == ArrivalMerge::Step::Datagram;
         step = merge.Next()) {
        times.push_back((step.source == 0 ? first : second).ArrivalOf(step.index));
        if (times.size() == 3)
            break;
    }
    EXPECT_EQ(times, (std::vector<long> {10, 20, 30}));
    EXPECT_TRUE(merge.Settled().tv_nsec <= 30);
    EXPECT_FALSE(merge.Holding());
    // Found empty from outside at 150: the first's time moves up; the second's socket still
    // holds 200.
    merge.FoundEmpty(0, {0, 150});
    EXPECT_EQ(merge.Settled().tv_nsec, 30);
    merge.FoundEmpty(1, {0, 160});
    EXPECT_EQ(merge.Settled().tv_nsec, 150);
}

} // namespace
