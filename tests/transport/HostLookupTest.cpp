// A channel's host as an address: a dotted address at once and without the resolver, a name by
// the resolver on a worker thread while the event loop runs, the wait told at both ends.

#include "HostLookup.h"
#include "TestResolver.h"

#include <QTest>
#include <QTimer>

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Each slot calls HostLookup::Find with a resolver function and a callback that records each wait
// as it is told: true when the wait starts, false when it ends. The checks then compare the answer
// with the names the resolver was asked, the threads it ran on and the recorded waits.
class HostLookupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dottedAddressNeverReachesTheResolver_data();
    void dottedAddressNeverReachesTheResolver();
    void nameIsResolvedWhileTheEventLoopRuns();
    void nameWithoutAnAddressFindsNothing_data();
    void nameWithoutAnAddressFindsNothing();
    void resolverReplacedDuringTheWaitIsNotDisturbed();
};

void HostLookupTest::dottedAddressNeverReachesTheResolver_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<quint32>("address");
    // The expected address is in host order; the test applies ntohl to what Find returns before
    // comparing, so Find's answer is in network order.
    QTest::newRow("dotted") << "192.0.2.7" << quint32(0xC0000207);
    // The short form, in which the last part fills the lower three bytes, must also be taken as an
    // address and not as a name.
    QTest::newRow("short form") << "127.1" << quint32(0x7F000001);
}

void HostLookupTest::dottedAddressNeverReachesTheResolver()
{
    QFETCH(QString, host);
    QFETCH(quint32, address);
    // The resolver would answer with the loopback address, but it must never be asked: its list of
    // names has to stay empty across both rounds.
    const TestResolver resolver(TestResolver::loopback());
    HostLookup lookup;
    std::vector<bool> waits;
    const auto waiting = [&waits](bool wait) { waits.push_back(wait); };
    // Twice: the second time from what the first kept.
    for (int time = 0; time < 2; ++time) {
        const std::optional<std::uint32_t> found
            = lookup.Find(host.toStdString(), resolver.function(), waiting);
        QVERIFY(found);
        QCOMPARE(ntohl(*found), address);
    }
    QVERIFY(resolver.names().empty());
    QVERIFY(waits.empty());
}

void HostLookupTest::nameIsResolvedWhileTheEventLoopRuns()
{
    // The resolver is gated. The lookup stays unanswered until open() is called, and only the
    // timer below calls it, so Find can return only after the event loop has run that timer.
    TestResolver resolver(TestResolver::loopback(), TestResolver::Gate::EveryLookup);
    HostLookup lookup;
    std::vector<bool> waits;
    bool timerRanDuringTheWait = false;
    const auto waiting = [&](bool wait) {
        waits.push_back(wait);
        if (wait) {
            // Only the event loop can run this, and the lookup ends only once it has.
            QTimer::singleShot(0, this, [&] {
                // This is true only if, when the timer fired, the start of the wait had been told
                // and its end had not yet been told.
                timerRanDuringTheWait = waits == std::vector<bool> {true};
                resolver.open();
            });
        }
    };
    const std::optional<std::uint32_t> found
        = lookup.Find("terminal.example", resolver.function(), waiting);
    QVERIFY(timerRanDuringTheWait);
    QCOMPARE(found, TestResolver::loopback());
    QCOMPARE(waits, (std::vector<bool> {true, false}));
    QCOMPARE(resolver.names(), std::vector<std::string> {"terminal.example"});
    // Exactly one resolver thread was recorded, and it is not the test's thread. That leaves the
    // calling thread free to run the event loop, which in turn runs the timer.
    QCOMPARE(resolver.threads().size(), std::size_t(1));
    QVERIFY(resolver.threads()[0] != std::this_thread::get_id());
}

void HostLookupTest::nameWithoutAnAddressFindsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("waited");
    // A resolver that answers nothing and one that throws both count as a wait that starts and
    // ends. With no resolver at all, nothing is looked up and no wait is told.
    QTest::newRow("the resolver has none") << "none" << true;
    QTest::newRow("the resolver throws") << "throws" << true;
    QTest::newRow("no resolver") << "absent" << false;
}

void HostLookupTest::nameWithoutAnAddressFindsNothing()
{
    QFETCH(QString, how);
    QFETCH(bool, waited);
    // A default-constructed resolver is empty; the "absent" row leaves it that way.
    HostLookup::Resolver resolver;
    if (how == QLatin1String("none"))
        resolver = [](const std::string &) { return std::optional<std::uint32_t>(); };
    else if (how == QLatin1String("throws"))
        resolver = [](const std::string &) -> std::optional<std::uint32_t> {
            throw std::runtime_error("no resolver today");
        };
    HostLookup lookup;
    std::vector<bool> waits;
    const std::optional<std::uint32_t> found = lookup.Find(
        "no-such-terminal.invalid", resolver, [&waits](bool wait) { waits.push_back(wait); });
    QVERIFY(!found);
    QCOMPARE(waits, waited ? (std::vector<bool> {true, false}) : std::vector<bool> {});
}

void HostLookupTest::resolverReplacedDuringTheWaitIsNotDisturbed()
{
    // A handler that runs during the wait may replace the caller's resolver; the lookup under
    // way keeps the one it was given.
    TestResolver first(TestResolver::loopback(), TestResolver::Gate::EveryLookup);
    // The second resolver answers no address. If Find used it after the swap, the result would be
    // empty and the second resolver's list of names would not be.
    const TestResolver second(std::nullopt);
    HostLookup::Resolver resolver = first.function();
    HostLookup lookup;
    const auto waiting = [&](bool wait) {
        if (wait) {
            QTimer::singleShot(0, this, [&] {
                resolver = second.function();
                first.open();
            });
        }
    };
    // Find is given the very variable that the timer reassigns while the lookup is gated.
    const std::optional<std::uint32_t> found = lookup.Find("terminal.example", resolver, waiting);
    QCOMPARE(found, TestResolver::loopback());
    QVERIFY(second.names().empty());
}

QTEST_GUILESS_MAIN(HostLookupTest)
#include "HostLookupTest.moc"
