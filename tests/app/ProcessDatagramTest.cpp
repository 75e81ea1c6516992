// Received datagrams end to end: a terminal on 127.0.0.1 sends real datagrams to the window's
// channels; the window shows them, decodes them, answers them and takes the sender as its target.

#include "ArrivalStamps.h"
#include "Conventions.h"
#include "Endpoint.h"
#include "Main.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "Support.h"
#include "SystemReason.h"
#include "TNMUDP.h"

#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString DefaultAddress = QString::fromLatin1(TForm1::DefaultTerminalAddress);

// A command frame: answered, shown, but it touches neither the terminal fields nor the notice.
// Sent after a datagram under test, its reply and line mark where that datagram's effects end.
const QByteArray FenceCommand = Hex<QByteArray>(frames::EthernetCommandKind2);
const QByteArray FenceReply = Hex<QByteArray>(frames::EthernetCommandKind2Ack);
const QString FenceHexLine = QStringLiteral("0C 02 09 00 42 15 00 00 00 00 00 00 00 59 ");
const QString FenceLine = QString(frames::CommandKind2Line);

// The dump line of a datagram.
QString HexLine(const QByteArray &bytes)
{
    return QString::fromLatin1(::HexLine(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size())));
}

} // namespace

class ProcessDatagramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eventReportIsShownAnsweredAndTakenAsTarget_data();
    void eventReportIsShownAnsweredAndTakenAsTarget();
    void noticeComesWhereItsKindPutsIt_data();
    void noticeComesWhereItsKindPutsIt();
    void commandAcknowledgementIsShownOnly_data();
    void commandAcknowledgementIsShownOnly();
    void bothChannelsReceiveWhicheverTypeIsSelected_data();
    void bothChannelsReceiveWhicheverTypeIsSelected();
    void sizesAtTheEdges_data();
    void sizesAtTheEdges();
    void datagramDuringANoticeIsProcessedInsideIt_data();
    void datagramDuringANoticeIsProcessedInsideIt();
    void refusedReplyCostsNoOtherStep_data();
    void refusedReplyCostsNoOtherStep();
    void refusedRepliesMeanwhileShareTheirBox();
    void answersOfABurstLeaveBeforeANoticeOpens();
    void answersOfABurstArriveInOrderAndExact();
    void refusedAnswerInABurstIsToldOnceAndTheRestAnswered();
    void ownDatagramIsShownButNotAnswered_data();
    void ownDatagramIsShownButNotAnswered();
    void windows1250TextIsShownAsItsLetters_data();
    void windows1250TextIsShownAsItsLetters();
    void burstOnBothChannelsIsHandledInTheOrderSent_data();
    void burstOnBothChannelsIsHandledInTheOrderSent();
};

void ProcessDatagramTest::eventReportIsShownAnsweredAndTakenAsTarget_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("GPRS terminal while Ethernet is selected")
        << 1 << QStringList({"vGPRS w Ethernet"});
    QTest::newRow("GPRS terminal while GPRS is selected") << 0 << QStringList();
}

void ProcessDatagramTest::eventReportIsShownAnsweredAndTakenAsTarget()
{
    QFETCH(int, item);
    QFETCH(QStringList, notices);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.TermTypeRB->SetItemIndex(item);
    QCOMPARE(f.TermIPE->text(), DefaultAddress);

    w.terminal.sendTo(w.ethernetPort(), Hex<QByteArray>(frames::GprsEvent));
    int source = 0;
    QCOMPARE(w.terminal.receive(3000, &source), Hex<QByteArray>(frames::GprsEventAck));
    QCOMPARE(source, w.ethernetPort());
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({frames::EventLine}));
    QCOMPARE(f.Memo2->Lines(), QStringList({"0C 01 05 12 34 03 13 01 02 00 00 00 00 58 "}));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("1234"));
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.boxes.messages, notices);
    QVERIFY(w.boxes.exceptions.isEmpty());

    // Only the receiving channel now sends to the sender.
    QCOMPARE(f.NMUDP2->RemoteHost, std::string("127.0.0.1"));
    QCOMPARE(f.NMUDP1->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
    QCOMPARE(f.TermTypeRB->ItemIndex(), item);
}

void ProcessDatagramTest::noticeComesWhereItsKindPutsIt_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("lineBeforeNotice");

    QTest::newRow("terminal report from Ethernet while GPRS is selected")
        << 0 << Hex<QByteArray>(frames::EthernetMeasurementsL0)
        << Hex<QByteArray>(frames::EthernetMeasurementsL0Ack) << frames::MeasurementsL0Line << "42"
        << "Ethernet w vGPRS" << false;
    QTest::newRow("terminal report from GPRS while Ethernet is selected")
        << 1 << Hex<QByteArray>(frames::GprsMeasurementsL0)
        << Hex<QByteArray>(frames::GprsMeasurementsL0Ack) << frames::MeasurementsL0Line << "42"
        << "vGPRS w Ethernet" << false;
    QTest::newRow("event report from GPRS while Ethernet is selected")
        << 1 << Hex<QByteArray>(frames::GprsEvent) << Hex<QByteArray>(frames::GprsEventAck)
        << frames::EventLine << "1234"
        << "vGPRS w Ethernet" << true;
    QTest::newRow("text report from GPRS while Ethernet is selected")
        << 1 << Hex<QByteArray>(frames::GprsText) << Hex<QByteArray>(frames::GprsText)
        << frames::TextLine << "42"
        << "vGPRS w Ethernet" << true;
}

void ProcessDatagramTest::noticeComesWhereItsKindPutsIt()
{
    QFETCH(int, item);
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    QFETCH(QString, number);
    QFETCH(QString, notice);
    QFETCH(bool, lineBeforeNotice);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.TermTypeRB->SetItemIndex(item);

    // What the operator sees while the notice is open.
    QStringList linesAtNotice;
    QString numberAtNotice;
    QString addressAtNotice;
    QByteArray replyAtNotice;
    w.boxes.whileMessageOpen = [&](const QString &) {
        linesAtNotice = f.Memo1->Lines();
        numberAtNotice = f.TermNoE->text();
        addressAtNotice = f.TermIPE->text();
        replyAtNotice = w.terminal.receive(3000);
    };

    w.terminal.sendTo(w.localPort(item == 0 ? 1 : 2), datagram);
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({line}));
    QCOMPARE(w.boxes.messages, QStringList({notice}));
    QCOMPARE(linesAtNotice, lineBeforeNotice ? QStringList({line}) : QStringList());
    // The reply and the terminal fields always come before the notice.
    QCOMPARE(replyAtNotice, reply);
    QCOMPARE(numberAtNotice, number);
    QCOMPARE(addressAtNotice, QStringLiteral("127.0.0.1"));
    QCOMPARE(f.TermNoE->text(), number);
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(datagram)}));
}

void ProcessDatagramTest::commandAcknowledgementIsShownOnly_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("line");
    QTest::newRow("code A0") << Hex<QByteArray>(frames::GprsA0Ack) << frames::MeasurementsL0Line;
    QTest::newRow("code A1") << Hex<QByteArray>(frames::GprsA1Ack) << frames::MeasurementsL4Line;
    QTest::newRow("code 05") << Hex<QByteArray>("0C 20 07 00 42 05 12 34 56 78 9A BC 00 58")
                             << "Potwierdzenie rozkazu - Obiekt: 42   Rozkaz: 05";
}

void ProcessDatagramTest::commandAcknowledgementIsShownOnly()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, line);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    w.terminal.sendTo(w.ethernetPort(), datagram);
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({line}));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(datagram)}));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("Brak"));
    QCOMPARE(f.TermIPE->text(), DefaultAddress);
    QCOMPARE(f.NMUDP2->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
    QVERIFY(w.boxes.messages.isEmpty());

    // Not answered: the first datagram back is the reply to the one sent after it.
    w.terminal.sendTo(w.ethernetPort(), FenceCommand);
    QCOMPARE(w.terminal.receive(), FenceReply);
    QCOMPARE(f.Memo1->Lines(), QStringList({line, FenceLine}));
}

void ProcessDatagramTest::bothChannelsReceiveWhicheverTypeIsSelected_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QStringList>("notices");
    const QStringList notice = {"Ethernet w vGPRS"};
    QTest::newRow("GPRS selected, GPRS channel") << 0 << 1 << notice;
    QTest::newRow("GPRS selected, Ethernet channel") << 0 << 2 << notice;
    QTest::newRow("Ethernet selected, GPRS channel") << 1 << 1 << QStringList();
    QTest::newRow("Ethernet selected, Ethernet channel") << 1 << 2 << QStringList();
}

void ProcessDatagramTest::bothChannelsReceiveWhicheverTypeIsSelected()
{
    QFETCH(int, item);
    QFETCH(int, channel);
    QFETCH(QStringList, notices);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.TermTypeRB->SetItemIndex(item);
    // Sent from a port of its own: the reply goes to the channel's port, never the sender's.
    LoopbackPeer<QByteArray> sender(RunEventLoop);
    sender.sendTo(w.localPort(channel), Hex<QByteArray>(frames::EthernetEvent));

    // The reply leaves through the channel that received the datagram.
    int source = 0;
    QCOMPARE(w.terminal.receive(3000, &source), Hex<QByteArray>(frames::EthernetEventAck));
    QCOMPARE(source, w.localPort(channel));
    QVERIFY(sender.nothingWithin(50));
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({frames::EventLine}));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("1234"));
    QCOMPARE(w.boxes.messages, notices);
    QCOMPARE(w.channel(channel)->RemoteHost, std::string("127.0.0.1"));
    QCOMPARE(w.channel(3 - channel)->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
}

void ProcessDatagramTest::sizesAtTheEdges_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("number");

    // An event report whose bytes after the marker are filler: decoded, and returned whole.
    QByteArray largest = Hex<QByteArray>(frames::EthernetEvent);
    largest.append(QByteArray(64 - largest.size(), '\xEE'));
    QByteArray largestReply = largest;
    largestReply[1] = '\x10';

    QTest::newRow("64 bytes") << largest << true << frames::EventLine << largestReply << "1234";
    QTest::newRow("65 bytes") << (largest + '\xEE') << false << QString() << QByteArray() << "Brak";
    QTest::newRow("empty") << QByteArray("") << true << "Komunikat: " << QByteArray() << "Brak";
    QTest::newRow("3000 bytes") << (largest + QByteArray(3000 - 64, '\xEE')) << false << QString()
                                << QByteArray() << "Brak";
}

void ProcessDatagramTest::sizesAtTheEdges()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, shown);
    QFETCH(QString, line);
    QFETCH(QByteArray, reply);
    QFETCH(QString, number);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    w.terminal.sendTo(w.ethernetPort(), datagram);
    w.terminal.sendTo(w.ethernetPort(), FenceCommand);

    if (!reply.isEmpty())
        QCOMPARE(w.terminal.receive(), reply);
    QCOMPARE(w.terminal.receive(), FenceReply);
    QTRY_VERIFY(f.Memo1->Lines().contains(FenceLine));
    const QStringList dump
        = shown ? QStringList({HexLine(datagram), FenceHexLine}) : QStringList({FenceHexLine});
    const QStringList lines = shown ? QStringList({line, FenceLine}) : QStringList({FenceLine});
    QCOMPARE(f.Memo2->Lines(), dump);
    QCOMPARE(f.Memo1->Lines(), lines);
    QCOMPARE(f.TermNoE->text(), number);
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void ProcessDatagramTest::datagramDuringANoticeIsProcessedInsideIt_data()
{
    QTest::addColumn<QByteArray>("outer");
    QTest::addColumn<QStringList>("linesAtNotice");
    QTest::addColumn<QStringList>("finalLines");

    const QString inner
        = QStringLiteral("Obiekt: 5678   Podsystem: 03   Zdarzenie: 130   Sektor: 102");
    // The notice is the text report's last step: nothing of it is left for after the box.
    QTest::newRow("text report's notice")
        << Hex<QByteArray>(frames::GprsText) << QStringList({frames::TextLine})
        << QStringList({frames::TextLine, inner});
    // The notice comes before the terminal report's line, which is written from its own bytes
    // once the box closes, after the inner datagram's line.
    QTest::newRow("terminal report's notice")
        << Hex<QByteArray>(frames::GprsMeasurementsL0) << QStringList()
        << QStringList({inner, frames::MeasurementsL0Line});
}

void ProcessDatagramTest::datagramDuringANoticeIsProcessedInsideIt()
{
    QFETCH(QByteArray, outer);
    QFETCH(QStringList, linesAtNotice);
    QFETCH(QStringList, finalLines);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    // An event report of another object, from an Ethernet terminal: no notice of its own.
    const QByteArray inner = Hex<QByteArray>("0C 01 05 56 78 03 13 01 02 00 00 00 00 59");
    const QString innerLine
        = QStringLiteral("Obiekt: 5678   Podsystem: 03   Zdarzenie: 130   Sektor: 102");

    int notices = 0;
    QStringList seenAtNotice;
    QString numberAtNotice;
    bool innerDoneInside = false;
    QString numberAfterInner;
    w.boxes.whileMessageOpen = [&](const QString &) {
        if (notices++ > 0)
            return;
        seenAtNotice = f.Memo1->Lines();
        numberAtNotice = f.TermNoE->text();
        w.terminal.sendTo(w.ethernetPort(), inner);
        QTRY_VERIFY(f.Memo1->Lines().contains(innerLine));
        innerDoneInside = true;
        numberAfterInner = f.TermNoE->text();
    };

    w.terminal.sendTo(w.ethernetPort(), outer);
    QTRY_COMPARE(f.Memo1->Lines(), finalLines);
    QVERIFY(innerDoneInside);
    QCOMPARE(notices, 1);
    QCOMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));
    QCOMPARE(seenAtNotice, linesAtNotice);
    QCOMPARE(numberAtNotice, QStringLiteral("42"));
    // The outer datagram set the terminal number before its notice; the inner one's stays.
    QCOMPARE(numberAfterInner, QStringLiteral("5678"));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("5678"));
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(outer), HexLine(inner)}));

    // Each reply carries its own datagram's bytes, the outer one first.
    QByteArray outerReply = outer;
    if (outer[0] == '\x0C')
        outerReply[1] = '\x40';
    QByteArray innerReply = inner;
    innerReply[1] = '\x10';
    QCOMPARE(w.terminal.receive(), outerReply);
    QCOMPARE(w.terminal.receive(), innerReply);
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void ProcessDatagramTest::refusedReplyCostsNoOtherStep_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("notices");

    const QString sender = QStringLiteral("127.0.0.1");
    const QStringList notice = {QStringLiteral("vGPRS w Ethernet")};
    QTest::newRow("event report") << Hex<QByteArray>(frames::GprsEvent) << frames::EventLine
                                  << "1234" << sender << notice;
    QTest::newRow("terminal report") << Hex<QByteArray>(frames::GprsMeasurementsL0)
                                     << frames::MeasurementsL0Line << "42" << sender << notice;
    QTest::newRow("text report") << Hex<QByteArray>(frames::GprsText) << frames::TextLine << "42"
                                 << sender << notice;
    QTest::newRow("text report without notice")
        << Hex<QByteArray>(frames::EthernetTextOfFive) << frames::TextOfFiveLine << "42" << sender
        << QStringList();
    QTest::newRow("command") << Hex<QByteArray>(frames::GprsCommandKind3)
                             << frames::CommandKind3Line << "Brak" << DefaultAddress
                             << QStringList();
}

void ProcessDatagramTest::refusedReplyCostsNoOtherStep()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, line);
    QFETCH(QString, number);
    QFETCH(QString, address);
    QFETCH(QStringList, notices);

    // The system's own reason for refusing a datagram to port 0.
    QString reason;
    {
        LoopbackPeer<QByteArray> probe;
        QVERIFY(!probe.sendTo(0, QByteArray("x")));
        reason = QString::fromUtf8(SystemReason(probe.errorNumber()));
    }

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.NMUDP2->RemotePort = 0;
    // The refusal is told after every other step, the notice included.
    QStringList errorsAtNotice;
    w.boxes.whileMessageOpen = [&](const QString &) { errorsAtNotice = w.boxes.exceptions; };
    QStringList linesAtError;
    QString numberAtError;
    QString addressAtError;
    w.boxes.whileExceptionOpen = [&](const QString &) {
        linesAtError = f.Memo1->Lines();
        numberAtError = f.TermNoE->text();
        addressAtError = f.TermIPE->text();
    };

    w.terminal.sendTo(w.ethernetPort(), datagram);
    QTRY_COMPARE(w.boxes.exceptions, QStringList({reason}));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(datagram)}));
    QCOMPARE(f.Memo1->Lines(), QStringList({line}));
    QCOMPARE(f.TermNoE->text(), number);
    QCOMPARE(f.TermIPE->text(), address);
    QCOMPARE(w.boxes.messages, notices);
    QVERIFY(errorsAtNotice.isEmpty());
    QCOMPARE(linesAtError, QStringList({line}));
    QCOMPARE(numberAtError, number);
    QCOMPARE(addressAtError, address);
    QCOMPARE(f.NMUDP2->RemoteHost, std::string("127.0.0.1"));

    // The channel goes on receiving and answering.
    f.NMUDP2->RemotePort = w.terminal.port();
    w.terminal.sendTo(w.ethernetPort(), FenceCommand);
    QCOMPARE(w.terminal.receive(), FenceReply);
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({line, FenceLine}));
    QCOMPARE(w.boxes.exceptions.size(), 1);
}

void ProcessDatagramTest::refusedRepliesMeanwhileShareTheirBox()
{
    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.NMUDP2->RemotePort = 0;
    const QByteArray first = Hex<QByteArray>(frames::EthernetEvent);
    const QByteArray second = Hex<QByteArray>("0C 01 05 56 78 03 13 01 02 00 00 00 00 59");
    const QString secondLine
        = QStringLiteral("Obiekt: 5678   Podsystem: 03   Zdarzenie: 130   Sektor: 102");

    // While the first refusal's box is open, a second refused reply is handled in full inside it,
    // and its box, of the same text, is not opened on top.
    int boxes = 0;
    bool secondDoneInside = false;
    w.boxes.whileExceptionOpen = [&](const QString &) {
        if (boxes++ > 0)
            return;
        w.terminal.sendTo(w.ethernetPort(), second);
        QTRY_VERIFY(f.Memo1->Lines().contains(secondLine));
        secondDoneInside = true;
    };

    w.terminal.sendTo(w.ethernetPort(), first);
    QTRY_VERIFY(secondDoneInside);
    QCOMPARE(boxes, 1);
    QCOMPARE(w.boxes.exceptions.size(), 1);
    QCOMPARE(f.Memo1->Lines(), QStringList({frames::EventLine, secondLine}));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(first), HexLine(second)}));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("5678"));
}

// An event report of object number (four decimal digits) with the terminal-type marker.
QByteArray EventReportOf(int object, char marker)
{
    QByteArray report = Hex<QByteArray>("0C 01 05 00 00 03 13 01 02 00 00 00 00 00");
    report[3] = static_cast<char>(((object / 1000) << 4) | (object / 100 % 10));
    report[4] = static_cast<char>(((object / 10 % 10) << 4) | (object % 10));
    report[13] = marker;
    return report;
}

QByteArray AnswerTo(const QByteArray &report)
{
    QByteArray answer = report;
    answer[1] = static_cast<char>(report[1] * 16);
    return answer;
}

void ProcessDatagramTest::answersOfABurstLeaveBeforeANoticeOpens()
{
    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    // Five reports sent at once, so that the channel takes them together; the third comes from a
    // GPRS terminal while Ethernet is selected, and its notice opens while two wait behind it.
    QList<QByteArray> burst;
    for (int i = 0; i < 5; ++i)
        burst.append(EventReportOf(1001 + i, i == 2 ? 'X' : 'Y'));

    // What is at the terminal the moment the notice is open, taken without letting the window
    // run: the answers to the reports before it, and to its own, must be there already.
    QList<QByteArray> atNotice;
    w.boxes.whileMessageOpen = [&](const QString &) {
        for (int i = 0; i < 3; ++i)
            atNotice.append(w.terminal.receive(1));
    };
    for (const QByteArray &report : burst)
        w.terminal.sendTo(w.ethernetPort(), report);

    QTRY_COMPARE(f.Memo2->LineCount(), 5);
    QCOMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));
    QCOMPARE(atNotice,
             QList<QByteArray>({AnswerTo(burst[0]), AnswerTo(burst[1]), AnswerTo(burst[2])}));
    QCOMPARE(w.terminal.receive(), AnswerTo(burst[3]));
    QCOMPARE(w.terminal.receive(), AnswerTo(burst[4]));
    QVERIFY(w.terminal.nothingWithin(50));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("1005"));
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void ProcessDatagramTest::answersOfABurstArriveInOrderAndExact()
{
    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    // More than one batch of every kind that is answered, and of one that is not, sent at once.
    const QList<QByteArray> kinds = {
        Hex<QByteArray>("0C 01 05 12 34 03 13 01 02 00 00 00 00 59"),
        Hex<QByteArray>("0C 04 07 00 42 00 12 34 56 78 9A BC 00 59"),
        Hex<QByteArray>("0C 03 09 00 42 15 01 02 03 04 05 06 07 59"),
        Hex<QByteArray>("0C 02 09 00 42 15 00 00 00 00 00 00 00 59"),
        Hex<QByteArray>("08 41 42 43 44 45 00 00 42 59"),
        Hex<QByteArray>("0C 20 07 00 42 05 12 34 56 78 9A BC 00 59"),
    };
    constexpr int Count = 150;
    QStringList dump;
    QList<QByteArray> answers;
    for (int i = 0; i < Count; ++i) {
        QByteArray datagram = kinds[i % kinds.size()];
        datagram[2] = static_cast<char>(i); // the frame counter tells them apart
        if (datagram[0] == '\x08')
            datagram[5] = static_cast<char>('A' + i % 26);
        w.terminal.sendTo(w.ethernetPort(), datagram);
        dump.append(HexLine(datagram));
        if (datagram[0] == '\x08')
            answers.append(datagram);
        else if (datagram[1] != '\x20')
            answers.append(AnswerTo(datagram));
    }

    for (const QByteArray &answer : answers)
        QCOMPARE(w.terminal.receive(), answer);
    QVERIFY(w.terminal.nothingWithin(50));
    QTRY_COMPARE(f.Memo2->Lines(), dump);
    QCOMPARE(f.Memo1->LineCount(), Count);
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

// Sends bytes to 127.0.0.1:port as a UDP datagram from source:sourcePort, which need not be an
// address of this host; a raw socket, so root only. False when it cannot be sent.
bool SendFrom(const char *source, int sourcePort, int port, const QByteArray &bytes)
{
    std::uint32_t sourceAddress = 0;
    if (!net::ParseDottedAddress(source, sourceAddress))
        return false;
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0)
        return false;
    QByteArray packet(20 + 8, '\0');
    const auto put16 = [&packet](int at, int value) {
        packet[at] = static_cast<char>(value >> 8);
        packet[at + 1] = static_cast<char>(value);
    };
    packet[0] = 0x45; // IPv4, 20-byte header; the system fills in the checksum and the id
    put16(2, int(packet.size() + bytes.size()));
    packet[8] = 64; // time to live
    packet[9] = IPPROTO_UDP;
    const std::uint32_t from = htonl(sourceAddress);
    std::memcpy(packet.data() + 12, &from, 4);
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::memcpy(packet.data() + 16, &loopback, 4);
    put16(20, sourcePort);
    put16(22, port);
    put16(24, int(8 + bytes.size())); // a zero UDP checksum: none
    packet.append(bytes);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = loopback;
    const bool sent = ::sendto(fd, packet.constData(), static_cast<std::size_t>(packet.size()), 0,
                               reinterpret_cast<sockaddr *>(&to), sizeof to)
                      == packet.size();
    ::close(fd);
    return sent;
}

void ProcessDatagramTest::refusedAnswerInABurstIsToldOnceAndTheRestAnswered()
{
    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    // The middle report claims the loopback's broadcast address as its sender: the system
    // refuses an answer to it, without SO_BROADCAST, and nothing leaves the host.
    const QByteArray first = EventReportOf(1001, 'Y');
    const QByteArray middle = EventReportOf(1002, 'Y');
    const QByteArray last = EventReportOf(1003, 'Y');
    w.terminal.sendTo(w.ethernetPort(), first);
    if (!SendFrom("127.255.255.255", w.terminal.port(), w.ethernetPort(), middle))
        QSKIP("a datagram from another address needs a raw socket (root)");
    w.terminal.sendTo(w.ethernetPort(), last);

    QStringList linesAtError;
    w.boxes.whileExceptionOpen = [&](const QString &) { linesAtError = f.Memo1->Lines(); };
    QCOMPARE(w.terminal.receive(), AnswerTo(first));
    QCOMPARE(w.terminal.receive(), AnswerTo(last));
    QTRY_COMPARE(w.boxes.exceptions, QStringList({QString::fromUtf8(SystemReason(EACCES))}));
    const QStringList lines = {
        QStringLiteral("Obiekt: 1001   Podsystem: 03   Zdarzenie: 130   Sektor: 102"),
        QStringLiteral("Obiekt: 1002   Podsystem: 03   Zdarzenie: 130   Sektor: 102"),
        QStringLiteral("Obiekt: 1003   Podsystem: 03   Zdarzenie: 130   Sektor: 102"),
    };
    QCOMPARE(f.Memo1->Lines(), lines);
    // Told after the refused datagram's own steps.
    QVERIFY(linesAtError.contains(lines[1]));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(first), HexLine(middle), HexLine(last)}));

    // Once, and the channel goes on answering.
    w.terminal.sendTo(w.ethernetPort(), FenceCommand);
    QCOMPARE(w.terminal.receive(), FenceReply);
    QTRY_COMPARE(f.Memo1->LineCount(), 4);
    QCOMPARE(w.boxes.exceptions.size(), 1);
    QVERIFY(w.terminal.nothingWithin(50));
}

void ProcessDatagramTest::ownDatagramIsShownButNotAnswered_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("typed");
    // A text report typed by the operator, with the marker of the selected type: no notice.
    const QString ethernetReport = QStringLiteral("07,\"ABCD\",00,00,42,59");
    const QString gprsReport = QStringLiteral("07,\"ABCD\",00,00,42,58");
    QTest::newRow("Ethernet, at its own port") << 1 << 2 << ethernetReport;
    QTest::newRow("Ethernet, at the GPRS channel's port") << 1 << 1 << ethernetReport;
    QTest::newRow("GPRS, at its own port") << 0 << 1 << gprsReport;
    QTest::newRow("GPRS, at the Ethernet channel's port") << 0 << 2 << gprsReport;
}

void ProcessDatagramTest::ownDatagramIsShownButNotAnswered()
{
    QFETCH(int, item);
    QFETCH(int, to);
    QFETCH(QString, typed);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.TermTypeRB->SetItemIndex(item);
    f.TermIPE->setText(QStringLiteral("127.0.0.1"));
    f.Edit3->setText(QString::number(w.localPort(to)));
    f.Edit1->setText(typed);
    QTest::mouseClick(f.Button1, Qt::LeftButton);

    const QByteArray datagram
        = Hex<QByteArray>(item == 1 ? frames::EthernetText : frames::GprsText);
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({frames::TextLine}));
    // An answer would come back at once, and again; nothing does.
    QTest::qWait(300);
    QCOMPARE(f.Memo1->Lines(), QStringList({frames::TextLine}));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(datagram)}));
    // The receiving channel, when it is the other one, answers the terminal: nothing came there.
    QVERIFY(w.terminal.nothingWithin(50));
    // Decoded as ever: the fields are set. The receiving channel's target stays as it was.
    QCOMPARE(f.TermNoE->text(), QStringLiteral("42"));
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.1"));
    const int selected = item == 0 ? 1 : 2;
    if (to != selected)
        QCOMPARE(w.channel(to)->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());

    // A terminal's datagram on the same channel is answered as ever.
    w.channel(to)->RemotePort = w.terminal.port();
    w.terminal.sendTo(w.localPort(to), FenceCommand);
    QCOMPARE(w.terminal.receive(), FenceReply);
}

void ProcessDatagramTest::windows1250TextIsShownAsItsLetters_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("answered");
    QTest::newRow("text report") << Hex<QByteArray>("07 B3 B9 9C 9F 00 00 42 59") << "łąśź 42"
                                 << true;
    QTest::newRow("other datagram")
        << Hex<QByteArray>("B3 B9 9C 9F A5 41") << "Komunikat: łąśźĄ" << false;
    // Past the first eight characters, in the last few, of a line otherwise ASCII.
    QTest::newRow("one letter at the end")
        << Hex<QByteArray>("41 41 41 B9") << "Komunikat: AAAą" << false;
}

void ProcessDatagramTest::windows1250TextIsShownAsItsLetters()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, line);
    QFETCH(bool, answered);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    w.terminal.sendTo(w.ethernetPort(), datagram);
    w.terminal.sendTo(w.ethernetPort(), FenceCommand);
    if (answered)
        QCOMPARE(w.terminal.receive(), datagram);
    QCOMPARE(w.terminal.receive(), FenceReply);
    QTRY_COMPARE(f.Memo1->Lines(), QStringList({line, FenceLine}));
    QCOMPARE(f.Memo2->Lines(), QStringList({HexLine(datagram), FenceHexLine}));
    QVERIFY(w.boxes.messages.isEmpty());
}

void ProcessDatagramTest::burstOnBothChannelsIsHandledInTheOrderSent_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("alternately to both channels") << "alternate";
    QTest::newRow("three hundred to one, then one to the other") << "burst";
}

void ProcessDatagramTest::burstOnBothChannelsIsHandledInTheOrderSent()
{
    QFETCH(QString, pattern);
    QVERIFY2(ArrivalStampsOn(), "the system does not stamp datagrams at their arrival");
    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    // Event reports of the objects 1 ... N, the last 9999, from terminals of the selected type
    // (no notices), to both channels.
    const int count = pattern == QLatin1String("alternate") ? 200 : 301;
    QStringList lines;
    QList<QByteArray> answers;
    QByteArray last;
    for (int i = 0; i < count; ++i) {
        const bool gprs = pattern == QLatin1String("alternate") ? i % 2 == 0 : i == count - 1;
        const int object = i == count - 1 ? 9999 : i + 1;
        QByteArray report = EventReportOf(object, 'Y');
        w.terminal.sendTo(w.localPort(gprs ? 1 : 2), report);
        lines.append(QStringLiteral("Obiekt: %1   Podsystem: 03   Zdarzenie: 130   Sektor: 102")
                         .arg(object));
        answers.append(AnswerTo(report));
    }
    QTRY_COMPARE(f.Memo1->LineCount(), count);
    QCOMPARE(f.Memo1->Lines(), lines);
    // The terminal fields name the last reporter, whichever channel it spoke on.
    QCOMPARE(f.TermNoE->text(), QStringLiteral("9999"));
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.1"));
    // The answers arrive in the order the reports were sent.
    for (int i = 0; i < count; ++i)
        QCOMPARE(w.terminal.receive(), answers[i]);
    QVERIFY(w.terminal.nothingWithin(50));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

QTEST_MAIN(ProcessDatagramTest)
#include "ProcessDatagramTest.moc"
