// Recording a run: the window with a recorder, a terminal on 127.0.0.1 and the operator's own
// sends; the capture read back with libpcap holds exactly what went both ways, and a recording
// that cannot be made is told once while the window goes on answering.

#include "ArrivalStamps.h"
#include "CaptureFile.h"
#include "CaptureReadBack.h"
#include "CaptureText.h"
#include "CaptureWriteOut.h"
#include "Main.h"
#include "Memo.h"
#include "Options.h"
#include "RadioGroup.h"
#include "Recorder.h"
#include "RecordingWindow.h"
#include "SystemReason.h"
#include "TNMUDP.h"
#include "WirePacket.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

const QByteArray EventReport = Hex<QByteArray>(frames::EthernetEvent);
const QByteArray EventReply = Hex<QByteArray>(frames::EthernetEventAck);

QString Reason(int error)
{
    return QString::fromUtf8(SystemReason(error).c_str());
}

// The same datagrams as tcpdump takes them on an Ethernet interface, in nanoseconds.
void WriteAsEthernet(const readback::Capture &capture, const std::string &path)
{
    std::vector<writeout::Frame> frames;
    for (const readback::Record &record : capture.records) {
        Bytes frame = Hex(frames::EthernetLinkHeader);
        frame.insert(frame.end(), record.bytes.begin(), record.bytes.end());
        frames.push_back({record.microseconds, frame, record.nanoseconds});
    }
    std::string error;
    QVERIFY2(writeout::Write(path, DLT_EN10MB, frames, error, writeout::Precision::Nano),
             error.c_str());
}

} // namespace

class RecordingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void recordingHoldsExactlyWhatWentBothWays();
    void recordingOfABurstKeepsTheOrderOfTheWire();
    void deviceIsRefusedOnceAndAnswersGoOn();
    void captionSaysWhileTheRunRecords();
    void timesRiseStrictlyAcrossABurstOnBothChannels();
    void unreachableAnswerIsRecordedAsTheIcmpPacketItWas();
    void diskFillingUpIsToldOnceAndAnswersGoOn();
    void writerKilledIsToldAtOnceAndAnswersGoOn();
    void recordsDroppedAreToldOnceAndAnswersNeverWait();
    void fileThatCannotBeOpenedIsToldOnce();
    void fileStemIsTheStartTime_data();
    void fileStemIsTheStartTime();
};

void RecordingTest::init()
{
    OrderCounter = 0;
}

void RecordingTest::recordingHoldsExactlyWhatWentBothWays()
{
    RecordingWindow w;
    TForm1 &f = *w.form;
    const std::string path = w.record([&w](Recorder &recorder) {
        return recorder.Open(w.dir.file(QStringLiteral("run.pcap")).toStdString());
    });
    std::vector<Expected> expected;

    // The operator: a data line and a command frame on the Ethernet channel.
    w.aimAtTerminal();
    f.Edit1->setText(QString(frames::AtLine));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    const QByteArray line = w.terminal.receive();
    QCOMPARE(line, Hex<QByteArray>(frames::AtDatagram));
    expected.push_back({true, w.ethernetPort(), line});
    f.TermNoE->setText(QStringLiteral("1234"));
    QTest::mouseClick(f.SendOrderBtn, Qt::LeftButton);
    const QByteArray frame = w.terminal.receive();
    QCOMPARE(frame.size(), 14);
    expected.push_back({true, w.ethernetPort(), frame});
    // The terminal confirms the command, as a terminal does; a confirmation is not answered.
    QByteArray confirmation = frame;
    confirmation[1] = 0x20;
    w.terminal.sendTo(w.ethernetPort(), confirmation);
    expected.push_back({false, w.ethernetPort(), confirmation});

    // An answered report, then what is never answered: 65 bytes or more, an empty datagram, one
    // above the channel's buffer; an answered command marks where they end.
    QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    expected.push_back({false, w.ethernetPort(), EventReport});
    expected.push_back({true, w.ethernetPort(), EventReply});
    for (const int size : {65, 0, 3000}) {
        QByteArray datagram(size, '\0');
        for (int i = 0; i < size; ++i)
            datagram[i] = static_cast<char>(i * 7 + 1);
        w.terminal.sendTo(w.ethernetPort(), datagram);
        expected.push_back({false, w.ethernetPort(), datagram});
    }
    const QByteArray command = Hex<QByteArray>(frames::EthernetCommandKind2);
    const QByteArray commandReply = Hex<QByteArray>(frames::EthernetCommandKind2Ack);
    QVERIFY(w.exchange(w.ethernetPort(), command, commandReply));
    expected.push_back({false, w.ethernetPort(), command});
    expected.push_back({true, w.ethernetPort(), commandReply});

    // A GPRS text report on the other channel: answered unchanged, then the notice about the
    // other terminal type, before which the recording is written up to the answer.
    const QByteArray text = Hex<QByteArray>(frames::GprsText);
    expected.push_back({false, w.gprsPort(), text});
    expected.push_back({true, w.gprsPort(), text});
    QString atTheNotice = QStringLiteral("no notice");
    w.boxes.whileMessageOpen = [&](const QString &) {
        atTheNotice = WrittenWhileOpen(path, expected, w.terminal.port());
    };
    QVERIFY(w.exchange(w.gprsPort(), text, text));
    QTRY_COMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));
    QCOMPARE(atTheNotice, QString());

    // Written without a box too, and nothing more than happened.
    QTRY_COMPARE(readback::Read(path).records.size(), expected.size());
    const std::set<std::uint16_t> ports {static_cast<std::uint16_t>(w.gprsPort()),
                                         static_cast<std::uint16_t>(w.ethernetPort())};
    w.form.reset();
    const readback::Capture capture = readback::Read(path);
    QCOMPARE(Mismatch(capture, expected, w.terminal.port()), QString());

    // "ulmido-terminal decode" reads it as it reads tcpdump's capture of the same exchange.
    const std::string ethernetPath = w.dir.file(QStringLiteral("ethernet.pcap")).toStdString();
    WriteAsEthernet(capture, ethernetPath);
    std::vector<capture::CapturedDatagram> recorded, taken;
    std::string error;
    QVERIFY2(capture::ReadCapture(path, ports, recorded, error), error.c_str());
    QVERIFY2(capture::ReadCapture(ethernetPath, ports, taken, error), error.c_str());
    QCOMPARE(recorded.size(), expected.size());
    const std::string decoded = capture::FormatCapture(recorded, 1);
    QCOMPARE(decoded, capture::FormatCapture(taken, 1));
    QVERIFY2(decoded.find("=> acknowledged after") != std::string::npos, decoded.c_str());
    QVERIFY2(decoded.find("NOT ACKNOWLEDGED") == std::string::npos, decoded.c_str());
}

void RecordingTest::recordingOfABurstKeepsTheOrderOfTheWire()
{
    RecordingWindow w;
    const std::string path = w.record([&w](Recorder &recorder) {
        return recorder.Open(w.dir.file(QStringLiteral("burst.pcap")).toStdString());
    });
    // Four reports sent at once: the channel takes all four before it answers any. The third is
    // a GPRS terminal's while Ethernet is selected, so its notice opens with one report behind
    // it; by then the answers to the first three are on the wire and in the file.
    QList<QByteArray> burst;
    for (int i = 0; i < 4; ++i) {
        QByteArray report = EventReport;
        report[2] = static_cast<char>(i);
        if (i == 2)
            report[13] = 'X';
        burst.append(report);
    }
    std::vector<Expected> expected;
    for (const QByteArray &report : burst)
        expected.push_back({false, w.ethernetPort(), report});
    for (const QByteArray &report : burst) {
        QByteArray answer = report;
        answer[1] = 0x10;
        expected.push_back({true, w.ethernetPort(), answer});
    }
    const std::vector<Expected> atNoticeExpected(expected.begin(), expected.begin() + 7);
    QString atTheNotice = QStringLiteral("no notice");
    w.boxes.whileMessageOpen = [&](const QString &) {
        atTheNotice = WrittenWhileOpen(path, atNoticeExpected, w.terminal.port());
    };

    for (const QByteArray &report : burst)
        w.terminal.sendTo(w.ethernetPort(), report);
    for (std::size_t i = 4; i < expected.size(); ++i)
        QCOMPARE(w.terminal.receive(), expected[i].bytes);
    QTRY_COMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));
    QCOMPARE(atTheNotice, QString());

    w.form.reset();
    QCOMPARE(Mismatch(readback::Read(path), expected, w.terminal.port()), QString());
}

void RecordingTest::deviceIsRefusedOnceAndAnswersGoOn()
{
    if (::access("/dev/full", W_OK) != 0)
        QSKIP("no writable /dev/full here");
    RecordingWindow w;
    w.record([](Recorder &recorder) { return recorder.Open("/dev/full"); });
    const QString told = QStringLiteral("Nie można otworzyć pliku nagrania /dev/full: "
                                        "to urządzenie, a nie zwykły plik\n\n"
                                        "Program działa dalej bez nagrywania.");
    QTRY_COMPARE(w.boxes.messages, QStringList({told}));
    for (int i = 0; i < 5; ++i)
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(w.boxes.messages, QStringList({told}));
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void RecordingTest::diskFillingUpIsToldOnceAndAnswersGoOn()
{
    RecordingWindow w;
    const QString file = w.dir.file(QStringLiteral("run.pcap"));
    const std::size_t record = 16 + IPv4UdpHeaderSize + EventReport.size();
    FileSizeLimit limit(24 + 5 * record);
    if (!limit.isSet())
        QSKIP("cannot limit the size of files here");
    w.record([&file](Recorder &recorder) { return recorder.Open(file.toStdString()); });

    // The reason, and how many of the records taken are not in the file.
    const QRegularExpression told(
        QStringLiteral("^Nie można zapisać pliku nagrania %1: %2 \\(rekordów poza plikiem: "
                       "[1-9][0-9]*\\)\n\nProgram działa dalej bez nagrywania\\.$")
            .arg(QRegularExpression::escape(file), QRegularExpression::escape(Reason(EFBIG))));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
        QTest::qWait(int(Recorder::FlushInterval.count()) / 5);
    }
    QTRY_COMPARE(w.boxes.messages.size(), 1);
    QVERIFY2(told.match(w.boxes.messages[0]).hasMatch(), qPrintable(w.boxes.messages[0]));
    for (int i = 0; i < 5; ++i)
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(w.boxes.messages.size(), 1);

    // What the disk took is whole records, read to the end.
    const readback::Capture capture = readback::Read(file.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QVERIFY(capture.records.size() <= 5);
}

// The record writer this process started: its child of that name.
static pid_t RecordWriterChild()
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(::getpid()));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &pid : children.readAll().split(' ')) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
        if (!pid.trimmed().isEmpty() && command.open(QIODevice::ReadOnly)
            && command.readAll().split('\0').value(0).endsWith("ulmido-record-writer"))
            return static_cast<pid_t>(pid.trimmed().toInt());
    }
    return -1;
}

void RecordingTest::writerKilledIsToldAtOnceAndAnswersGoOn()
{
    RecordingWindow w;
    const QString file = w.dir.file(QStringLiteral("run.pcap"));
    w.record([&file](Recorder &recorder) { return recorder.Open(file.toStdString()); });
    for (int i = 0; i < 3; ++i)
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    // Written, then the writer goes.
    QTRY_COMPARE(readback::Read(file.toStdString()).records.size(), std::size_t(6));
    pid_t writer = -1;
    QTRY_VERIFY((writer = RecordWriterChild()) > 0);
    QCOMPARE(::kill(writer, SIGKILL), 0);

    const QString told = QStringLiteral("Nie można zapisać pliku nagrania %1: proces zapisujący "
                                        "nagranie (ulmido-record-writer) zakończono sygnałem 9"
                                        "\n\nProgram działa dalej bez nagrywania.")
                             .arg(file);
    // Told without a datagram or a timer to find it.
    QTRY_COMPARE(w.boxes.messages, QStringList({told}));
    QCOMPARE(w.form->windowTitle(), QString::fromUtf8(TForm1::Caption));
    for (int i = 0; i < 3; ++i)
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    QCOMPARE(w.boxes.messages, QStringList({told}));
    const readback::Capture capture = readback::Read(file.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(6));
}

void RecordingTest::recordsDroppedAreToldOnceAndAnswersNeverWait()
{
    RecordingWindow w;
    const QString file = w.dir.file(QStringLiteral("run.pcap"));
    // A ring of 64 KiB (some 1,100 records) and a writer that stops: the ring fills up.
    auto recorder = std::make_unique<Recorder>(std::size_t(64) << 10);
    QVERIFY2(recorder->Open(file.toStdString()), recorder->Failure().reason.c_str());
    w.form->StartRecording(std::move(recorder));
    pid_t writer = -1;
    QTRY_VERIFY((writer = RecordWriterChild()) > 0);
    QCOMPARE(::kill(writer, SIGSTOP), 0);
    QElapsedTimer slowest;
    qint64 longest = 0;
    for (int i = 0; i < 800; ++i) {
        slowest.start();
        const bool answered = w.exchange(w.ethernetPort(), EventReport, EventReply);
        longest = std::max(longest, slowest.elapsed());
        if (!answered)
            ::kill(writer, SIGCONT);
        QVERIFY(answered);
    }
    QCOMPARE(::kill(writer, SIGCONT), 0);
    QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
    QTRY_COMPARE(w.boxes.messages.size(), 1);
    QVERIFY2(w.boxes.messages[0].startsWith(
                 QStringLiteral("Nagranie %1 jest niepełne: dysk nie nadąża z zapisem, więc "
                                "pominięto rekordów: ")
                     .arg(file)),
             qPrintable(w.boxes.messages[0]));
    QTRY_VERIFY(w.form->windowTitle().startsWith(
        QString::fromUtf8(TForm1::IncompleteRecordingCaption) + QStringLiteral(" (pominięto ")));
    // What was not dropped is in the file, whole.
    w.form->FlushRecording();
    const readback::Capture capture = readback::Read(file.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QVERIFY(capture.records.size() > 900);
    QVERIFY(capture.records.size() < 1600);
}

void RecordingTest::fileThatCannotBeOpenedIsToldOnce()
{
    RecordingWindow w;
    const QString file = w.dir.file(QStringLiteral("missing/run.pcap"));
    w.record([&file](Recorder &recorder) { return recorder.Open(file.toStdString()); });
    const QString told = QStringLiteral("Nie można otworzyć pliku nagrania %1: %2\n\n"
                                        "Program działa dalej bez nagrywania.")
                             .arg(file, Reason(ENOENT));
    QTRY_COMPARE(w.boxes.messages, QStringList({told}));
    for (int i = 0; i < 3; ++i)
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(w.boxes.messages, QStringList({told}));
    QVERIFY(!QFileInfo::exists(file));
}

void RecordingTest::captionSaysWhileTheRunRecords()
{
    const QString plain = QString::fromUtf8(TForm1::Caption);
    const QString recording = QString::fromUtf8(TForm1::RecordingCaption);
    QCOMPARE(plain, QStringLiteral("Ulmido 1.1"));
    QCOMPARE(recording, QStringLiteral("Ulmido 1.1 — nagrywanie"));

    // Not recording: the plain caption; recording: it says so.
    RecordingWindow w;
    QCOMPARE(w.form->windowTitle(), plain);
    const QString file = w.dir.file(QStringLiteral("run.pcap"));
    FileSizeLimit limit(24 + 3 * (16 + IPv4UdpHeaderSize + EventReport.size()));
    if (!limit.isSet())
        QSKIP("cannot limit the size of files here");
    w.record([&file](Recorder &recorder) { return recorder.Open(file.toStdString()); });
    QCOMPARE(w.form->windowTitle(), recording);

    // A recording that fails ends, and the caption with it.
    for (int i = 0; i < 10 && w.boxes.messages.isEmpty(); ++i) {
        QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
        QTest::qWait(int(Recorder::FlushInterval.count()));
    }
    QTRY_COMPARE(w.boxes.messages.size(), 1);
    QCOMPARE(w.form->windowTitle(), plain);

    // One that never opened never says so.
    RecordingWindow other;
    other.record([&other](Recorder &recorder) {
        return recorder.Open(other.dir.file(QStringLiteral("missing/run.pcap")).toStdString());
    });
    QCOMPARE(other.form->windowTitle(), plain);
}

void RecordingTest::timesRiseStrictlyAcrossABurstOnBothChannels()
{
    QVERIFY2(ArrivalStampsOn(), "the system does not stamp datagrams at their arrival");
    RecordingWindow w;
    // Command acknowledgements, alternately to both channels in one burst: never answered, so
    // that the file holds the burst alone.
    const std::string path = w.record([&w](Recorder &recorder) {
        return recorder.Open(w.dir.file(QStringLiteral("burst.pcap")).toStdString());
    });
    QByteArray acknowledgement = Hex<QByteArray>(frames::GprsA0Ack);
    std::vector<Expected> expected;
    constexpr int Count = 200;
    for (int i = 0; i < Count; ++i) {
        QByteArray datagram = acknowledgement;
        datagram[2] = static_cast<char>(i);
        datagram[6] = static_cast<char>(i >> 8);
        const int port = i % 2 == 0 ? w.gprsPort() : w.ethernetPort();
        w.terminal.sendTo(port, datagram);
        expected.push_back({false, port, datagram});
    }
    QTRY_COMPARE(w.form->Memo2->LineCount(), Count);
    w.form.reset();
    const readback::Capture capture = readback::Read(path);
    QCOMPARE(Mismatch(capture, expected, w.terminal.port()), QString());
    for (std::size_t i = 1; i < capture.records.size(); ++i)
        QVERIFY2(
            capture.records[i].nanoseconds > capture.records[i - 1].nanoseconds,
            qPrintable(QStringLiteral("record %1 is not later than the one before it").arg(i)));
}

void RecordingTest::unreachableAnswerIsRecordedAsTheIcmpPacketItWas()
{
    RecordingWindow w;
    // The terminal is gone: its port answers every datagram with ICMP "port unreachable".
    int closedPort = 0;
    {
        LoopbackPeer<QByteArray> gone;
        closedPort = gone.port();
    }
    w.form->NMUDP2->RemotePort = closedPort;
    const std::string path = w.record([&w](Recorder &recorder) {
        return recorder.Open(w.dir.file(QStringLiteral("run.pcap")).toStdString());
    });
    w.terminal.sendTo(w.ethernetPort(), EventReport);
    QTRY_COMPARE(w.form->Memo1->LineCount(), 1);
    // The next exchange goes as ever, although the system reported the first answer's fate.
    w.form->NMUDP2->RemotePort = w.terminal.port();
    QVERIFY(w.exchange(w.ethernetPort(), EventReport, EventReply));
    QVERIFY(w.boxes.exceptions.isEmpty());
    w.form.reset();

    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(5));
    // The report, the answer to the closed port, the system's report of it, the second exchange.
    const Bytes &answer = capture.records[1].bytes;
    const readback::Packet sent = readback::ParsePacket(answer);
    QVERIFY2(sent.fault.empty(), sent.fault.c_str());
    QCOMPARE(int(sent.destinationPort), closedPort);
    const Bytes &icmp = capture.records[2].bytes;
    QCOMPARE(int(icmp[9]), 1); // ICMP
    QCOMPARE(readback::Be32(icmp, 12), Loopback); // reported by the host at the destination
    QCOMPARE(readback::Be32(icmp, 16), Loopback); // to where the answer came from
    QCOMPARE(int(icmp[20]), 3); // destination unreachable
    QCOMPARE(int(icmp[21]), 3); // port unreachable
    // It quotes the answer as it was recorded, headers and all.
    QCOMPARE(Bytes(icmp.begin() + 28, icmp.end()), answer);
    QVERIFY(capture.records[2].nanoseconds >= capture.records[1].nanoseconds);
    QCOMPARE(readback::ParsePacket(capture.records[3].bytes).payload, ToBytes(EventReport));
    QCOMPARE(readback::ParsePacket(capture.records[4].bytes).payload, ToBytes(EventReply));
}

void RecordingTest::fileStemIsTheStartTime_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("stem");
    QTest::newRow("single digits padded")
        << 2024 << 1 << 2 << 3 << 4 << 5 << "ulmido-20240102-030405";
    QTest::newRow("last second of a year")
        << 1999 << 12 << 31 << 23 << 59 << 59 << "ulmido-19991231-235959";
    QTest::newRow("midnight") << 2030 << 6 << 15 << 0 << 0 << 0 << "ulmido-20300615-000000";
}

void RecordingTest::fileStemIsTheStartTime()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, stem);
    QCOMPARE(QString::fromStdString(
                 CaptureFileStem(LocalDateTime {year, month, day, hour, minute, second})),
             stem);
}

QTEST_MAIN(RecordingTest)
#include "RecordingTest.moc"
