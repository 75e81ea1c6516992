// "Wyślij rozkaz" end to end: the command list, the terminal number and the selected type become a
// command frame on the wire at the test's terminal on 127.0.0.1.

#include "Main.h"
#include "RadioGroup.h"
#include "Support.h"
#include "TNMUDP.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Name of the command list; every test writes it into the WorkingDirectory before building
// TestWindow, so the window's combo box is filled from it. With TwoCommands the box starts on the
// second entry, as clockCommandCarriesTheDateAndTime checks.
const QString CommandFile = QStringLiteral("rozkazy.txt");
// Two entries whose first two characters become the code byte of the frame: 0x41 and 0xA1.
const QByteArray TwoCommands("41 Test\nA1 Czas\n");

// The selected terminal type, the terminal number, and the selected channel pointed at the
// test's terminal.
void Target(TestWindow &w, int item, const QString &terminalNumber)
{
    // The type is chosen before aimAtTerminal, so the channel pointed at the test's terminal is
    // the one matching that type.
    w.form->TermTypeRB->SetItemIndex(item);
    w.aimAtTerminal();
    w.form->TermNoE->setText(terminalNumber);
}

void ClickSend(TestWindow &w)
{
    QTest::mouseClick(w.form->SendOrderBtn, Qt::LeftButton);
}

// Empty when bytes 6-12 of the frame hold, in packed decimal, a local date and time between
// `before` (to the second) and `after`; otherwise what is wrong.
QString DateTimeProblem(const QByteArray &frame, const QDateTime &before, const QDateTime &after)
{
    // The seven fields in order are century, year in century, month, day, hour, minute and second.
    // Each byte holds two decimal digits, so 0x59 gives 59 while 0x5A is rejected.
    int fields[7];
    for (int i = 0; i < 7; ++i) {
        const auto byte = static_cast<unsigned char>(frame[6 + i]);
        if ((byte >> 4) > 9 || (byte & 0x0F) > 9)
            return QStringLiteral("byte %1 is not packed decimal: %2").arg(6 + i).arg(byte, 2, 16);
        fields[i] = (byte >> 4) * 10 + (byte & 0x0F);
    }
    const QDateTime sent(QDate(fields[0] * 100 + fields[1], fields[2], fields[3]),
                         QTime(fields[4], fields[5], fields[6]));
    // The frame carries whole seconds only. Dropping the milliseconds of `before` keeps a frame
    // stamped 10:00:00 from failing when the click started at 10:00:00.700.
    const QDateTime earliest = before.addMSecs(-before.time().msec());
    // An impossible value such as month 13 gives an invalid QDateTime and is reported here rather
    // than compared.
    if (!sent.isValid() || sent < earliest || sent > after)
        return QStringLiteral("%1 is not between %2 and %3")
            .arg(sent.toString(Qt::ISODate), earliest.toString(Qt::ISODate),
                 after.toString(Qt::ISODate));
    return QString();
}

} // namespace

class OrderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void clockCommandCarriesTheDateAndTime_data();
    void clockCommandCarriesTheDateAndTime();
    void counterWrapsFrom255To0();
    void entryGivesTheCodeAndTheDate_data();
    void entryGivesTheCodeAndTheDate();
    void silentStopsApplyTheTargetOnly_data();
    void silentStopsApplyTheTargetOnly();
    void failedSendStillAdvancesTheCounter();

private:
    // OrderCounter is global and each test sets it. init saves it and cleanup restores it, so no
    // test leaves a changed counter to the next.
    std::uint8_t m_savedCounter = 0;
};

void OrderTest::init()
{
    m_savedCounter = OrderCounter;
}

void OrderTest::cleanup()
{
    OrderCounter = m_savedCounter;
}

void OrderTest::clockCommandCarriesTheDateAndTime_data()
{
    // Item 1 selects Ethernet and item 0 selects GPRS. The marker is the expected last frame byte,
    // 'Y' or 'X'.
    QTest::addColumn<int>("item");
    QTest::addColumn<char>("marker");
    QTest::newRow("Ethernet") << 1 << 'Y';
    QTest::newRow("GPRS") << 0 << 'X';
}

void OrderTest::clockCommandCarriesTheDateAndTime()
{
    QFETCH(int, item);
    QFETCH(char, marker);

    WorkingDirectory dir;
    dir.write(CommandFile, TwoCommands);
    TestWindow w;
    TForm1 &f = *w.form;
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("A1 Czas"));
    Target(w, item, QStringLiteral("1234"));
    // Each click puts the current counter into byte 2 and then increments it. Starting at 5, two
    // clicks send 5 and 6 and leave 7.
    OrderCounter = 5;

    for (const char counter : {'\x05', '\x06'}) {
        const QDateTime before = QDateTime::currentDateTime();
        ClickSend(w);
        const QDateTime after = QDateTime::currentDateTime();
        int source = 0;
        const QByteArray frame = w.terminal.receive(3000, &source);
        QCOMPARE(frame.size(), 14);
        // The frame is 0C, 02, counter, then terminal number 1234 as the two packed bytes 12 34,
        // then code A1. The placeholder byte 2 is replaced by the counter of this round.
        QByteArray head = Hex<QByteArray>("0C 02 00 12 34 A1");
        head[2] = counter;
        QCOMPARE(frame.left(6), head);
        QCOMPARE(frame[13], marker);
        const QString problem = DateTimeProblem(frame, before, after);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(source, item == 0 ? w.gprsPort() : w.ethernetPort());
    }
    QCOMPARE(OrderCounter, std::uint8_t(7));
    QVERIFY(w.boxes.exceptions.isEmpty());
    QVERIFY(w.boxes.messages.isEmpty());
}

void OrderTest::counterWrapsFrom255To0()
{
    WorkingDirectory dir;
    dir.write(CommandFile, TwoCommands);
    TestWindow w;
    TForm1 &f = *w.form;
    f.ComboBox1->setCurrentIndex(0);
    Target(w, 1, QStringLiteral("7"));
    // The counter is a uint8_t, so incrementing 255 gives 0. The first click still carries 255,
    // and the second carries 0.
    OrderCounter = 255;
    ClickSend(w);
    QCOMPARE(w.terminal.receive(), Hex<QByteArray>(frames::EthernetCommand41));
    QCOMPARE(OrderCounter, std::uint8_t(0));
    ClickSend(w);
    // The frame holds terminal number 7 as 00 07, counter 00 and code 41. Code 41 has no date, so
    // seven zero bytes follow, then 0x59 ('Y') for Ethernet.
    QCOMPARE(w.terminal.receive(), Hex<QByteArray>("0C 02 00 00 07 41 00 00 00 00 00 00 00 59"));
    QCOMPARE(OrderCounter, std::uint8_t(1));
}

void OrderTest::entryGivesTheCodeAndTheDate_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("dated");
    // dated says whether bytes 6-12 hold the send time or zeros. Here only the upper-case A0 entry
    // is expected to be dated, while lower-case a0 gives code 0xA0 with zeros.
    QTest::newRow("41 Test") << TwoCommands << 0 << 0x41 << false;
    QTest::newRow("A0 clock") << QByteArray("A0 Ustaw czas\n") << 0 << 0xA0 << true;
    QTest::newRow("a0 in lower case") << QByteArray("a0 ustaw czas\n") << 0 << 0xA0 << false;
    // The one-character entry "7" yields 0x70, its single digit landing in the high half of the
    // code byte.
    QTest::newRow("single character 7") << QByteArray("41\n7\n") << 1 << 0x70 << false;
}

void OrderTest::entryGivesTheCodeAndTheDate()
{
    QFETCH(QByteArray, commands);
    QFETCH(int, index);
    QFETCH(int, code);
    QFETCH(bool, dated);

    WorkingDirectory dir;
    dir.write(CommandFile, commands);
    TestWindow w;
    TForm1 &f = *w.form;
    f.ComboBox1->setCurrentIndex(index);
    QCOMPARE(f.ComboBox1->currentIndex(), index);
    Target(w, 1, QStringLiteral("1234"));
    // 0x33 is expected in byte 2 and must become 0x34 after the one send.
    OrderCounter = 0x33;

    const QDateTime before = QDateTime::currentDateTime();
    ClickSend(w);
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray frame = w.terminal.receive();
    QCOMPARE(frame.size(), 14);
    QCOMPARE(frame.left(5), Hex<QByteArray>("0C 02 33 12 34"));
    QCOMPARE(static_cast<unsigned char>(frame[5]), static_cast<unsigned char>(code));
    QCOMPARE(frame[13], 'Y');
    if (dated) {
        const QString problem = DateTimeProblem(frame, before, after);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    } else {
        QCOMPARE(frame.mid(6, 7), QByteArray(7, '\0'));
    }
    QCOMPARE(OrderCounter, std::uint8_t(0x34));
}

void OrderTest::silentStopsApplyTheTargetOnly_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("terminalNumber");
    QTest::addColumn<int>("item");
    // In every row the click sends nothing and leaves the counter at 9, yet the selected channel
    // is still aimed at the test's terminal.
    QTest::newRow("terminal number Brak") << TwoCommands << 1 << "Brak" << 1;
    QTest::newRow("terminal number 12x") << TwoCommands << 1 << "12x" << 1;
    QTest::newRow("terminal number -1, GPRS") << TwoCommands << 1 << "-1" << 0;
    QTest::newRow("no command list") << QByteArray() << -1 << "1234" << 1;
    QTest::newRow("entry beginning 0/") << QByteArray("0/ z\xB3y\n") << 0 << "1234" << 1;
    QTest::newRow("empty entry") << QByteArray("41\n\nA1\n") << 1 << "1234" << 0;
}

void OrderTest::silentStopsApplyTheTargetOnly()
{
    QFETCH(QByteArray, commands);
    QFETCH(int, index);
    QFETCH(QString, terminalNumber);
    QFETCH(int, item);

    WorkingDirectory dir;
    if (!commands.isNull())
        dir.write(CommandFile, commands);
    TestWindow w;
    TForm1 &f = *w.form;
    if (index >= 0)
        f.ComboBox1->setCurrentIndex(index);
    QCOMPARE(f.ComboBox1->currentIndex(), index);
    Target(w, item, terminalNumber);
    OrderCounter = 9;
    ClickSend(w);

    // Item 0 pairs with NMUDP1 and any other item with NMUDP2. The unselected socket must keep the
    // default address.
    TNMUDP *selected = item == 0 ? f.NMUDP1 : f.NMUDP2;
    TNMUDP *other = item == 0 ? f.NMUDP2 : f.NMUDP1;
    QCOMPARE(selected->RemoteHost, std::string("127.0.0.1"));
    QCOMPARE(selected->RemotePort, w.terminal.port());
    QCOMPARE(other->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
    QCOMPARE(OrderCounter, std::uint8_t(9));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());

    // Nothing was sent: the first datagram at the terminal is the one sent after the click.
    f.Edit1->setText(QStringLiteral("fence"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.terminal.receive(), QByteArray("fence"));
}

void OrderTest::failedSendStillAdvancesTheCounter()
{
    WorkingDirectory dir;
    dir.write(CommandFile, TwoCommands);
    TestWindow w;
    TForm1 &f = *w.form;
    f.ComboBox1->setCurrentIndex(0);
    Target(w, 1, QStringLiteral("1234"));
    f.TermIPE->setText(QStringLiteral("0.0.0.0"));
    OrderCounter = 20;
    ClickSend(w);
    QCOMPARE(w.boxes.exceptions, QStringList({"Null Remote Address"}));
    QCOMPARE(OrderCounter, std::uint8_t(21));

    // The failed frame is not sent again; the next one carries the advanced counter.
    f.TermIPE->setText(QStringLiteral("127.0.0.1"));
    ClickSend(w);
    // Byte 2 is 0x15, that is 21, the counter advanced by the failed attempt. 0x41 with a zero
    // date follows.
    QCOMPARE(w.terminal.receive(), Hex<QByteArray>("0C 02 15 12 34 41 00 00 00 00 00 00 00 59"));
    QCOMPARE(OrderCounter, std::uint8_t(22));
    QCOMPARE(w.boxes.exceptions.size(), 1);
    QVERIFY(w.boxes.messages.isEmpty());
}

// QTEST_MAIN provides main, which runs each private slot with init before it and cleanup after it.
QTEST_MAIN(OrderTest)
#include "OrderTest.moc"
