// A run recorded by Ulmido itself, for the comparison with Wireshark: the window over loopback,
// a terminal that sends a datagram of every kind to both channels and confirms the operator's
// command, the operator's data line and command frame, all recorded with --capture's recorder.
// The test writes into the folder ULMIDO_RECORDED_RUN_DIR (else ./recorded-run):
//   run.pcap   the recording;
//   pane.txt   the lines the left pane showed, in order, one a received datagram under 65 bytes;
//   run.json   the rows tshark must show: for each received datagram its direction word and the
//              pane's own line (escaped as the dissector writes it), for each sent one the line
//              the pane gives it received, every answered report paired with its answer, no
//              warning, the statistics with every report acknowledged, and the ports of the run
//              for the dissector.
// `wireshark_table check run.pcap run.json` then compares (see CMakeLists.txt).

#include "CaptureFile.h"
#include "ExpectedRows.h"
#include "Frames.h"
#include "Main.h"
#include "Memo.h"
#include "Pairing.h"
#include "RecordingWindow.h"
#include "Vcl.h"

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {

QString OutputFolder()
{
    const QString named = qEnvironmentVariable("ULMIDO_RECORDED_RUN_DIR");
    return named.isEmpty() ? QDir::current().filePath(QStringLiteral("recorded-run")) : named;
}

QByteArray ToQBytes(const sim::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A text report of the terminal: the text (UTF-8 here) in Windows-1250 on the wire.
QByteArray TextReport(TerminalType type, int object, const QString &text)
{
    return ToQBytes(sim::TextReport({type, object, 0}, ToWin1250(text)));
}

bool Write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The datagrams of the run in the order they went, what each is, and which acknowledges which.
struct Run
{
    std::vector<Expected> datagrams;
    QStringList names;
    std::vector<int> acknowledges; // the index of the datagram it acknowledges, or -1

    int add(const QString &name, bool sentByUlmido, int channelPort, const QByteArray &bytes,
            int acknowledged = -1)
    {
        datagrams.push_back({sentByUlmido, channelPort, bytes});
        names.append(name);
        acknowledges.push_back(acknowledged);
        return static_cast<int>(datagrams.size()) - 1;
    }

    // The received datagrams that the pane shows a line for.
    int shown() const
    {
        return static_cast<int>(
            std::count_if(datagrams.begin(), datagrams.end(), [](const Expected &d) {
                return !d.sentByUlmido && d.bytes.size() <= 64;
            }));
    }
};

} // namespace

class RecordedRunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyKindBothWays();
};

void RecordedRunTest::everyKindBothWays()
{
    const QDir out(OutputFolder());
    QVERIFY2(out.mkpath(QStringLiteral(".")), qPrintable(out.path()));
    // Nothing of an earlier run may stand in for this one.
    for (const char *name : {"run.pcap", "pane.txt", "run.json"})
        QFile::remove(out.filePath(QLatin1String(name)));

    OrderCounter = 0x30;
    RecordingWindow w;
    TForm1 &f = *w.form;
    const std::string path = w.record([&out](Recorder &recorder) {
        return recorder.Open(out.filePath(QStringLiteral("run.pcap")).toStdString());
    });
    const int ethernet = w.ethernetPort();
    const int gprs = w.gprsPort();
    Run run;

    // The terminal reports, and Ulmido answers each at once.
    const auto answered = [&](const QString &name, int channel, const QByteArray &report) {
        w.terminal.sendTo(channel, report);
        const QByteArray answer = w.terminal.receive();
        QVERIFY2(!answer.isNull(), qPrintable(name + QStringLiteral(": no answer")));
        const int r = run.add(name, false, channel, report);
        run.add(name + QStringLiteral(", Ulmido's answer"), true, channel, answer, r);
    };
    // The terminal sends what Ulmido does not answer; the pane shows its line before the next.
    const auto unanswered
        = [&](const QString &name, int channel, const QByteArray &datagram, int acknowledged = -1) {
              w.terminal.sendTo(channel, datagram);
              run.add(name, false, channel, datagram, acknowledged);
              QTRY_COMPARE(f.Memo1->LineCount(), run.shown());
          };

    // The operator: a data line and a command frame on the Ethernet channel; the terminal
    // confirms the command with an acknowledgement, which Ulmido does not answer.
    w.aimAtTerminal();
    f.Edit1->setText(QStringLiteral("\"AT\",0D,0A"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    const QByteArray line = w.terminal.receive();
    QCOMPARE(line, Hex<QByteArray>("41 54 0D 0A"));
    run.add(QStringLiteral("the operator's data line"), true, ethernet, line);
    f.TermNoE->setText(QStringLiteral("1234"));
    QTest::mouseClick(f.SendOrderBtn, Qt::LeftButton);
    const QByteArray command = w.terminal.receive();
    QCOMPARE(command.size(), 14);
    const int sent = run.add(QStringLiteral("the operator's command 15"), true, ethernet, command);
    QByteArray confirmation = command;
    confirmation[1] = 0x20;
    unanswered(QStringLiteral("the terminal's acknowledgement (kind 20)"), ethernet, confirmation,
               sent);

    // Every kind that Ulmido answers, on the Ethernet channel.
    const std::pair<const char *, QByteArray> reports[] = {
        {"event report", Hex<QByteArray>("0C 01 11 12 34 03 13 01 02 00 00 00 00 59")},
        {"terminal report L0-L3", Hex<QByteArray>("0C 04 12 12 34 00 12 34 56 78 9A BC 00 59")},
        {"terminal report L4-L7", Hex<QByteArray>("0C 04 13 12 34 01 FE DC BA 98 76 54 00 59")},
        {"terminal report confirming command A0",
         Hex<QByteArray>("0C 04 14 12 34 A0 00 00 00 00 00 00 00 59")},
        {"command of kind 2", Hex<QByteArray>("0C 02 15 00 42 15 00 00 00 00 00 00 00 59")},
        {"command of kind 3", Hex<QByteArray>("0C 03 16 00 42 A5 11 22 33 44 55 66 77 59")},
        {"text report of 4 letters (7)",
         TextReport(TerminalType::Ethernet, 1234, QStringLiteral("ŁÓDŹ"))},
    };
    for (const auto &[name, report] : reports)
        answered(QString::fromUtf8(name), ethernet, report);
    // 65 bytes: no line, no answer; the next exchange on the channel marks where it ends.
    run.add(QStringLiteral("65 bytes of text: not shown"), false, ethernet, QByteArray(65, 'u'));
    w.terminal.sendTo(ethernet, run.datagrams.back().bytes);
    answered(QStringLiteral("event report after 65 bytes"), ethernet,
             Hex<QByteArray>("0C 01 17 00 07 0A 65 43 21 00 00 00 00 59"));

    // A GPRS terminal on the other channel: its text report is answered, then the notice about
    // the other terminal type; anything else is a "Komunikat".
    answered(QStringLiteral("GPRS text report of 5 letters (8)"), gprs,
             TextReport(TerminalType::GPRS, 5678, QStringLiteral("Żółty")));
    unanswered(QStringLiteral("Komunikat in Windows-1250"), gprs,
               QByteArray(ToWin1250(QStringLiteral("Łódź!")).c_str()));
    QTRY_COMPARE(w.boxes.messages, QStringList({"vGPRS w Ethernet"}));

    QTRY_COMPARE(f.Memo1->LineCount(), run.shown());
    const QStringList pane = f.Memo1->Lines();
    w.form.reset();

    const readback::Capture capture = readback::Read(path);
    QCOMPARE(Mismatch(capture, run.datagrams, w.terminal.port()), QString());

    ExpectedTable table;
    table.frames = static_cast<int>(capture.records.size());
    // The terminal's port too: whichever port Wireshark tries first is the protocol's.
    table.ports = {static_cast<std::uint16_t>(gprs), static_cast<std::uint16_t>(ethernet),
                   static_cast<std::uint16_t>(w.terminal.port())};
    std::sort(table.ports.begin(), table.ports.end());
    // The times as the capture decoder reads them, to the nanosecond where the file holds them.
    std::vector<capture::CapturedDatagram> timed;
    std::string error;
    QVERIFY2(capture::ReadCapture(path, {table.ports.begin(), table.ports.end()}, timed, error),
             error.c_str());
    QCOMPARE(timed.size(), run.datagrams.size());
    // The statistics of the same run: every report answered at once, so all acknowledged.
    table.statistics = ExpectedStatistics(timed);
    QVERIFY2(table.statistics->contains(
                 QRegularExpression(QStringLiteral("\\nall +all +(\\d+) +\\1 +0 +0 +0  "))),
             qPrintable(*table.statistics));
    int paneLine = 0;
    for (std::size_t i = 0; i < run.datagrams.size(); ++i) {
        const Expected &d = run.datagrams[i];
        ExpectedRow row;
        row.frame = static_cast<int>(i) + 1;
        row.name = run.names[static_cast<qsizetype>(i)];
        const capture::Direction direction = run.acknowledges[i] >= 0
                                                 ? capture::Direction::Answer
                                                 : capture::DirectionOf(ToBytes(d.bytes));
        if (direction == capture::Direction::Text && d.bytes.size() > 64)
            // No frame and too long for any kind: not the protocol's, UDP's own line.
            row.info = QStringLiteral("%1 \u2192 %2 Len=%3")
                           .arg(d.sentByUlmido ? d.channelPort : w.terminal.port())
                           .arg(d.sentByUlmido ? w.terminal.port() : d.channelPort)
                           .arg(d.bytes.size());
        else if (d.sentByUlmido || d.bytes.size() > 64)
            row.info = InfoColumn(direction, ToBytes(d.bytes));
        else
            row.info = QString::fromLatin1(capture::DirectionWord(direction)) + QStringLiteral(": ")
                       + Escaped(pane.value(paneLine++));
        QStringList pairing;
        const auto answer = std::find(run.acknowledges.begin(), run.acknowledges.end(), int(i));
        if (answer != run.acknowledges.end()) {
            const auto a = static_cast<std::size_t>(answer - run.acknowledges.begin());
            pairing.append(AcknowledgedIn(static_cast<int>(a) + 1,
                                          timed[a].nanoseconds - timed[i].nanoseconds));
        } else if (run.acknowledges[i] >= 0) {
            pairing.append(AcknowledgementOf(run.acknowledges[i] + 1));
        }
        row.pairing = pairing;
        row.warnings = QStringList();
        table.rows.push_back(row);
    }
    QCOMPARE(paneLine, static_cast<int>(pane.size()));

    QVERIFY(Write(out.filePath(QStringLiteral("pane.txt")),
                  (pane.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()));
    QVERIFY(Write(out.filePath(QStringLiteral("run.json")), ToJson(table)));
}

QTEST_MAIN(RecordedRunTest)
#include "RecordedRunTest.moc"
