// Which channel the operator's sends go through, and where the target fields send them: the
// terminal type's item selects the channel, which takes the host unchanged and the port as
// StrToIntDef reads it, with the type's own port when the field holds no integer.

#include "ApplyTarget.h"
#include "ChannelSet.h"
#include "TNMUDP.h"

#include <QTest>

#include <memory>
#include <string>

namespace {

// A channel on a port of the system's choosing, in a set of its own that owns it.
struct OpenChannel
{
    // set is declared before channel, so it is built first and Open can be called on it in
    // channel's initializer; local port 0 lets the system choose.
    OpenChannel(int remotePort, const std::string &remoteHost)
        : set(std::make_unique<ChannelSet>())
        , channel(set->Open(0, remotePort, remoteHost))
    { }

    std::unique_ptr<ChannelSet> set;
    TNMUDP *channel;

    // These let a test use an OpenChannel like a pointer to its channel.
    TNMUDP &operator*() const { return *channel; }
    TNMUDP *get() const { return channel; }
};

// The default remote endpoint is never checked by the tests that use it.
OpenChannel openChannel(int remotePort = 9, const std::string &remoteHost = "127.0.0.1")
{
    return OpenChannel(remotePort, remoteHost);
}

} // namespace

// QtTest runs each private slot once per row that its _data slot adds with newRow.
class ApplyTargetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectedChannel_data();
    void selectedChannel();
    void applyTarget_data();
    void applyTarget();
};

// Item 0 selects the first channel; every other index, including -1 for no item, selects the
// second.
void ApplyTargetTest::selectedChannel_data()
{
    QTest::addColumn<int>("itemIndex");
    QTest::addColumn<int>("expected");
    QTest::newRow("GPRS") << 0 << 1;
    QTest::newRow("Ethernet") << 1 << 2;
    QTest::newRow("any other item") << 2 << 2;
    QTest::newRow("no item") << -1 << 2;
}

void ApplyTargetTest::selectedChannel()
{
    QFETCH(int, itemIndex);
    QFETCH(int, expected);
    auto nmudp1 = openChannel();
    auto nmudp2 = openChannel();
    TNMUDP &selected = SelectedChannel(itemIndex, *nmudp1, *nmudp2);
    // Compares addresses, so the very object passed in must come back, not a copy.
    QCOMPARE(&selected, expected == 1 ? nmudp1.get() : nmudp2.get());
}

void ApplyTargetTest::applyTarget_data()
{
    QTest::addColumn<int>("itemIndex");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("expectedChannel");
    QTest::addColumn<int>("expectedPort");

    // Expected ports follow StrToIntDef. A port that is not wholly an integer (empty, letters, a
    // trailing blank) falls back to the type's own port: 1024 for GPRS, 8024 for Ethernet. Leading
    // blanks are skipped, $ marks hexadecimal ($FF is 255), and values above 65535 or below zero
    // are kept.
    QTest::newRow("GPRS") << 0 << "10.1.2.3"
                          << "2000" << 1 << 2000;
    QTest::newRow("Ethernet") << 1 << "10.1.2.3"
                              << "2000" << 2 << 2000;
    QTest::newRow("other item is Ethernet") << 3 << "10.1.2.3"
                                            << "2000" << 2 << 2000;
    QTest::newRow("GPRS, empty port") << 0 << "10.1.2.3"
                                      << "" << 1 << 1024;
    QTest::newRow("Ethernet, empty port") << 1 << "10.1.2.3"
                                          << "" << 2 << 8024;
    QTest::newRow("GPRS, letters") << 0 << "h"
                                   << "abc" << 1 << 1024;
    QTest::newRow("Ethernet, trailing blank") << 1 << "h"
                                              << "12 " << 2 << 8024;
    QTest::newRow("leading blanks") << 1 << "h"
                                    << "  12" << 2 << 12;
    QTest::newRow("hexadecimal") << 0 << "h"
                                 << "$FF" << 1 << 255;
    QTest::newRow("above 65535 kept") << 1 << "h"
                                      << "70000" << 2 << 70000;
    QTest::newRow("negative kept") << 0 << "h"
                                   << "-1" << 1 << -1;
    // The host is copied as given, blanks and the empty string included.
    QTest::newRow("host unchanged, blanks") << 1 << " term .example "
                                            << "5" << 2 << 5;
    QTest::newRow("host unchanged, empty") << 0 << ""
                                           << "5" << 1 << 5;
}

void ApplyTargetTest::applyTarget()
{
    QFETCH(int, itemIndex);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, expectedChannel);
    QFETCH(int, expectedPort);
    // Distinct starting endpoints let the test tell the untouched channel from the changed one.
    auto nmudp1 = openChannel(111, "192.0.2.1");
    auto nmudp2 = openChannel(222, "192.0.2.2");

    ApplyTarget(itemIndex, host.toStdString(), port.toStdString(), *nmudp1, *nmudp2);

    TNMUDP &changed = expectedChannel == 1 ? *nmudp1 : *nmudp2;
    TNMUDP &kept = expectedChannel == 1 ? *nmudp2 : *nmudp1;
    QCOMPARE(changed.RemoteHost, host.toStdString());
    QCOMPARE(changed.RemotePort, expectedPort);
    // The channel not selected must keep its starting host and port.
    QCOMPARE(kept.RemoteHost, std::string(expectedChannel == 1 ? "192.0.2.2" : "192.0.2.1"));
    QCOMPARE(kept.RemotePort, expectedChannel == 1 ? 222 : 111);
}

// Runs the slots without a GUI application; the moc include supplies the Q_OBJECT code for a class
// defined in this .cpp file.
QTEST_GUILESS_MAIN(ApplyTargetTest)
#include "ApplyTargetTest.moc"
