// A window that records its run, for the tests of recording: a terminal on 127.0.0.1 that both
// channels answer to, and what the capture must hold, checked record by record as libpcap reads
// it back.
#pragma once

#include "CaptureReadBack.h"
#include "Main.h"
#include "Recorder.h"
#include "Support.h"
#include "TNMUDP.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Loopback = 0x7F000001;

inline Bytes ToBytes(const QByteArray &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

// One datagram the test knows went over the wire, as the recording must hold it.
struct Expected
{
    bool sentByUlmido;
    int channelPort;
    QByteArray bytes;
};

// The working directory of a recorded run, with one command in its list, made before the window.
struct RecordingDirectory
{
    WorkingDirectory dir;
    RecordingDirectory()
    {
        dir.write(QStringLiteral("rozkazy.txt"), QByteArray("15 Stan wyjść\n"));
    }
};

// The test window, started in such a directory, whose channels both answer to the terminal.
struct RecordingWindow : RecordingDirectory, TestWindow
{
    RecordingWindow() { answerToTerminal(); }

    // Starts recording with a recorder opened by open; the recorder's path.
    std::string record(const std::function<bool(Recorder &)> &open)
    {
        auto recorder = std::make_unique<Recorder>();
        open(*recorder);
        const std::string path = recorder->Path();
        form->StartRecording(std::move(recorder));
        return path;
    }
};

// Empty when the capture holds exactly the expected datagrams, in order, each as a valid IPv4/UDP
// packet between 127.0.0.1 and the terminal's port; otherwise what is wrong.
inline QString Mismatch(const readback::Capture &capture, const std::vector<Expected> &expected,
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
        if (i > 0 && record.nanoseconds < capture.records[i - 1].nanoseconds)
            return at + QStringLiteral("earlier than the record before it");
    }
    return QString();
}

// What Mismatch finds once the recording's writer has had its chance while a box is open: the
// window asks it to write everything up to the box, and the box does not wait for the disk. Empty
// when the file begins with exactly the expected datagrams within a second; the channels go on
// answering while the box is open, so what came after may follow them.
inline QString WrittenWhileOpen(const std::string &path, const std::vector<Expected> &expected,
                                int terminalPort)
{
    QString mismatch;
    for (int waited = 0; waited <= 1000; waited += 5) {
        readback::Capture capture = readback::Read(path);
        if (capture.complete && capture.records.size() > expected.size())
            capture.records.resize(expected.size());
        mismatch = Mismatch(capture, expected, terminalPort);
        if (mismatch.isEmpty())
            break;
        QTest::qWait(5);
    }
    return mismatch;
}
