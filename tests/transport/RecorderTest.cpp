// The recorder on its own: what each record holds, when the file gets it, and what becomes of
// the file and the recording when it cannot be opened or written.
#include "Recorder.h"

#include "CaptureReadBack.h"
#include "FileSizeLimit.h"
#include "SystemReason.h"
#include "WirePacket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The addresses are in host order, because they are compared directly with the addresses parsed
// back from each record.
constexpr std::uint32_t Loopback = 0x7F000001;
constexpr std::uint32_t Terminal = 0xC0000202; // 192.0.2.2
constexpr std::uint32_t Program = 0xC0000201; // 192.0.2.1
// These are the sizes of the classic pcap file header and per-record header, which the file-size
// checks below add up.
constexpr std::size_t FileHeaderSize = 24;
constexpr std::size_t RecordHeaderSize = 16;

// Byte i is 0x5A XOR (i * 31), truncated to a byte. For example, byte 0 is 0x5A and byte 1 is
// 0x45. Neighbouring bytes therefore differ, so a shifted or cut payload does not compare equal.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 31));
    return bytes;
}

// The datagram runs from the terminal's port 40001 to the program's port 8024. Its bytes point
// into the caller's vector, which must stay alive until Record returns.
WireDatagram received(const Bytes &bytes, std::uint32_t local = Program,
                      std::uint32_t remote = Terminal)
{
    WireDatagram datagram;
    datagram.direction = WireDatagram::Received;
    datagram.localAddress = local;
    datagram.localPort = 8024;
    datagram.remoteAddress = remote;
    datagram.remotePort = 40001;
    datagram.bytes = bytes.data();
    datagram.size = bytes.size();
    return datagram;
}

// localAddress is not set here, so the source of the record comes from the recorder itself, as the
// rows for sent datagrams expect.
WireDatagram sent(const Bytes &bytes, std::uint32_t remote = Loopback)
{
    WireDatagram datagram;
    datagram.direction = WireDatagram::Sent;
    datagram.localPort = 1024;
    datagram.remoteAddress = remote;
    datagram.remotePort = 40002;
    datagram.bytes = bytes.data();
    datagram.size = bytes.size();
    return datagram;
}

std::string reasonFor(int error)
{
    return SystemReason(error);
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// Collects every failure that the recorder reports later through OnFailure. watch assigns the
// handler, so it replaces any earlier one.
struct Failures
{
    std::vector<RecordingFailure> told;
    void watch(Recorder &recorder)
    {
        recorder.OnFailure = [this](const RecordingFailure &failure) { told.push_back(failure); };
    }
};

} // namespace

// Each slot opens a Recorder on a path in a temporary folder, feeds it WireDatagrams, and then
// reads the file back with readback to check its header, its records and the packets rebuilt in
// them.
class RecorderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordHoldsThePacketAsOnTheWire_data();
    void recordHoldsThePacketAsOnTheWire();
    void recordsComeInTheOrderTaken();
    void recordsReachTheFileWithoutAFlush();
    void recordsAreWrittenOnceEnoughWait();
    void destructionWritesWhatIsHeld();
    void runWithoutDatagramsLeavesAnEmptyCapture();
    void openReplacesAnExistingFile();
    void openNewNeverReplaces();
    void openNewMakesTheFolder();
    void openFailures_data();
    void openFailures();
    void fullDiskEndsTheRecordingOnceKeepingWholeRecords();
    void fullDeviceFailsAtOpen();
};

void RecorderTest::recordHoldsThePacketAsOnTheWire_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("localAddress");
    QTest::addColumn<quint32>("remoteAddress");
    QTest::addColumn<quint32>("source");
    QTest::addColumn<int>("sourcePort");
    QTest::addColumn<quint32>("destination");
    QTest::addColumn<int>("destinationPort");

    const int in = WireDatagram::Received;
    const int out = WireDatagram::Sent;
    // For a received datagram the remote end is the source and the local end is the destination;
    // for a sent one the two are reversed.
    QTest::newRow("report received at the address it was sent to")
        << in << 14 << Program << Terminal << Terminal << 40001 << Program << 8024;
    QTest::newRow("received empty")
        << in << 0 << Program << Terminal << Terminal << 40001 << Program << 8024;
    QTest::newRow("received, 65 bytes, which the panes skip")
        << in << 65 << Program << Terminal << Terminal << 40001 << Program << 8024;
    QTest::newRow("received, above the channel's 2048-byte buffer")
        << in << 3000 << Program << Terminal << Terminal << 40001 << Program << 8024;
    // This row shows that even the largest payload is recorded whole, far above what the channel
    // itself can take.
    QTest::newRow("received, the largest IPv4 carries")
        << in << int(LargestUdpPayload) << Program << Terminal << Terminal << 40001 << Program
        << 8024;
    // No address from the channel: the source the system would use towards the sender.
    QTest::newRow("received without its local address")
        << in << 14 << 0u << Loopback << Loopback << 40001 << Loopback << 8024;
    QTest::newRow("sent: the system's source address towards the destination")
        << out << 14 << 0u << Loopback << Loopback << 1024 << Loopback << 40002;
    // The destination follows the remote end, Loopback + 1, while the source stays the system's
    // choice, Loopback.
    QTest::newRow("sent to another loopback address, from the first")
        << out << 14 << 0u << Loopback + 1 << Loopback << 1024 << Loopback + 1 << 40002;
}

void RecorderTest::recordHoldsThePacketAsOnTheWire()
{
    QFETCH(int, direction);
    QFETCH(int, size);
    QFETCH(quint32, localAddress);
    QFETCH(quint32, remoteAddress);
    QFETCH(quint32, source);
    QFETCH(int, sourcePort);
    QFETCH(quint32, destination);
    QFETCH(int, destinationPort);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    const Bytes payload = pattern(static_cast<std::size_t>(size));
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        QVERIFY(recorder.Recording());
        recorder.Record(direction == WireDatagram::Received
                            ? received(payload, localAddress, remoteAddress)
                            : sent(payload, remoteAddress));
    }

    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.linkType, DLT_RAW);
    // The snapshot length is 65535 and the captured length equals the original length, so no
    // record is cut, not even the largest.
    QCOMPARE(capture.snapshotLength, 65535);
    QCOMPARE(capture.records.size(), std::size_t(1));
    const readback::Record &record = capture.records[0];
    // The captured length is the payload plus the IPv4 and UDP headers the recorder builds; a
    // 14-byte payload gives IPv4UdpHeaderSize + 14.
    QCOMPARE(record.capturedLength, std::uint32_t(IPv4UdpHeaderSize + payload.size()));
    QCOMPARE(record.originalLength, record.capturedLength);
    const readback::Packet packet = readback::ParsePacket(record.bytes);
    QVERIFY2(packet.fault.empty(), packet.fault.c_str());
    QCOMPARE(packet.source, source);
    QCOMPARE(packet.destination, destination);
    QCOMPARE(int(packet.sourcePort), sourcePort);
    QCOMPARE(int(packet.destinationPort), destinationPort);
    QCOMPARE(packet.payload, payload);
}

void RecorderTest::recordsComeInTheOrderTaken()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    std::vector<Bytes> payloads;
    // There are 200 payloads whose sizes cycle from 0 to 69, alternating between received and
    // sent. A Flush follows i = 49, 99, 149 and 199, so the order must hold across flushes and
    // across the destructor's last write.
    for (std::size_t i = 0; i < 200; ++i)
        payloads.push_back(pattern(i % 70));
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            recorder.Record(i % 2 == 0 ? received(payloads[i]) : sent(payloads[i]));
            if (i % 50 == 49)
                recorder.Flush();
        }
    }

    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const readback::Packet packet = readback::ParsePacket(capture.records[i].bytes);
        QVERIFY2(packet.fault.empty(), packet.fault.c_str());
        QCOMPARE(packet.payload, payloads[i]);
        QCOMPARE(int(packet.sourcePort), i % 2 == 0 ? 40001 : 1024);
        if (i > 0)
            QVERIFY(capture.records[i].microseconds >= capture.records[i - 1].microseconds);
    }
}

void RecorderTest::recordsReachTheFileWithoutAFlush()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    Recorder recorder;
    QVERIFY2(recorder.Open(path.toStdString()), recorder.Failure().reason.c_str());
    // Open writes the file header at once, before any record is taken.
    QCOMPARE(fileSize(path), qint64(FileHeaderSize));

    const Bytes payload = pattern(14);
    recorder.Record(received(payload));
    // Taken into memory only; the recorder's own timer writes it.
    QCOMPARE(fileSize(path), qint64(FileHeaderSize));
    // QTRY_COMPARE runs the event loop while it waits, which lets the recorder's timer fire and
    // write the record.
    QTRY_COMPARE(fileSize(path),
                 qint64(FileHeaderSize + RecordHeaderSize + IPv4UdpHeaderSize + payload.size()));
    const readback::Capture capture = readback::Read(path.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(1));
}

void RecorderTest::recordsAreWrittenOnceEnoughWait()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    Recorder recorder;
    QVERIFY2(recorder.Open(path.toStdString()), recorder.Failure().reason.c_str());
    const Bytes payload = pattern(14);
    const std::size_t recordSize = RecordHeaderSize + IPv4UdpHeaderSize + payload.size();

    // No event loop runs, so no timer writes: what reaches the file went because enough waited.
    std::size_t taken = 0;
    // Records are taken while one more would still stay below WriteAtOnce. For instance, with
    // records of 100 bytes and a WriteAtOnce of 1000, nine are held (900 bytes), and the tenth
    // brings the total to 1000, so all ten are written together.
    while ((taken + 1) * recordSize < Recorder::WriteAtOnce) {
        recorder.Record(received(payload));
        ++taken;
    }
    QCOMPARE(fileSize(path), qint64(FileHeaderSize));
    recorder.Record(received(payload));
    ++taken;
    QCOMPARE(fileSize(path), qint64(FileHeaderSize + taken * recordSize));
    const readback::Capture capture = readback::Read(path.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), taken);
}

void RecorderTest::destructionWritesWhatIsHeld()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    auto recorder = std::make_unique<Recorder>();
    QVERIFY2(recorder->Open(path), recorder->Failure().reason.c_str());
    const Bytes first = pattern(3), second = pattern(64);
    recorder->Record(received(first));
    recorder->Record(sent(second));
    // Destroying the recorder must write both held records, although no Flush was called and no
    // timer ran.
    recorder.reset();

    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(2));
    // Checking the last record's payload shows that it reached the file whole.
    QCOMPARE(readback::ParsePacket(capture.records[1].bytes).payload, second);
}

void RecorderTest::runWithoutDatagramsLeavesAnEmptyCapture()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
    }
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.linkType, DLT_RAW);
    QVERIFY(capture.records.empty());
}

void RecorderTest::openReplacesAnExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // A 5000-byte file that is not a capture. If Open kept these bytes, the read back would find
    // no valid capture.
    old.write(QByteArray(5000, 'x'));
    old.close();
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path.toStdString()), recorder.Failure().reason.c_str());
        const Bytes payload = pattern(10);
        recorder.Record(received(payload));
    }
    const readback::Capture capture = readback::Read(path.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(1));
}

void RecorderTest::openNewNeverReplaces()
{
    QTemporaryDir dir;
    const QByteArray earlier("an earlier run");
    // The base name and its "-2" form are already taken, so OpenNew must choose the "-3" form and
    // leave both earlier files unchanged.
    for (const char *name : {"ulmido-20240102-030405.pcap", "ulmido-20240102-030405-2.pcap"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }

    Recorder recorder;
    QVERIFY2(recorder.OpenNew(dir.path().toStdString(), "ulmido-20240102-030405"),
             recorder.Failure().reason.c_str());
    QCOMPARE(QString::fromStdString(recorder.Path()),
             dir.filePath(QStringLiteral("ulmido-20240102-030405-3.pcap")));
    for (const char *name : {"ulmido-20240102-030405.pcap", "ulmido-20240102-030405-2.pcap"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }
    // After Flush, the new file holds only the header, so nothing of the earlier files was copied
    // into it.
    recorder.Flush();
    QCOMPARE(fileSize(QString::fromStdString(recorder.Path())), qint64(FileHeaderSize));
}

void RecorderTest::openNewMakesTheFolder()
{
    QTemporaryDir dir;
    // Neither level of this folder exists yet; OpenNew must create both levels before creating the
    // file.
    const QString folder = dir.filePath(QStringLiteral("nagrania/2024"));
    Recorder recorder;
    QVERIFY2(recorder.OpenNew(folder.toStdString(), "ulmido-20240102-030405"),
             recorder.Failure().reason.c_str());
    QCOMPARE(QString::fromStdString(recorder.Path()),
             folder + QStringLiteral("/ulmido-20240102-030405.pcap"));
    QVERIFY(QFileInfo(QString::fromStdString(recorder.Path())).isFile());
}

void RecorderTest::openFailures_data()
{
    QTest::addColumn<bool>("inFolder");
    // where is handed to Open, or to OpenNew when inFolder is true; failedPath is the path the
    // failure must name. They are equal in every row.
    QTest::addColumn<QString>("where"); // below the temporary folder
    QTest::addColumn<QString>("failedPath"); // below the temporary folder
    QTest::addColumn<int>("error");

    // A missing parent folder gives ENOENT; opening a folder as the file gives EISDIR; a regular
    // file used as the folder, or as a folder above it, gives ENOTDIR.
    QTest::newRow("file in a folder that does not exist") << false << "missing/run.pcap"
                                                          << "missing/run.pcap" << ENOENT;
    QTest::newRow("file where a folder is") << false << "folder"
                                            << "folder" << EISDIR;
    QTest::newRow("folder where a file is") << true << "file"
                                            << "file" << ENOTDIR;
    QTest::newRow("folder below a file") << true << "file/sub"
                                         << "file/sub" << ENOTDIR;
}

void RecorderTest::openFailures()
{
    QFETCH(bool, inFolder);
    QFETCH(QString, where);
    QFETCH(QString, failedPath);
    QFETCH(int, error);

    QTemporaryDir dir;
    // The rows collide with these fixtures: a folder named "folder" and an empty regular file
    // named "file".
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    Recorder recorder;
    Failures failures;
    failures.watch(recorder);
    const std::string target = dir.filePath(where).toStdString();
    const bool opened
        = inFolder ? recorder.OpenNew(target, "ulmido-20240102-030405") : recorder.Open(target);
    QVERIFY(!opened);
    QVERIFY(!recorder.Recording());
    QCOMPARE(recorder.Failure().stage, RecordingFailure::Opening);
    QCOMPARE(recorder.Failure().error, error);
    // The reason must be the text that SystemReason gives for the same error code.
    QCOMPARE(recorder.Failure().reason, reasonFor(error));
    QCOMPARE(QString::fromStdString(recorder.Failure().path), dir.filePath(failedPath));
    // Opening is answered by Open itself; OnFailure is for what fails later.
    QVERIFY(failures.told.empty());

    // Nothing is taken, and nothing more is told.
    const Bytes payload = pattern(14);
    recorder.Record(received(payload));
    recorder.Flush();
    QVERIFY(failures.told.empty());
}

void RecorderTest::fullDiskEndsTheRecordingOnceKeepingWholeRecords()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    const Bytes payload = pattern(100);
    const std::size_t record = RecordHeaderSize + IPv4UdpHeaderSize + payload.size();
    // Room for the header, three records and half of a fourth.
    const std::size_t room = FileHeaderSize + 3 * record + record / 2;

    Recorder recorder;
    Failures failures;
    failures.watch(recorder);
    {
        // The limit is lifted when this block ends, before the file is measured and read back. The
        // write past the limit fails with EFBIG, as checked below.
        FileSizeLimit limit(room);
        if (!limit.isSet())
            QSKIP("cannot limit the size of files here");
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        // Ten records are taken, but only three and a half fit. The failure must be told once, not
        // once for each record that cannot be written.
        for (int i = 0; i < 10; ++i)
            recorder.Record(received(payload));
        recorder.Flush();
    }
    QCOMPARE(failures.told.size(), std::size_t(1));
    QCOMPARE(failures.told[0].stage, RecordingFailure::Writing);
    QCOMPARE(failures.told[0].error, EFBIG);
    QCOMPARE(failures.told[0].reason, reasonFor(EFBIG));
    QCOMPARE(failures.told[0].path, path);
    QVERIFY(!recorder.Recording());

    // Told once: later datagrams and flushes neither write nor tell.
    recorder.Record(received(payload));
    recorder.Flush();
    // Waiting for two flush intervals lets the recorder's timer fire at least once, and it must
    // neither write nor tell anything again.
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(failures.told.size(), std::size_t(1));

    // The half record the system took was cut off: the file reads to its end.
    QCOMPARE(fileSize(QString::fromStdString(path)), qint64(FileHeaderSize + 3 * record));
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(3));
}

void RecorderTest::fullDeviceFailsAtOpen()
{
    // Every write to /dev/full fails with ENOSPC. Open's header write therefore fails, and the
    // failure is reported by Open with the Writing stage, while OnFailure stays silent.
    if (::access("/dev/full", W_OK) != 0)
        QSKIP("no writable /dev/full here");
    Recorder recorder;
    Failures failures;
    failures.watch(recorder);
    QVERIFY(!recorder.Open("/dev/full"));
    QVERIFY(!recorder.Recording());
    QCOMPARE(recorder.Failure().stage, RecordingFailure::Writing);
    QCOMPARE(recorder.Failure().error, ENOSPC);
    QCOMPARE(recorder.Failure().reason, reasonFor(ENOSPC));
    QCOMPARE(recorder.Failure().path, std::string("/dev/full"));
    const Bytes payload = pattern(14);
    recorder.Record(received(payload));
    recorder.Flush();
    QVERIFY(failures.told.empty());
}

QTEST_GUILESS_MAIN(RecorderTest)
#include "RecorderTest.moc"
