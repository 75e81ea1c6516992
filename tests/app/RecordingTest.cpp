// Recording a run: the window with a recorder, a terminal on 127.0.0.1 and the operator's own
// sends; the capture read back with libpcap holds exactly what went both ways, and a recording
// that cannot be made is told once while the window goes on answering.

#include "Capture.h"
#include "CaptureReadBack.h"
#include "Main.h"
#include "Options.h"
#include "RadioGroup.h"
#include "Recorder.h"
#include "Support.h"
#include "SystemReason.h"
#include "TNMUDP.h"
#include "WirePacket.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Loopback = 0x7F000001;

const QByteArray EventReport = Hex("0C 01 05 12 34 03 13 01 02 00 00 00 00 59");
const QByteArray EventReply = Hex("0C 10 05 12 34 03 13 01 02 00 00 00 00 59");

Bytes ToBytes(const QByteArray &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

QString Reason(int error)
{
    return QString::fromUtf8(SystemReason(error).c_str());
}

// One datagram the test knows went over the wire, as the recording must hold it.
struct Expected
{
    bool sentByUlmido;
    int channelPort;
    QByteArray bytes;
};

// A window on free ports, started in a working directory with one command, whose channels both
// answer to the test's terminal.
struct Window
{
    WorkingDirectory dir;
    ScriptedDialogs boxes;
    int gprsPort = FreeUdpPort();
    int ethernetPort = FreeUdpPort();
    UdpPeer terminal;
    std::unique_ptr<TForm1> form;

    Window()
    {
        dir.write(QStringLiteral("rozkazy.txt"), QByteArray("15 Stan wyjść\n"));
        form = std::make_unique<TForm1>(boxes, gprsPort, ethernetPort);
        form->NMUDP1->RemotePort = terminal.port();
        form->NMUDP2->RemotePort = terminal.port();
    }

    // Starts recording with a recorder opened by open; the recorder's path.
    std::string record(const std::function<bool(Recorder &)> &open)
    {
        auto recorder = std::make_unique<Recorder>();
        open(*recorder);
        const std::string path = recorder->Path();
        form->StartRecording(std::move(recorder));
        return path;
    }

    // The terminal sends to a channel and waits for the answer, which must be answer.
    bool exchange(int port, const QByteArray &report, const QByteArray &answer)
    {
        terminal.sendTo(port, report);
        return terminal.receive() == answer;
    }
};

// Empty when the capture holds exactly the expected datagrams, in order, each as a valid IPv4/UDP
// packet between 127.0.0.1 and the terminal's port; otherwise what is wrong.
QString Mismatch(const readback::Capture &capture, const std::vector<Expected> &expected,
                 int terminalPort)
{
    if (!capture.complete)
        return QStringLiteral("not read to its end: ") + QString::fromStdString(capture.error);
    if (capture.linkType != DLT_RAW)
        return QStringLiteral("link type %1").arg(capture.linkType);
    if (capture.records.size() != expected.size())
        return QStringLiteral("%1 records, %2 expected")
            .arg(capture.records.size())
            .arg(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const readback::Record &record = capture.records[i];
        const readback::Packet packet = readback::ParsePacket(record.bytes);
        const Expected &e = expected[i];
        const auto at = QStringLiteral("record %1: ").arg(i);
        if (!packet.fault.empty())
            return at + QString::fromStdString(packet.fault);
        if (record.originalLength != record.capturedLength)
            return at + QStringLiteral("cut short");
        if (packet.payload != ToBytes(e.bytes))
            return at
                   + QStringLiteral("payload %1, expected %2")
                         .arg(QString::fromLatin1(
                                  QByteArray(reinterpret_cast<const char *>(packet.payload.data()),
                                             static_cast<qsizetype>(packet.payload.size()))
                                      .toHex(' ')),
                              QString::fromLatin1(e.bytes.toHex(' ')));
        if (packet.source != Loopback || packet.destination != Loopback)
            return at
                   + QStringLiteral("addresses %1 -> %2")
                         .arg(packet.source)
                         .arg(packet.destination);
        const int from = e.sentByUlmido ? e.channelPort : terminalPort;
        const int to = e.sentByUlmido ? terminalPort : e.channelPort;
        if (packet.sourcePort != from || packet.destinationPort != to)
            return at
                   + QStringLiteral("ports %1 -> %2, expected %3 -> %4")
                         .arg(packet.sourcePort)
                         .arg(packet.destinationPort)
                         .arg(from)
                         .arg(to);
        if (i > 0 && record.microseconds < capture.records[i - 1].microseconds)
            return at + QStringLiteral("earlier than the record before it");
    }
    return QString();
}

// The same datagrams as tcpdump takes them on an Ethernet interface.
void WriteAsEthernet(const readback::Capture &capture, const std::string &path)
{
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535 + 14);
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    for (const readback::Record &record : capture.records) {
        Bytes frame = ToBytes(Hex("02 00 00 00 00 01 02 00 00 00 00 02 08 00"));
        frame.insert(frame.end(), record.bytes.begin(), record.bytes.end());
        pcap_pkthdr header {};
        header.ts.tv_sec = static_cast<time_t>(record.microseconds / 1000000);
        header.ts.tv_usec = static_cast<suseconds_t>(record.microseconds % 1000000);
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

} // namespace

class RecordingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void recordingHoldsExactlyWhatWentBothWays();
    void recordingOfABurstKeepsTheOrderOfTheWire();
    void fullDeviceIsToldOnceAndAnswersGoOn();
    void diskFillingUpIsToldOnceAndAnswersGoOn();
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
    Window w;
    TForm1 &f = *w.form;
    const std::string path = w.record([&w](Recorder &recorder) {
        return recorder.Open(w.dir.file(QStringLiteral("run.pcap")).toStdString());
    });
    std::vector<Expected> expected;

    // The operator: a data line and a command frame on the Ethernet channel.
    AimAt(f, w.terminal);
    f.Edit1->setText(QStringLiteral("\"AT\",0D,0A"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    const QByteArray line = w.terminal.receive();
    QCOMPARE(line, Hex("41 54 0D 0A"));
    expected.push_back({true, w.ethernetPort, line});
    f.TermNoE->setText(QStringLiteral("1234"));
    QTest::mouseClick(f.SendOrderBtn, Qt::LeftButton);
    const QByteArray frame = w.terminal.receive();
    QCOMPARE(frame.size(), 14);
    expected.push_back({true, w.ethernetPort, frame});
    // The terminal confirms the command, as a terminal does; a confirmation is not answered.
    QByteArray confirmation = frame;
    confirmation[1] = 0x20;
    w.terminal.sendTo(w.ethernetPort, confirmation);
    expected.push_back({false, w.ethernetPort, confirmation});

    // An answered report, then what is never answered: 65 bytes or more, an empty datagram, one
    // above the channel's buffer; an answered command marks where they end.
    QVERIFY(w.exchange(w.ethernetPort, EventReport, EventReply));
    expected.push_back({false, w.ethernetPort, EventReport});
    expected.push_back({true, w.ethernetPort, EventReply});
    for (const int size : {65, 0, 3000}) {
        QByteArray datagram(size, '\0');
        for (int i = 0; i < size; ++i)
            datagram[i] = static_cast<char>(i * 7 + 1);
        w.terminal.sendTo(w.ethernetPort, datagram);
        expected.push_back({false, w.ethernetPort, datagram});
    }
    const QByteArray command = Hex("0C 02 09 00 42 15 00 00 00 00 00 00 00 59");
    const QByteArray commandReply = Hex("0C 20 09 00 42 15 00 00 00 00 00 00 00 59");
    QVERIFY(w.exchange(w.ethernetPort, command, commandReply));
    expected.push_back({false, w.ethernetPort, command});
    expected.push_back({true, w.ethernetPort, commandReply});

    // A GPRS text report on the other channel: answered unchanged, then the notice about the
    // other terminal type, before which the recording is written up to the answer.
    const QByteArray text = Hex("07 41 42 43 44 00 00 42 58");
    expected.push_back({false, w.gprsPort, text});
    expected.push_back({true, w.gprsPort, text});
    QString atTheNotice = QStringLiteral("no notice");
    w.boxes.whileMessageOpen = [&](const QString &) {
        atTheNotice = Mismatch(readback::Read(path), expected, w.terminal.port());
    };
    QVERIFY(w.exchange(w.gprsPort, text, text));
    QTRY_COMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));
    QCOMPARE(atTheNotice, QString());

    // Written without a box too, and nothing more than happened.
    QTRY_COMPARE(readback::Read(path).records.size(), expected.size());
    w.form.reset();
    const readback::Capture capture = readback::Read(path);
    QCOMPARE(Mismatch(capture, expected, w.terminal.port()), QString());

    // "ulmido-terminal decode" reads it as it reads tcpdump's capture of the same exchange.
    const std::string ethernetPath = w.dir.file(QStringLiteral("ethernet.pcap")).toStdString();
    WriteAsEthernet(capture, ethernetPath);
    const std::set<std::uint16_t> ports {static_cast<std::uint16_t>(w.gprsPort),
                                         static_cast<std::uint16_t>(w.ethernetPort)};
    std::vector<sim::CapturedDatagram> recorded, taken;
    std::string error;
    QVERIFY2(sim::ReadCapture(path, ports, recorded, error), error.c_str());
    QVERIFY2(sim::ReadCapture(ethernetPath, ports, taken, error), error.c_str());
    QCOMPARE(recorded.size(), expected.size());
    const std::string decoded = sim::FormatCapture(recorded, 1);
    QCOMPARE(decoded, sim::FormatCapture(taken, 1));
    QVERIFY2(decoded.find("=> acknowledged after") != std::string::npos, decoded.c_str());
    QVERIFY2(decoded.find("NOT ACKNOWLEDGED") == std::string::npos, decoded.c_str());
}

void RecordingTest::recordingOfABurstKeepsTheOrderOfTheWire()
{
    Window w;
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
        expected.push_back({false, w.ethernetPort, report});
    for (const QByteArray &report : burst) {
        QByteArray answer = report;
        answer[1] = 0x10;
        expected.push_back({true, w.ethernetPort, answer});
    }
    const std::vector<Expected> atNoticeExpected(expected.begin(), expected.begin() + 7);
    QString atTheNotice = QStringLiteral("no notice");
    w.boxes.whileMessageOpen = [&](const QString &) {
        atTheNotice = Mismatch(readback::Read(path), atNoticeExpected, w.terminal.port());
    };

    for (const QByteArray &report : burst)
        w.terminal.sendTo(w.ethernetPort, report);
    for (std::size_t i = 4; i < expected.size(); ++i)
        QCOMPARE(w.terminal.receive(), expected[i].bytes);
    QTRY_COMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));
    QCOMPARE(atTheNotice, QString());

    w.form.reset();
    QCOMPARE(Mismatch(readback::Read(path), expected, w.terminal.port()), QString());
}

void RecordingTest::fullDeviceIsToldOnceAndAnswersGoOn()
{
    if (::access("/dev/full", W_OK) != 0)
        QSKIP("no writable /dev/full here");
    Window w;
    w.record([](Recorder &recorder) { return recorder.Open("/dev/full"); });
    const QString told = QStringLiteral("Nie można zapisać pliku nagrania /dev/full: %1\n\n"
                                        "Program działa dalej bez nagrywania.")
                             .arg(Reason(ENOSPC));
    QTRY_COMPARE(w.boxes.messages, QStringList({told}));
    for (int i = 0; i < 5; ++i)
        QVERIFY(w.exchange(w.ethernetPort, EventReport, EventReply));
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(w.boxes.messages, QStringList({told}));
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void RecordingTest::diskFillingUpIsToldOnceAndAnswersGoOn()
{
    Window w;
    const QString file = w.dir.file(QStringLiteral("run.pcap"));
    const std::size_t record = 16 + IPv4UdpHeaderSize + EventReport.size();
    FileSizeLimit limit(24 + 5 * record);
    if (!limit.isSet())
        QSKIP("cannot limit the size of files here");
    w.record([&file](Recorder &recorder) { return recorder.Open(file.toStdString()); });

    const QString told = QStringLiteral("Nie można zapisać pliku nagrania %1: %2\n\n"
                                        "Program działa dalej bez nagrywania.")
                             .arg(file, Reason(EFBIG));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(w.exchange(w.ethernetPort, EventReport, EventReply));
        QTest::qWait(int(Recorder::FlushInterval.count()) / 5);
    }
    QTRY_COMPARE(w.boxes.messages, QStringList({told}));
    for (int i = 0; i < 5; ++i)
        QVERIFY(w.exchange(w.ethernetPort, EventReport, EventReply));
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(w.boxes.messages, QStringList({told}));

    // What the disk took is whole records, read to the end.
    const readback::Capture capture = readback::Read(file.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QVERIFY(capture.records.size() <= 5);
}

void RecordingTest::fileThatCannotBeOpenedIsToldOnce()
{
    Window w;
    const QString file = w.dir.file(QStringLiteral("missing/run.pcap"));
    w.record([&file](Recorder &recorder) { return recorder.Open(file.toStdString()); });
    const QString told = QStringLiteral("Nie można otworzyć pliku nagrania %1: %2\n\n"
                                        "Program działa dalej bez nagrywania.")
                             .arg(file, Reason(ENOENT));
    QTRY_COMPARE(w.boxes.messages, QStringList({told}));
    for (int i = 0; i < 3; ++i)
        QVERIFY(w.exchange(w.ethernetPort, EventReport, EventReply));
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(w.boxes.messages, QStringList({told}));
    QVERIFY(!QFileInfo::exists(file));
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
