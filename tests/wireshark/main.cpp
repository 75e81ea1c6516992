// The table driver: tshark with Ulmido's dissector plugin against the lines Ulmido shows.
//
//   wireshark_table table DIR            write the fixture captures into DIR and compare tshark's
//                                        view of each with its expected rows
//   wireshark_table check CAPTURE ROWS [PORTS]
//                                        the same for any capture and its rows (a JSON file, as
//                                        ExpectedRows.h describes and `expect` writes), with the
//                                        dissector on PORTS, else on the rows' "ports", else on
//                                        its own
//   wireshark_table expect CAPTURE [PORTS]
//                                        print the rows that Ulmido's decoder and pane give for
//                                        any capture; PORTS like 1024,8024 (the default)
//   wireshark_table fixtures DIR         write the fixture captures and their rows only
//   wireshark_table filters DIR          write the fixture captures and check field filters,
//                                        field types and the port preference on them
//   wireshark_table descriptions         every field of the dissector has a description in
//                                        tshark -G fields
//
// Exit status: 0 all rows match, 1 some do not, 2 usage or file error, 77 tshark is not
// installed.
#include "ExpectedRows.h"
#include "Filters.h"
#include "Fixtures.h"
#include "Tshark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

constexpr int Failed = 1;
constexpr int Trouble = 2;
constexpr int Skipped = 77;

void Say(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

void Complain(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

// Control characters and backslashes written out, so that a difference can be seen.
QString Visible(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString VisibleList(const QStringList &texts)
{
    QStringList parts;
    for (const QString &text : texts)
        parts.append(Visible(text));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// "1024,8024" as ports; false when a part is no port.
bool ParsePorts(const QString &text, std::vector<std::uint16_t> &ports)
{
    ports.clear();
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const uint port = part.toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            Complain(QStringLiteral("not a port: ") + part);
            return false;
        }
        ports.push_back(static_cast<std::uint16_t>(port));
    }
    return true;
}

// Compares tshark's view of the capture, with the dissector on the table's ports, with the rows,
// row by row; the number of rows that differ (and 1 more when the number of frames does, or when
// there is no row to compare), or -1 when tshark could not show the capture.
int CheckCapture(const Tshark &tshark, const QString &capture, const ExpectedTable &table)
{
    std::map<int, FrameView> frames;
    int total = 0;
    QString error;
    if (!tshark.View(capture, table.ports, frames, total, error)) {
        Complain(capture + QStringLiteral(": ") + error);
        return -1;
    }
    const QString file = QFileInfo(capture).fileName();
    if (table.rows.empty()) {
        Say(file + QStringLiteral(": no rows, nothing compared"));
        return 1;
    }
    int failures = 0;
    bool rowDiffers = false;
    const auto differ = [&](const ExpectedRow &row, const char *what, const QString &expected,
                            const QString &shown) {
        rowDiffers = true;
        Say(QStringLiteral("%1 frame %2%3: %4\n  expected: %5\n  tshark:   %6")
                .arg(file)
                .arg(row.frame)
                .arg(row.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(row.name))
                .arg(QLatin1String(what))
                .arg(expected, shown));
    };
    for (const ExpectedRow &row : table.rows) {
        rowDiffers = false;
        const auto found = frames.find(row.frame);
        const FrameView view = found == frames.end() ? FrameView() : found->second;
        if (found == frames.end())
            differ(row, "frame", QStringLiteral("present"), QStringLiteral("missing"));
        else if (view.info != row.info)
            differ(row, "Info column", Visible(row.info), Visible(view.info));
        if (row.pairing && view.pairing != *row.pairing)
            differ(row, "pairing", VisibleList(*row.pairing), VisibleList(view.pairing));
        if (row.warnings && view.warnings != *row.warnings)
            differ(row, "warnings", VisibleList(*row.warnings), VisibleList(view.warnings));
        failures += rowDiffers ? 1 : 0;
    }
    if (table.statistics) {
        QStringList arguments {QStringLiteral("-q"), QStringLiteral("-z"),
                               QStringLiteral("ulmido,stat"), QStringLiteral("-r"), capture};
        if (!table.ports.empty()) {
            QStringList list;
            for (const std::uint16_t port : table.ports)
                list.append(QString::number(port));
            arguments << QStringLiteral("-o") << QStringLiteral("ulmido.ports:") + list.join(',');
        }
        QByteArray output;
        if (!tshark.Run(arguments, output, error)) {
            Complain(capture + QStringLiteral(": ") + error);
            return -1;
        }
        if (QString::fromUtf8(output) != *table.statistics) {
            ++failures;
            Say(QStringLiteral("%1: -z ulmido,stat\n  expected:\n%2  tshark:\n%3")
                    .arg(file, *table.statistics, QString::fromUtf8(output)));
        }
    }
    Say(QStringLiteral("%1: %2 of %3 rows as Ulmido shows them")
            .arg(file)
            .arg(static_cast<int>(table.rows.size()) - failures)
            .arg(table.rows.size()));
    if (table.frames >= 0 && table.frames != total) {
        ++failures;
        Say(QStringLiteral("%1: %2 frames expected, tshark read %3")
                .arg(file)
                .arg(table.frames)
                .arg(total));
    }
    return failures;
}

bool ReadTable(const QString &path, ExpectedTable &table)
{
    QFile file(path);
    QString error;
    if (!file.open(QIODevice::ReadOnly)) {
        Complain(path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    if (!FromJson(file.readAll(), table, error)) {
        Complain(path + QStringLiteral(": ") + error);
        return false;
    }
    return true;
}

bool MakeFixtures(const QString &dir, std::vector<std::string> &names)
{
    std::string error;
    if (!QDir().mkpath(dir) || !WriteFixtures(dir.toStdString(), names, error)) {
        Complain(dir + QStringLiteral(": ") + QString::fromStdString(error));
        return false;
    }
    return true;
}

// Prepares tshark; the exit status to end with when it is not ready, else 0.
int PrepareTshark(Tshark &tshark)
{
    QString error;
    switch (tshark.Prepare(QStringLiteral(ULMIDO_DISSECTOR), error)) {
    case Tshark::Ready:
        return 0;
    case Tshark::Absent:
        Say(QStringLiteral("SKIPPED: ") + error + QStringLiteral("; the dissector is unchecked"));
        return Skipped;
    case Tshark::Unusable:
        break;
    }
    Complain(error);
    return Trouble;
}

int Table(const QString &dir)
{
    std::vector<std::string> names;
    if (!MakeFixtures(dir, names))
        return Trouble;
    Tshark tshark;
    if (const int status = PrepareTshark(tshark))
        return status;
    int failures = 0;
    for (const std::string &name : names) {
        const QString base = QDir(dir).filePath(QString::fromStdString(name));
        ExpectedTable table;
        if (!ReadTable(base + QStringLiteral(".json"), table))
            return Trouble;
        const int differing = CheckCapture(tshark, base + QStringLiteral(".pcap"), table);
        if (differing < 0)
            return Trouble;
        failures += differing;
    }
    return failures == 0 ? 0 : Failed;
}

int Check(const QString &capture, const QString &rows, const QString &portList)
{
    ExpectedTable table;
    if (!ReadTable(rows, table))
        return Trouble;
    if (!portList.isEmpty() && !ParsePorts(portList, table.ports))
        return Trouble;
    Tshark tshark;
    if (const int status = PrepareTshark(tshark))
        return status;
    const int differing = CheckCapture(tshark, capture, table);
    return differing < 0 ? Trouble : differing == 0 ? 0 : Failed;
}

int Expect(const QString &capture, const QString &portList)
{
    std::vector<std::uint16_t> ports;
    if (!ParsePorts(portList, ports))
        return Trouble;
    ExpectedTable table;
    std::string error;
    if (!ExpectCapture(capture.toStdString(), {ports.begin(), ports.end()}, table, error)) {
        Complain(capture + QStringLiteral(": ") + QString::fromStdString(error));
        return Trouble;
    }
    std::fputs(ToJson(table).constData(), stdout);
    return 0;
}

// Every field of the protocol carries a description (the blurb, the last column of tshark -G
// fields). The expert items are listed there too, as fields of type FT_NONE; Wireshark gives
// them no place for one.
int Descriptions()
{
    Tshark tshark;
    if (const int status = PrepareTshark(tshark))
        return status;
    QByteArray output;
    QString error;
    if (!tshark.Glossary(QStringLiteral("fields"), output, error)) {
        Complain(error);
        return Trouble;
    }
    int fields = 0;
    int failures = 0;
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() < 8 || columns[0] != QLatin1String("F")
            || !columns[2].startsWith(QLatin1String("ulmido."))
            || columns[3] == QLatin1String("FT_NONE"))
            continue;
        ++fields;
        if (columns[7].trimmed().isEmpty()) {
            ++failures;
            Say(columns[2] + QStringLiteral(" (") + columns[1]
                + QStringLiteral("): no description"));
        }
    }
    Say(QStringLiteral("%1 fields, %2 without a description").arg(fields).arg(failures));
    return fields > 0 && failures == 0 ? 0 : Failed;
}

int Usage()
{
    Complain(QStringLiteral("usage: wireshark_table table DIR | check CAPTURE ROWS [PORTS] | "
                            "expect CAPTURE [PORTS] | fixtures DIR | filters DIR | descriptions"));
    return Trouble;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("table") && args.size() == 2)
        return Table(args[1]);
    if (mode == QLatin1String("check") && (args.size() == 3 || args.size() == 4))
        return Check(args[1], args[2], args.value(3));
    if (mode == QLatin1String("expect") && (args.size() == 2 || args.size() == 3))
        return Expect(args[1], args.value(2, QStringLiteral("1024,8024")));
    if (mode == QLatin1String("fixtures") && args.size() == 2) {
        std::vector<std::string> names;
        return MakeFixtures(args[1], names) ? 0 : Trouble;
    }
    if (mode == QLatin1String("descriptions") && args.size() == 1)
        return Descriptions();
    if (mode == QLatin1String("filters") && args.size() == 2) {
        std::vector<std::string> names;
        if (!MakeFixtures(args[1], names))
            return Trouble;
        Tshark tshark;
        if (const int status = PrepareTshark(tshark))
            return status;
        return Filters(args[1], tshark);
    }
    return Usage();
}
