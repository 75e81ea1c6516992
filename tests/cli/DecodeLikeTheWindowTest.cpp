// One table of datagrams of every kind, each sent to the window over loopback and given to
// ulmido-cli decode: the window's dump and decoded lines, its answer and its notice against what
// ulmido-cli prints for the same bytes, line for line and byte for byte.

#include "Conventions.h"
#include "Main.h"
#include "Memo.h"
#include "RadioGroup.h"
#include "Support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// A command frame sent after each datagram: its reply marks where the datagram's answers end.
const QByteArray Fence = Hex<QByteArray>(frames::EthernetCommandKind2);
const QByteArray FenceReply = Hex<QByteArray>(frames::EthernetCommandKind2Ack);

// What ulmido-cli decode printed for one datagram.
struct Decoded
{
    int status = -1;
    QStringList lines; // standard output, UTF-8
    QString errors; // standard error
};

Decoded RunDecode(const QByteArray &datagram, bool gprs, bool json)
{
    QStringList arguments = {QStringLiteral("decode")};
    if (gprs)
        arguments << QStringLiteral("--gprs");
    if (json)
        arguments << QStringLiteral("--json");
    arguments << QString::fromLatin1(
        ::HexLine(reinterpret_cast<const std::uint8_t *>(datagram.constData()),
                  std::size_t(datagram.size())));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ULMIDO_CLI), arguments);
    Decoded decoded;
    if (!process.waitForFinished(30000))
        return decoded;
    decoded.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    decoded.lines = QString::fromUtf8(process.readAllStandardOutput())
                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    decoded.errors = QString::fromUtf8(process.readAllStandardError());
    // An empty dump line (an empty datagram) is a line too.
    if (!json && datagram.isEmpty())
        decoded.lines.prepend(QString());
    return decoded;
}

QByteArray Filled(const char *frame, int size)
{
    QByteArray bytes = Hex<QByteArray>(frame);
    bytes.append(QByteArray(size - bytes.size(), '\xEE'));
    return bytes;
}

// Whether a pane line holds a character that ulmido-cli prints as a picture or as '?'.
bool HasControl(const QString &line)
{
    for (const QChar c : line) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return true;
    }
    return false;
}

} // namespace

class DecodeLikeTheWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameLinesAndAnswers_data();
    void sameLinesAndAnswers();
};

void DecodeLikeTheWindowTest::sameLinesAndAnswers_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("item"); // the selected terminal type: 0 GPRS, 1 Ethernet

    const auto row = [](const char *name, const QByteArray &datagram, int item = 1) {
        QTest::newRow(name) << datagram << item;
    };
    row("event report, GPRS terminal, Ethernet selected", Hex<QByteArray>(frames::GprsEvent));
    row("event report, GPRS terminal, GPRS selected", Hex<QByteArray>(frames::GprsEvent), 0);
    row("event report, Ethernet terminal, GPRS selected", Hex<QByteArray>(frames::EthernetEvent),
        0);
    row("event report of 64 bytes", Filled(frames::EthernetEvent, 64));
    row("65 bytes", Filled(frames::EthernetEvent, 65));
    row("negative object number", Hex<QByteArray>("0C 01 05 B0 00 03 13 01 02 00 00 00 00 59"));
    row("terminal report L0-L3", Hex<QByteArray>(frames::EthernetMeasurementsL0));
    row("terminal report L4-L7", Hex<QByteArray>(frames::EthernetMeasurementsL4));
    row("terminal report, other type", Hex<QByteArray>(frames::GprsMeasurementsL0));
    row("terminal report with another code",
        Hex<QByteArray>("0C 04 07 00 42 A0 12 34 56 78 9A BC 00 59"));
    row("acknowledgement of A0", Hex<QByteArray>(frames::GprsA0Ack));
    row("acknowledgement of A1", Hex<QByteArray>(frames::GprsA1Ack));
    row("acknowledgement of 05", Hex<QByteArray>("0C 20 07 00 42 05 12 34 56 78 9A BC 00 58"));
    // Not the fence itself, whose reply would be taken for the fence.
    row("command of kind 2", Hex<QByteArray>("0C 02 0A 00 42 15 00 00 00 00 00 00 00 58"));
    row("command of kind 3", Hex<QByteArray>(frames::GprsCommandKind3));
    row("text report of four characters", Hex<QByteArray>(frames::GprsText));
    row("text report of five characters", Hex<QByteArray>(frames::EthernetTextOfFive));
    row("text report with a zero byte", Hex<QByteArray>(frames::EthernetTextWithZero));
    row("text report in Windows-1250", Hex<QByteArray>("07 B3 B9 9C 9F 00 00 42 59"));
    row("Ulmido's own answer", Hex<QByteArray>(frames::EthernetEventAck));
    row("other datagram", Hex<QByteArray>(frames::Hello));
    row("other datagram in Windows-1250", Hex<QByteArray>("B3 B9 9C 9F A5 41"));
    row("control bytes", Hex<QByteArray>("41 0A 1B 0D 81"));
    row("text ends at a zero byte", Hex<QByteArray>(frames::TextEndingAtZero));
    row("event report without a marker", Hex<QByteArray>(frames::EventWithoutMarker));
    row("empty datagram", QByteArray(""));
}

void DecodeLikeTheWindowTest::sameLinesAndAnswers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, item);

    TestWindow w;
    w.answerToTerminal();
    TForm1 &f = *w.form;
    f.TermTypeRB->SetItemIndex(item);
    w.terminal.sendTo(w.ethernetPort(), datagram);
    w.terminal.sendTo(w.ethernetPort(), Fence);
    QByteArray answer = w.terminal.receive();
    if (answer == FenceReply)
        answer.clear();
    else
        QCOMPARE(w.terminal.receive(), FenceReply);
    QTRY_VERIFY(f.Memo1->Lines().contains(QString(frames::CommandKind2Line)));
    QStringList dump = f.Memo2->Lines();
    QStringList lines = f.Memo1->Lines();
    dump.removeLast();
    lines.removeLast();
    QStringList notices = w.boxes.messages;

    const Decoded plain = RunDecode(datagram, item == 0, false);
    const Decoded json = RunDecode(datagram, item == 0, true);
    QCOMPARE(plain.status, 0);
    QCOMPARE(json.status, 0);
    const QString notice = notices.isEmpty() ? QString() : notices.first();
    const QString told = notice.isEmpty() ? QString() : "ulmido-cli: " + notice + "\n";

    if (lines.isEmpty()) {
        // Left without a trace by both; ulmido-cli says so on standard error, or in the object
        // that it prints for every datagram, with no line and no answer.
        QVERIFY(dump.isEmpty());
        QVERIFY(answer.isEmpty());
        QVERIFY(plain.lines.isEmpty());
        QVERIFY(plain.errors.contains(QStringLiteral("65 bytes or more")));
        QCOMPARE(json.lines.size(), 1);
        const QJsonObject skipped = QJsonDocument::fromJson(json.lines[0].toUtf8()).object();
        QVERIFY(skipped.value(QStringLiteral("skipped"))
                    .toString()
                    .contains(QStringLiteral("65 bytes or more")));
        QVERIFY(skipped.value(QStringLiteral("line")).isNull());
        QVERIFY(skipped.value(QStringLiteral("answer")).isNull());
        QCOMPARE(json.errors, QString());
        return;
    }
    QCOMPARE(lines.size(), 1);
    QCOMPARE(dump.size(), 1);
    QVERIFY(notices.size() <= 1);

    // The JSON object holds the panes' own lines, exactly.
    QCOMPARE(json.lines.size(), 1);
    QJsonParseError error {};
    const QJsonObject object = QJsonDocument::fromJson(json.lines[0].toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object.value(QStringLiteral("dump")).toString(), dump[0]);
    QCOMPARE(object.value(QStringLiteral("line")).toString(), lines[0]);
    const QJsonValue expectedAnswer
        = answer.isEmpty() ? QJsonValue()
                           : QJsonValue(QString::fromLatin1(answer.toHex().toUpper()));
    QCOMPARE(object.value(QStringLiteral("answer")), expectedAnswer);
    QCOMPARE(object.value(QStringLiteral("notice")),
             notice.isEmpty() ? QJsonValue() : QJsonValue(notice));
    QCOMPARE(json.errors, told);

    // The printed lines are the panes' lines, but for the pictures of control characters.
    QCOMPARE(plain.lines.size(), 2);
    QCOMPARE(plain.lines[0], dump[0]);
    if (!HasControl(lines[0]))
        QCOMPARE(plain.lines[1], lines[0]);
    QCOMPARE(plain.errors, told);
}

QTEST_MAIN(DecodeLikeTheWindowTest)
#include "DecodeLikeTheWindowTest.moc"
