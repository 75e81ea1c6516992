// The terminal address given on the command line (--address): both channels start with it, the
// window shows it, and the first sends go there.

#include "Main.h"
#include "RadioGroup.h"
#include "Support.h"
#include "TNMUDP.h"

#include <QLineEdit>
#include <QPushButton>

#include <string>

class TerminalAddressTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothChannelsStartWithTheAddress_data();
    void bothChannelsStartWithTheAddress();
    void firstSendGoesToTheAddress();
};

void TerminalAddressTest::bothChannelsStartWithTheAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4 address") << QStringLiteral("10.20.30.40");
    QTest::newRow("host name") << QStringLiteral("terminal.example");
    QTest::newRow("the default") << QString::fromLatin1(TForm1::DefaultTerminalAddress);
}

void TerminalAddressTest::bothChannelsStartWithTheAddress()
{
    QFETCH(QString, address);
    WorkingDirectory dir;
    WindowStart start;
    start.terminalAddress = address.toStdString();
    TestWindow w(start);
    TForm1 &f = *w.form;

    QCOMPARE(f.TermIPE->text(), address);
    QCOMPARE(f.NMUDP1->RemoteHost, address.toStdString());
    QCOMPARE(f.NMUDP2->RemoteHost, address.toStdString());
    // Each channel keeps its own ports.
    QCOMPARE(f.NMUDP1->RemotePort, 1024);
    QCOMPARE(f.NMUDP2->RemotePort, 8024);
    QCOMPARE(f.Edit3->text(), QStringLiteral("8024"));

    // Selecting GPRS shows that channel's settings: the same address.
    f.TermTypeRB->SetItemIndex(0);
    QCOMPARE(f.TermIPE->text(), address);
    QCOMPARE(f.Edit3->text(), QStringLiteral("1024"));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void TerminalAddressTest::firstSendGoesToTheAddress()
{
    WorkingDirectory dir;
    WindowStart start;
    start.terminalAddress = "127.0.0.1";
    TestWindow w(start);
    TForm1 &f = *w.form;
    // Only the port is typed; the address is the one the window started with.
    f.Edit3->setText(QString::number(w.terminal.port()));
    f.Edit1->setText(QStringLiteral("ABC"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    int source = 0;
    QCOMPARE(w.terminal.receive(3000, &source), QByteArray("ABC"));
    QCOMPARE(source, w.ethernetPort());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

QTEST_MAIN(TerminalAddressTest)
#include "TerminalAddressTest.moc"
