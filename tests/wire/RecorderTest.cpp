// The recorder on its own: what each record holds, when the file gets it, and what becomes of
// the file and the recording when it cannot be opened or written.
#include "Recorder.h"
#include "RecordWriter.h"

#include "CaptureReadBack.h"
#include "FileSizeLimit.h"
#include "SystemReason.h"
#include "WirePacket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Loopback = 0x7F000001;
constexpr std::uint32_t Terminal = 0xC0000202; // 192.0.2.2
constexpr std::uint32_t Program = 0xC0000201; // 192.0.2.1
// The pcap file header and each record header have these fixed sizes, so an expected file size is
// FileHeaderSize plus RecordHeaderSize and the packet for each record.
constexpr std::size_t FileHeaderSize = 24;
constexpr std::size_t RecordHeaderSize = 16;

// Fills a payload of any size with bytes that change with their position, byte i being the low 8
// bits of 0x5A ^ (i * 31): byte 0 is 0x5A and byte 1 is 0x45. A payload that was cut, shifted or
// mixed with another then fails its comparison.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 31));
    return bytes;
}

// The datagram only points into bytes, so the vector has to stay alive at least until the datagram
// has been handed to Record. Received ones come from the remote side's port 40001 to the local
// port 8024.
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

// No local address is set, so the expected source is the one the system would pick towards remote.
// Sent ones leave local port 1024 for the remote port 40002.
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

// Expected reasons are built by SystemReason from the errno, so the checks do not hold a text of
// their own for each error.
std::string reasonFor(int error)
{
    return SystemReason(error);
}

// QFileInfo gives 0 for a path with no file, so a poll for an exact size does not fail on a file
// that is not there yet.
qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// A record's ICMP packet, taken apart: what a receiving system would check of it.
struct Icmp
{
    // An empty fault means every check in ParseIcmp passed. Type and code stay -1 otherwise.
    std::string fault;
    std::uint32_t source = 0, destination = 0;
    int type = -1, code = -1;
    Bytes quoted; // the datagram's headers and payload as quoted
};

// Needs at least 56 bytes: a 20-byte IPv4 header, an 8-byte ICMP header and a quoted 20-byte IPv4
// header with its 8-byte UDP header. Byte 0 must be 0x45 (IPv4 with no options), the total length
// must equal the record's size, and the protocol byte must be 1, which is ICMP.
Icmp ParseIcmp(const Bytes &bytes)
{
    Icmp icmp;
    if (bytes.size() < 20 + 8 + 28) {
        icmp.fault = "too short";
        return icmp;
    }
    if (bytes[0] != 0x45 || readback::Be16(bytes, 2) != bytes.size() || bytes[9] != 1) {
        icmp.fault = "not an IPv4 ICMP packet of the record's length";
        return icmp;
    }
    // A ones' complement sum over a region that holds its own correct checksum comes to 0xFFFF.
    // The IP checksum covers the first 20 bytes, and the ICMP checksum covers the whole ICMP
    // message from byte 20 to the end.
    if (readback::OnesComplementSum(Bytes(bytes.begin(), bytes.begin() + 20)) != 0xFFFF
        || readback::OnesComplementSum(Bytes(bytes.begin() + 20, bytes.end())) != 0xFFFF) {
        icmp.fault = "wrong checksum";
        return icmp;
    }
    icmp.source = readback::Be32(bytes, 12);
    icmp.destination = readback::Be32(bytes, 16);
    icmp.type = bytes[20];
    icmp.code = bytes[21];
    // The quoted part starts after the 8-byte ICMP header, so it holds the IP header of the
    // datagram the ICMP message is about, which is the header Be32(quoted, 12) reads later.
    icmp.quoted.assign(bytes.begin() + 28, bytes.end());
    return icmp;
}

// The recorder's flushes, on a timer as a program's event loop runs them.
struct FlushTimer
{
    // Single-shot on purpose. FlushSoon starts the timer only when it is idle, so a stream of
    // requests gets one flush per FlushInterval; restarting it on each request would keep pushing
    // the flush back while datagrams keep coming.
    QTimer timer;
    explicit FlushTimer(Recorder &recorder)
    {
        timer.setSingleShot(true);
        // The lambda holds the recorder by reference and the hook holds this, so both objects have
        // to be alive for as long as the timer can fire or the recorder can call FlushSoon.
        QObject::connect(&timer, &QTimer::timeout, &timer, [&recorder] { recorder.Flush(); });
        recorder.FlushSoon = [this] {
            if (!timer.isActive())
                timer.start(Recorder::FlushInterval);
        };
    }
};

// Collects every failure the recorder reports through OnFailure, so a test can check how many were
// told and what each one held.
struct Failures
{
    std::vector<RecordingFailure> told;
    void watch(Recorder &recorder)
    {
        recorder.OnFailure = [this](const RecordingFailure &failure) { told.push_back(failure); };
    }
};

} // namespace

// QtTest runs the private slots in the order they are declared. Each slot with a _data partner
// runs once for each row that partner adds.
class RecorderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordHoldsThePacketAsOnTheWire_data();
    void recordHoldsThePacketAsOnTheWire();
    void recordsComeInTheOrderTaken();
    void recordsReachTheFileWithoutAFlush();
    void recordsAreWrittenOnceEnoughWait();
    void recordsWaitInTheWriterWhileItsOutputIsBlocked();
    void destructionWritesWhatIsHeld();
    void runWithoutDatagramsLeavesAnEmptyCapture();
    void openReplacesAnExistingFile();
    void openNewNeverReplaces();
    void openNewMakesTheFolder();
    void openFailures_data();
    void openFailures();
    void fullDiskEndsTheRecordingOnceKeepingWholeRecords();
    void deviceIsRefusedAtOpen();
    void whatIsNotARegularFileIsRefusedAtOnce_data();
    void whatIsNotARegularFileIsRefusedAtOnce();
    void symbolicLinkIsFollowed();
    void fileThatAnotherRecorderHoldsIsRefusedUntouched_data();
    void fileThatAnotherRecorderHoldsIsRefusedUntouched();
    void timesAreKeptToTheNanosecond();
    void recordsReachTheFileInTheOrderOfTheirTimes();
    void recordsAfterTheSettledTimeWaitForIt();
    void datagramQueuedLateTakesItsPlace();
    void latecomerFollowsWhatWasWrittenWithItsTime();
    void floodOfInterleavedRecordsReachesTheFileInOrderAndWhole();
    void unreachableIsRecordedAsTheIcmpPacketItWas_data();
    void unreachableIsRecordedAsTheIcmpPacketItWas();
};

// The first four columns describe the datagram handed to the recorder; the last four are the IPv4
// and UDP header values its record must show. In the first row, for example, a received datagram
// goes from Terminal port 40001 to Program port 8024.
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
    QTest::newRow("report received at the address it was sent to")
        << in << 14 << Program << Terminal << Terminal << 40001 << Program << 8024;
    QTest::newRow("received empty")
        << in << 0 << Program << Terminal << Terminal << 40001 << Program << 8024;
    QTest::newRow("received, 65 bytes, which the panes skip")
        << in << 65 << Program << Terminal << Terminal << 40001 << Program << 8024;
    // The record must still hold all 3000 bytes, even though the row is larger than a channel's
    // buffer.
    QTest::newRow("received, above the channel's 2048-byte buffer")
        << in << 3000 << Program << Terminal << Terminal << 40001 << Program << 8024;
    // The captured length of this row must also stay within the 65535-byte snapshot length that is
    // checked below.
    QTest::newRow("received, the largest IPv4 carries")
        << in << int(LargestUdpPayload) << Program << Terminal << Terminal << 40001 << Program
        << 8024;
    // No address from the channel: the source the system would use towards the sender.
    QTest::newRow("received without its local address")
        << in << 14 << 0u << Loopback << Loopback << 40001 << Loopback << 8024;
    QTest::newRow("sent: the system's source address towards the destination")
        << out << 14 << 0u << Loopback << Loopback << 1024 << Loopback << 40002;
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
    // DLT_RAW records start directly with the IP header and have no link-layer header, which is
    // why ParsePacket can read record.bytes as IPv4.
    QCOMPARE(capture.linkType, DLT_RAW);
    QCOMPARE(capture.snapshotLength, 65535);
    QCOMPARE(capture.records.size(), std::size_t(1));
    const readback::Record &record = capture.records[0];
    QCOMPARE(record.capturedLength, std::uint32_t(IPv4UdpHeaderSize + payload.size()));
    // Nothing is cut off, up to the largest payload: the length on the wire equals the length
    // kept.
    QCOMPARE(record.originalLength, record.capturedLength);
    const readback::Packet packet = readback::ParsePacket(record.bytes);
    QVERIFY2(packet.fault.empty(), packet.fault.c_str());
    QCOMPARE(packet.source, source);
    QCOMPARE(packet.destination, destination);
    QCOMPARE(int(packet.sourcePort), sourcePort);
    QCOMPARE(int(packet.destinationPort), destinationPort);
    QCOMPARE(packet.payload, payload);
}

// 200 payloads of 0 to 69 bytes, even-numbered ones received and odd-numbered ones sent. After
// every 50th there is a Flush and a Sync, so the order has to hold across several separate writes
// as well as within one.
void RecorderTest::recordsComeInTheOrderTaken()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < 200; ++i)
        payloads.push_back(pattern(i % 70));
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            recorder.Record(i % 2 == 0 ? received(payloads[i]) : sent(payloads[i]));
            if (i % 50 == 49) {
                recorder.Flush();
                recorder.Sync();
            }
        }
    }

    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const readback::Packet packet = readback::ParsePacket(capture.records[i].bytes);
        QVERIFY2(packet.fault.empty(), packet.fault.c_str());
        QCOMPARE(packet.payload, payloads[i]);
        // The source port tells the two kinds apart: 40001 is the remote port of a received
        // datagram, and 1024 is the local port of a sent one.
        QCOMPARE(int(packet.sourcePort), i % 2 == 0 ? 40001 : 1024);
        // Times must never go back from one record to the next.
        if (i > 0)
            QVERIFY(capture.records[i].nanoseconds >= capture.records[i - 1].nanoseconds);
    }
}

// No explicit Flush is made here. The recorder asks its owner through FlushSoon, and the timer's
// flush runs in the event loop that QTRY_COMPARE spins while it polls.
void RecorderTest::recordsReachTheFileWithoutAFlush()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    Recorder recorder;
    const FlushTimer timer(recorder);
    QVERIFY2(recorder.Open(path.toStdString()), recorder.Failure().reason.c_str());
    // Open writes the file header straight away, before any record is taken.
    QCOMPARE(fileSize(path), qint64(FileHeaderSize));

    const Bytes payload = pattern(14);
    recorder.Record(received(payload));
    // The flush it asked its owner for lets the writer write it.
    QTRY_COMPARE(fileSize(path),
                 qint64(FileHeaderSize + RecordHeaderSize + IPv4UdpHeaderSize + payload.size()));
    const readback::Capture capture = readback::Read(path.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(1));
}

// This checks the writer on its own: no FlushTimer is set up and no Flush is called.
void RecorderTest::recordsAreWrittenOnceEnoughWait()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    Recorder recorder;
    QVERIFY2(recorder.Open(path.toStdString()), recorder.Failure().reason.c_str());
    const Bytes payload = pattern(14);
    const std::size_t recordSize = RecordHeaderSize + IPv4UdpHeaderSize + payload.size();

    // No owner flushes and no event loop runs: the writer writes on its own, more than it writes
    // at once, within the 100 ms promised.
    std::size_t taken = 0;
    // taken becomes the smallest count whose records reach twice WriteAtOnce. The last part
    // written is therefore usually less than a full WriteAtOnce, and it still has to reach the
    // file.
    while (taken * recordSize < 2 * RecordWriter::WriteAtOnce) {
        recorder.Record(received(payload));
        ++taken;
    }
    // The size has to match exactly, so a record written only in part, or one missing, fails this
    // check.
    QTRY_COMPARE_WITH_TIMEOUT(fileSize(path), qint64(FileHeaderSize + taken * recordSize), 100);
    const readback::Capture capture = readback::Read(path.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), taken);
}

// The writer moves the records out of the ring it shares with the program while its own writes
// wait: a stream nobody reads takes as much as the writer holds, four times the shared ring,
// without a record dropped, and gets them all, whole and in order, once it is read.
void RecorderTest::recordsWaitInTheWriterWhileItsOutputIsBlocked()
{
    // Nothing reads the pipe until the reader thread starts below, so the writer's output blocks
    // once the pipe's buffer is full.
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    auto recorder = std::make_unique<Recorder>(std::size_t(16) << 20);
    // The test closes its own write end straight after the open. The reader's loop ends only when
    // read returns 0, which happens once every write end is closed, so from here only the
    // recorder's release ends it.
    const bool opened = recorder->OpenStream(ends[1], "pipe");
    ::close(ends[1]);
    QVERIFY2(opened, recorder->Failure().reason.c_str());

    std::vector<Bytes> payloads;
    std::size_t bytes = 0;
    // bytes is an estimate of the shared ring's use, a fixed amount for each record. The loop
    // stops once it reaches four times HandOverCapacity.
    while (bytes < 4 * RecordRing::HandOverCapacity) {
        // At some 50,000 records a second, so that the writer takes them as they come.
        for (int i = 0; i < 250; ++i) {
            // Sizes run through 14 to 64. The first byte is set to the count so far, modulo 256,
            // so records of equal size still differ: the 300th gets 44.
            payloads.push_back(pattern(14 + payloads.size() % 51));
            payloads.back()[0] = static_cast<std::uint8_t>(payloads.size());
            recorder->Record(received(payloads.back()));
            bytes += RecordRing::EntrySize + sizeof(RecordRing::Addressing) + 72;
        }
        QTest::qWait(5);
    }
    // Even with its output blocked the whole time, no record may have been dropped.
    QCOMPARE(recorder->Dropped(), std::uint64_t(0));

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("read.pcap")).toStdString();
    // Copies the pipe into a file until the end of the stream. It starts only after every record
    // has been taken, so all of them were held while the output was blocked.
    std::thread reader([&ends, &path] {
        const int into = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0) {
            if (::write(into, chunk, static_cast<std::size_t>(got)) != got)
                break;
        }
        ::close(into);
    });
    // The reset has to come before join. Destroying the recorder writes what it holds as the
    // reader drains the pipe, then lets go of the write end; only that ends the reader's loop.
    recorder.reset();
    reader.join();
    ::close(ends[0]);
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), payloads.size());
    // The count was checked above; here the payloads of a spread of records, every 997th, are
    // compared.
    for (std::size_t i = 0; i < payloads.size(); i += 997)
        QCOMPARE(readback::ParsePacket(capture.records[i].bytes).payload, payloads[i]);
}

// No Flush or Sync is made: destroying the recorder alone must write both records.
void RecorderTest::destructionWritesWhatIsHeld()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    auto recorder = std::make_unique<Recorder>();
    QVERIFY2(recorder->Open(path), recorder->Failure().reason.c_str());
    const Bytes first = pattern(3), second = pattern(64);
    recorder->Record(received(first));
    recorder->Record(sent(second));
    recorder.reset();

    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(2));
    // The second record, a sent one of 64 bytes, keeps its place and its whole payload.
    QCOMPARE(readback::ParsePacket(capture.records[1].bytes).payload, second);
}

// A recorder opened and then destroyed leaves a valid capture that holds only the header.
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

// The old file holds 5000 bytes of 'x'. Had they been kept after the new data, the capture would
// not read as complete with exactly one record.
void RecorderTest::openReplacesAnExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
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

// The base name and its -2 form are both taken, so OpenNew has to move on to -3, and both earlier
// files must keep their contents.
void RecorderTest::openNewNeverReplaces()
{
    QTemporaryDir dir;
    const QByteArray earlier("an earlier run");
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
    // After Flush and Sync the new file holds only the header: a file with nothing recorded yet.
    recorder.Flush();
    recorder.Sync();
    QCOMPARE(fileSize(QString::fromStdString(recorder.Path())), qint64(FileHeaderSize));
}

// The target folder is two levels below the temporary one and neither level exists yet, so OpenNew
// makes both. The file is the base name plus .pcap in that folder.
void RecorderTest::openNewMakesTheFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("nagrania/2024"));
    Recorder recorder;
    QVERIFY2(recorder.OpenNew(folder.toStdString(), "ulmido-20240102-030405"),
             recorder.Failure().reason.c_str());
    QCOMPARE(QString::fromStdString(recorder.Path()),
             folder + QStringLiteral("/ulmido-20240102-030405.pcap"));
    QVERIFY(QFileInfo(QString::fromStdString(recorder.Path())).isFile());
}

// inFolder selects OpenNew on a folder instead of Open on a file. error is the errno expected.
// Open does not make a missing folder (ENOENT), opening a folder as a file gives EISDIR, and using
// a file as a folder gives ENOTDIR, at any depth below it.
void RecorderTest::openFailures_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<QString>("where"); // below the temporary folder
    QTest::addColumn<QString>("failedPath"); // below the temporary folder
    QTest::addColumn<int>("error");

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
    // Each row relies on a folder named folder and an empty file named file inside the temporary
    // folder.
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
    QCOMPARE(recorder.Failure().reason, reasonFor(error));
    // The failure names the path that was asked for, which for OpenNew is the folder, not the name
    // of a file made in it.
    QCOMPARE(QString::fromStdString(recorder.Failure().path), dir.filePath(failedPath));
    // Opening is answered by Open itself; OnFailure is for what fails later.
    QVERIFY(failures.told.empty());

    // Nothing is taken, and nothing more is told.
    const Bytes payload = pattern(14);
    // Record, Flush and Sync are still allowed after a failed open, and none of them reports a
    // failure.
    recorder.Record(received(payload));
    recorder.Flush();
    recorder.Sync();
    QVERIFY(failures.told.empty());
}

// The size limit lets the file take its header, three records and half of a fourth, so the fourth
// record's write runs over the limit and fails with EFBIG.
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
        // The limit lasts only for this scope, so it is lifted before the checks below read the
        // file. Where it cannot be set, the test is skipped.
        FileSizeLimit limit(room);
        if (!limit.isSet())
            QSKIP("cannot limit the size of files here");
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        for (int i = 0; i < 10; ++i)
            recorder.Record(received(payload));
        recorder.Flush();
        recorder.Sync();
    }
    QCOMPARE(failures.told.size(), std::size_t(1));
    QCOMPARE(failures.told[0].stage, RecordingFailure::Writing);
    QCOMPARE(failures.told[0].error, EFBIG);
    QCOMPARE(failures.told[0].reason, reasonFor(EFBIG));
    // Three of the ten records are in the file.
    QCOMPARE(failures.told[0].lost, std::uint64_t(7));
    // The failure names the path the recording was opened with.
    QCOMPARE(failures.told[0].path, path);
    QVERIFY(!recorder.Recording());

    // Told once: later datagrams and flushes neither write nor tell.
    recorder.Record(received(payload));
    recorder.Flush();
    recorder.Sync();
    // Waits two flush intervals so that any flush on a timer would already have run; there must
    // still be only one report.
    QTest::qWait(2 * int(Recorder::FlushInterval.count()));
    QCOMPARE(failures.told.size(), std::size_t(1));

    // The half record the system took was cut off: the file reads to its end.
    QCOMPARE(fileSize(QString::fromStdString(path)), qint64(FileHeaderSize + 3 * record));
    // After the cut, the file must read as complete with exactly the three whole records.
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(3));
}

// A device is refused because of its type when it is opened, before any write could fail on it.
// Error stays 0 because no system call failed, and the reason is the recorder's own text for a
// device.
void RecorderTest::deviceIsRefusedAtOpen()
{
    if (::access("/dev/full", W_OK) != 0)
        QSKIP("no writable /dev/full here");
    Recorder recorder;
    Failures failures;
    failures.watch(recorder);
    QVERIFY(!recorder.Open("/dev/full"));
    QVERIFY(!recorder.Recording());
    QCOMPARE(recorder.Failure().stage, RecordingFailure::Opening);
    QCOMPARE(recorder.Failure().error, 0);
    QCOMPARE(recorder.Failure().reason, std::string("to urządzenie, a nie zwykły plik"));
    QCOMPARE(recorder.Failure().path, std::string("/dev/full"));
    const Bytes payload = pattern(14);
    recorder.Record(received(payload));
    recorder.Flush();
    recorder.Sync();
    QVERIFY(failures.told.empty());
}

// kind says what stands at the opened path, and reason is the recorder's text for it. A symbolic
// link to a named pipe must be refused like the pipe itself, so the check looks at what the link
// leads to.
void RecorderTest::whatIsNotARegularFileIsRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe without a reader") << "fifo"
                                                 << "to potok nazwany, a nie zwykły plik";
    QTest::newRow("device") << "device"
                            << "to urządzenie, a nie zwykły plik";
    QTest::newRow("socket") << "socket"
                            << "to gniazdo, a nie zwykły plik";
    QTest::newRow("symbolic link to a named pipe") << "link to fifo"
                                                   << "to potok nazwany, a nie zwykły plik";
}

// The named pipe is always made, and the fifo row opens it directly. The device row uses
// /dev/null, the socket row binds a Unix socket at a new path, and the link row makes a symbolic
// link to the pipe.
void RecorderTest::whatIsNotARegularFileIsRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    std::string path = fifo;
    int listener = -1;
    if (kind == QLatin1String("device")) {
        path = "/dev/null";
    } else if (kind == QLatin1String("socket")) {
        path = dir.filePath(QStringLiteral("socket")).toStdString();
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copying at most one byte less than sun_path keeps the zeroed last byte, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    } else if (kind == QLatin1String("link to fifo")) {
        path = dir.filePath(QStringLiteral("link")).toStdString();
        QCOMPARE(::symlink(fifo.c_str(), path.c_str()), 0);
    }

    // A named pipe without a reader would block an open for writing for ever: this must return.
    Recorder recorder;
    // This has to return with a refusal. If the pipe row blocked in the open, the test would hang.
    QVERIFY(!recorder.Open(path));
    QVERIFY(!recorder.Recording());
    QCOMPARE(recorder.Failure().stage, RecordingFailure::Opening);
    QCOMPARE(QString::fromStdString(recorder.Failure().reason), reason);
    QCOMPARE(recorder.Failure().path, path);
    // Only the socket row made a listener; the other rows left it at -1.
    if (listener >= 0)
        ::close(listener);
}

// The link leads to a file that does not exist yet. Opening it must make the file at the target
// and leave the link a link, which the isSymLink check after the recording confirms.
void RecorderTest::symbolicLinkIsFollowed()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("run.pcap"));
    const QString link = dir.filePath(QStringLiteral("latest.pcap"));
    QVERIFY(QFile::link(target, link));
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(link.toStdString()), recorder.Failure().reason.c_str());
        recorder.Record(received(pattern(14)));
    }
    QVERIFY(QFileInfo(link).isSymLink());
    const readback::Capture capture = readback::Read(target.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), std::size_t(1));
}

// how names the first recorder's file for the second one: by the same path, through a symbolic
// link, or by the path OpenNew made in a folder.
void RecorderTest::fileThatAnotherRecorderHoldsIsRefusedUntouched_data()
{
    QTest::addColumn<QString>("how"); // how the second names the first one's file
    QTest::newRow("the same path") << "same";
    QTest::newRow("a symbolic link to it") << "link";
    QTest::newRow("a file the first made in a folder") << "new";
}

void RecorderTest::fileThatAnotherRecorderHoldsIsRefusedUntouched()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    auto first = std::make_unique<Recorder>();
    const bool opened = how == QLatin1String("new")
                            ? first->OpenNew(dir.path().toStdString(), "ulmido-20240102-030405")
                            : first->Open(dir.filePath(QStringLiteral("run.pcap")).toStdString());
    QVERIFY2(opened, first->Failure().reason.c_str());
    for (int i = 0; i < 3; ++i)
        first->Record(received(pattern(14)));
    first->Flush();
    first->Sync();
    const QString file = QString::fromStdString(first->Path());
    const qint64 size = fileSize(file);
    // Three records with 14-byte payloads after the header. Any change in size after the refused
    // open would mean the second recorder touched the file.
    QCOMPARE(size, qint64(FileHeaderSize + 3 * (RecordHeaderSize + IPv4UdpHeaderSize + 14)));

    QString second = file;
    // In the same and new rows, second is the first recorder's own path from Path().
    if (how == QLatin1String("link")) {
        second = dir.filePath(QStringLiteral("link.pcap"));
        QVERIFY(QFile::link(file, second));
    }
    {
        Recorder refused;
        QVERIFY(!refused.Open(second.toStdString()));
        QCOMPARE(refused.Failure().stage, RecordingFailure::Opening);
        QCOMPARE(refused.Failure().reason, std::string("nagrywa do niego już inny program"));
    }
    // Neither emptied nor written by the second: the first goes on.
    QCOMPARE(fileSize(file), size);
    first->Record(received(pattern(14)));
    first->Flush();
    first->Sync();
    const readback::Capture capture = readback::Read(file.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    // The record taken after the refusal brings the file to four records, so the first recording
    // went on undisturbed.
    QCOMPARE(capture.records.size(), std::size_t(4));

    // Free once the first recording ends.
    first.reset();
    Recorder next;
    // Once the first recorder is gone, the same name can be opened again.
    QVERIFY2(next.Open(second.toStdString()), next.Failure().reason.c_str());
}

// The times cross a second's boundary and use the smallest and largest nanosecond fields. The
// third must read back as 1800000001 * 1000000000 + 123456789.
void RecorderTest::timesAreKeptToTheNanosecond()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    const std::vector<timespec> times
        = {{1800000000, 1}, {1800000000, 999999999}, {1800000001, 123456789}};
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        const Bytes payload = pattern(14);
        for (const timespec &time : times) {
            WireDatagram datagram = received(payload);
            datagram.time = time;
            recorder.Record(datagram);
        }
    }
    // The nanosecond pcap format, which libpcap reads in either precision.
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(4);
    std::uint32_t magic = 0;
    std::memcpy(&magic, header.constData(), 4);
    // The magic is read in host byte order, as pcap writers store it; 0xA1B23C4D marks the
    // nanosecond form.
    QCOMPARE(magic, 0xA1B23C4Du);
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    QCOMPARE(capture.records.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        QCOMPARE(capture.records[i].nanoseconds,
                 std::int64_t(times[i].tv_sec) * 1000000000 + times[i].tv_nsec);
}

// Each record's payload size serves as its tag. The Flush after the fourth writes tags 2, 3, 4 and
// 1 in time order (10, 30, 30, 50). Tag 5 at 20 then comes after what was already written, and
// tags 7 (40) and 6 (60) are put in time order: 2, 3, 4, 1, 5, 7, 6.
void RecorderTest::recordsReachTheFileInTheOrderOfTheirTimes()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    // Taken in this order, with these times; two of one time keep the order they were taken in.
    const std::vector<std::pair<long, std::size_t>> taken
        = {{50, 1}, {10, 2}, {30, 3}, {30, 4}, {20, 5}, {60, 6}, {40, 7}};
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        for (const auto &[nanoseconds, size] : taken) {
            const Bytes payload = pattern(size);
            WireDatagram datagram = received(payload);
            datagram.time = {1800000000, nanoseconds};
            recorder.Record(datagram);
            // A write in the middle: what was written stays before what comes later.
            if (size == 4) {
                recorder.Flush();
                recorder.Sync();
            }
        }
    }
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    std::vector<std::size_t> sizes;
    for (const readback::Record &record : capture.records)
        sizes.push_back(readback::ParsePacket(record.bytes).payload.size());
    QCOMPARE(sizes, (std::vector<std::size_t> {2, 3, 4, 1, 5, 7, 6}));
}

// Settled is a hook the test controls. FlushSettled writes only records at or before the time it
// returns.
void RecorderTest::recordsAfterTheSettledTimeWaitForIt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcap"));
    timespec settled {1800000000, 25};
    Recorder recorder;
    recorder.Settled = [&settled] { return settled; };
    QVERIFY2(recorder.Open(path.toStdString()), recorder.Failure().reason.c_str());
    const Bytes payload = pattern(14);
    const qint64 record = RecordHeaderSize + IPv4UdpHeaderSize + 14;
    for (long nanoseconds : {10, 20, 30}) {
        WireDatagram datagram = received(payload);
        datagram.time = {1800000000, nanoseconds};
        recorder.Record(datagram);
    }
    // What came up to 25 is complete: 30 may still be preceded by a datagram not yet taken.
    recorder.FlushSettled();
    recorder.Sync();
    // At settled 25, only the records at 10 and 20 are written; the one at 30 stays held.
    QCOMPARE(fileSize(path), qint64(FileHeaderSize) + 2 * record);
    WireDatagram late = received(payload);
    late.time = {1800000000, 28};
    recorder.Record(late);
    settled = {1800000000, 40};
    recorder.FlushSettled();
    recorder.Sync();
    // At settled 40, the late record at 28 and the held one at 30 are written, in time order,
    // after those already in the file.
    QCOMPARE(fileSize(path), qint64(FileHeaderSize) + 4 * record);
    const readback::Capture capture = readback::Read(path.toStdString());
    QVERIFY2(capture.complete, capture.error.c_str());
    std::vector<std::int64_t> times;
    for (const readback::Record &r : capture.records)
        times.push_back(r.nanoseconds % 1000000000);
    QCOMPARE(times, (std::vector<std::int64_t> {10, 20, 28, 30}));
}

namespace {

constexpr std::int64_t Millisecond = 1000000;

// A time of the run below, in nanoseconds after its start.
timespec RunTime(std::int64_t nanoseconds)
{
    // Turns an offset from the run's start into a timespec: 1500000000 ns gives {1800000001,
    // 500000000}. Meant for offsets that are not negative.
    return {1800000000 + nanoseconds / 1000000000, static_cast<long>(nanoseconds % 1000000000)};
}

// Each record's time, in nanoseconds after the run's start, and the first byte of its payload.
std::vector<std::pair<std::int64_t, int>> TimesAndTags(const std::string &path)
{
    // The tag is the payload's first byte. at(0) throws on an empty payload, so this only fits the
    // tests here, whose payloads all have content.
    std::vector<std::pair<std::int64_t, int>> found;
    for (const readback::Record &r : readback::Read(path).records)
        found.push_back({r.nanoseconds - std::int64_t(1800000000) * 1000000000,
                         readback::ParsePacket(r.bytes).payload.at(0)});
    return found;
}

} // namespace

void RecorderTest::datagramQueuedLateTakesItsPlace()
{
    // A report, its answer a millisecond later, then the sockets found empty: by then the system
    // had stamped another report, half a millisecond after the first, but not yet queued it to its
    // socket (a sender's burst is queued after its last datagram). It reaches the recorder after
    // the flush that looked at the sockets, and still goes between the two.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    timespec settled = RunTime(2 * Millisecond);
    Recorder recorder;
    recorder.Settled = [&settled] { return settled; };
    QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
    const Bytes first {1, 0x01}, answer {2, 0x10}, queuedLate {3, 0x01};
    WireDatagram datagram = received(first);
    datagram.time = RunTime(0);
    recorder.Record(datagram);
    datagram = sent(answer);
    datagram.time = RunTime(1 * Millisecond);
    recorder.Record(datagram);
    // Flush, unlike FlushSettled, keeps back what lies within the delivery allowance of the
    // settled time. At 2 ms both records stay held, which leaves room for the late one.
    recorder.Flush();
    recorder.Sync();

    datagram = received(queuedLate);
    datagram.time = RunTime(Millisecond / 2);
    recorder.Record(datagram);
    // Settled moves 5 ms past the allowance, so all three records, the latest at 1 ms, are older
    // than it by more than the allowance and are written in time order.
    settled = RunTime(Recorder::DeliveryAllowance.count() * Millisecond + 5 * Millisecond);
    recorder.Flush();
    recorder.Sync();
    QCOMPARE(TimesAndTags(path), (std::vector<std::pair<std::int64_t, int>> {
                                     {0, 1}, {Millisecond / 2, 3}, {Millisecond, 2}}));
}

void RecorderTest::latecomerFollowsWhatWasWrittenWithItsTime()
{
    // Written before a box opened, up to the settled time itself; the report the system queued
    // late follows the answer that went before it, at the answer's time, so that the file's times
    // never go back.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    timespec settled = RunTime(2 * Millisecond);
    Recorder recorder;
    recorder.Settled = [&settled] { return settled; };
    QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
    const Bytes first {1, 0x01}, answer {2, 0x10}, queuedLate {3, 0x01}, next {4, 0x01};
    WireDatagram datagram = received(first);
    datagram.time = RunTime(0);
    recorder.Record(datagram);
    datagram = sent(answer);
    datagram.time = RunTime(1 * Millisecond);
    recorder.Record(datagram);
    // FlushSettled at 2 ms writes both the record at 0 and the one at 1 ms at once, with no
    // allowance kept back.
    recorder.FlushSettled();
    recorder.Sync();
    QCOMPARE(TimesAndTags(path).size(), std::size_t(2));

    datagram = received(queuedLate);
    datagram.time = RunTime(Millisecond / 2);
    recorder.Record(datagram);
    datagram = received(next);
    datagram.time = RunTime(3 * Millisecond);
    recorder.Record(datagram);
    settled = RunTime(4 * Millisecond);
    recorder.FlushSettled();
    recorder.Sync();
    // The late record keeps its place after the answer already written and takes the answer's
    // time, 1 ms, not its own 0.5 ms. The record at 3 ms follows it.
    QCOMPARE(TimesAndTags(path),
             (std::vector<std::pair<std::int64_t, int>> {
                 {0, 1}, {Millisecond, 2}, {Millisecond, 3}, {3 * Millisecond, 4}}));
}

void RecorderTest::floodOfInterleavedRecordsReachesTheFileInOrderAndWhole()
{
    // As under a flood, 64 reports outstanding: each batch of 64 reports is answered, and the
    // next batch, taken after those answers, partly came in while they were being made, so that
    // its first reports go back among the answers before them. A batch every 40 us, for 60 ms:
    // the flushes write what is older than the allowance and keep the newest back, and the room
    // is made again. Every record reaches the file once, in the order of the times, those of one
    // time in the order taken.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    // 1500 batches, one every 40 microseconds, make a 60 ms run of 192,000 records.
    constexpr int Batches = 1500;
    constexpr int Window = 64;
    constexpr std::int64_t Microsecond = 1000;
    std::vector<std::pair<std::int64_t, int>> taken; // time and tag, in the order taken
    timespec settled = RunTime(0);
    {
        Recorder recorder;
        recorder.Settled = [&settled] { return settled; };
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        auto record = [&](bool report, std::int64_t nanoseconds) {
            const int tag = static_cast<int>(taken.size());
            // The tag is spread big-endian over the first three bytes. 192,000 tags fit easily in
            // 24 bits.
            const Bytes payload {static_cast<std::uint8_t>(tag >> 16),
                                 static_cast<std::uint8_t>(tag >> 8),
                                 static_cast<std::uint8_t>(tag),
                                 0x01,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0x16};
            // Reports are taken as received and answers as sent.
            WireDatagram datagram = report ? received(payload) : sent(payload);
            datagram.time = RunTime(nanoseconds);
            recorder.Record(datagram);
            taken.push_back({nanoseconds, tag});
        };
        for (int batch = 0; batch < Batches; ++batch) {
            // Reports fall at start + 0 to 63 us and answers at start + 64 to 79.75 us. The next
            // batch's reports start at start + 40 us, so they go back among these answers. An
            // answer at start + 64 us has the same time as the next batch's report number 24.
            const std::int64_t start = batch * 40 * Microsecond;
            for (int i = 0; i < Window; ++i)
                record(true, start + i * Microsecond);
            // Answers from when the batch was taken on, some of one time with a report.
            for (int i = 0; i < Window; ++i)
                record(false, start + Window * Microsecond + i * Microsecond / 4);
            // Settled sits 128 us after the batch's start. Records taken later can still carry
            // earlier times, so the flushes have to keep back what lies within the allowance.
            settled = RunTime(start + 2 * Window * Microsecond);
            // Only every 37th batch flushes on its own; destroying the recorder at the end writes
            // the rest.
            if (batch % 37 == 36) {
                recorder.Flush();
                recorder.Sync();
            }
        }
    }
    // A stable sort by time alone keeps records of one time in the order they were taken, which is
    // the order the file must have.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    std::vector<std::pair<std::int64_t, int>> found;
    for (const readback::Record &r : capture.records) {
        const Bytes payload = readback::ParsePacket(r.bytes).payload;
        QCOMPARE(payload.size(), std::size_t(14));
        found.push_back({r.nanoseconds - std::int64_t(1800000000) * 1000000000,
                         payload[0] << 16 | payload[1] << 8 | payload[2]});
    }
    QCOMPARE(found.size(), taken.size());
    // Equal vectors mean no record was lost, repeated or moved out of its place.
    QVERIFY(found == taken);
}

void RecorderTest::unreachableIsRecordedAsTheIcmpPacketItWas_data()
{
    // reporter 0 means no reporter was named. returned is how many payload bytes the system gave
    // back. remembered says whether the sent datagram is still among those the recorder remembers.
    // from is the ICMP source expected. Type 3 is destination unreachable; its code 3 is port
    // unreachable and code 1 is host unreachable.
    QTest::addColumn<quint32>("reporter");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("returned"); // bytes of the datagram the system returned
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<quint32>("from"); // the ICMP packet's source
    QTest::newRow("port unreachable, reported by the host itself")
        << quint32(Terminal) << 3 << 20 << true << quint32(Terminal);
    QTest::newRow("host unreachable, reported by a router")
        << quint32(0xC0000203) << 1 << 20 << true << quint32(0xC0000203);
    QTest::newRow("no reporter named: the datagram's destination")
        << 0u << 3 << 20 << true << quint32(Terminal);
    QTest::newRow("part of the datagram returned")
        << quint32(Terminal) << 3 << 8 << true << quint32(Terminal);
    QTest::newRow("a datagram no longer remembered")
        << quint32(Terminal) << 3 << 20 << false << quint32(Terminal);
}

void RecorderTest::unreachableIsRecordedAsTheIcmpPacketItWas()
{
    QFETCH(quint32, reporter);
    QFETCH(int, code);
    QFETCH(int, returned);
    QFETCH(bool, remembered);
    QFETCH(quint32, from);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.pcap")).toStdString();
    const Bytes answer = pattern(20);
    {
        Recorder recorder;
        QVERIFY2(recorder.Open(path), recorder.Failure().reason.c_str());
        // The answer goes from Program to Terminal, and its record is the first one in the file.
        WireDatagram out = sent(answer, Terminal);
        out.localAddress = Program;
        recorder.Record(out);
        // Sends enough others, elsewhere, that it is forgotten.
        const Bytes other = pattern(3);
        // Runs RememberedSends times, and only in the row where the answer is to be forgotten.
        // These go to loopback so that none of them matches the answer.
        for (std::size_t i = 0; !remembered && i < Recorder::RememberedSends; ++i)
            recorder.Record(sent(other, Loopback));
        WireDatagram error;
        error.direction = WireDatagram::Unreachable;
        error.localPort = out.localPort;
        error.remoteAddress = Terminal;
        error.remotePort = out.remotePort;
        error.bytes = answer.data();
        // Only the first returned bytes of the answer's payload come back with the error.
        error.size = static_cast<std::size_t>(returned);
        error.icmpType = 3;
        error.icmpCode = static_cast<std::uint8_t>(code);
        error.reporter = reporter;
        recorder.Record(error);
    }
    const readback::Capture capture = readback::Read(path);
    QVERIFY2(capture.complete, capture.error.c_str());
    const Bytes &answerRecord = capture.records.front().bytes;
    // The ICMP record is the last one: after the answer, and after any datagrams sent to push it
    // out.
    const Icmp icmp = ParseIcmp(capture.records.back().bytes);
    QVERIFY2(icmp.fault.empty(), icmp.fault.c_str());
    QCOMPARE(icmp.source, std::uint32_t(from));
    // To where the datagram it is about came from.
    QCOMPARE(icmp.destination, readback::Be32(icmp.quoted, 12));
    QCOMPARE(icmp.type, 3);
    QCOMPARE(icmp.code, code);
    // The answer's headers as they were recorded, then as much of it as the system returned.
    Bytes expected(answerRecord.begin(), answerRecord.begin() + 28 + returned);
    if (!remembered) {
        // Only what was returned is known: it stands for the whole datagram.
        QCOMPARE(icmp.quoted.size(), std::size_t(28 + returned));
        QCOMPARE(Bytes(icmp.quoted.begin() + 28, icmp.quoted.end()),
                 Bytes(answer.begin(), answer.begin() + returned));
        QCOMPARE(int(readback::Be16(icmp.quoted, 2)), 28 + returned);
        return;
    }
    // When the answer is remembered, the ICMP goes to Program, the local address the answer was
    // sent from, and the quote matches the answer's record byte for byte.
    QCOMPARE(icmp.destination, Program);
    QCOMPARE(icmp.quoted, expected);
}

// Runs the tests in a QCoreApplication without a GUI. Its event loop is what QTimer, qWait and the
// QTRY macros rely on.
QTEST_GUILESS_MAIN(RecorderTest)
#include "RecorderTest.moc"
