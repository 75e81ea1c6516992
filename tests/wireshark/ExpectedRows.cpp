/*
 * Builds, from the system's own decoder, pane and pairing code, what Wireshark with the dissector
 * must show for a capture: an Info column, pairing texts and expert warnings for each datagram,
 * plus the statistics text. ExpectCapture reads the capture, then hands the same datagram vector
 * to ExpectTable and ExpectedStatistics. Each of those runs capture::MatchCapture itself and reads
 * its findings by the datagram's position in that vector. ToJson and FromJson write and read the
 * resulting table, leaving out every optional part that is unset.
 */
#include "ExpectedRows.h"

#include "CaptureText.h"
#include "DecodeDatagram.h"
#include "Memo.h"
#include "Vcl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <iterator>
#include <map>

// ExpectCapture compares the ports it is given with this set. When they are equal, the table's
// ports stay empty, so the JSON names no ports and the dissector falls back on its own.
const std::set<std::uint16_t> TerminalPorts {1024, 8024};

// Appears in the Info column whenever PaneLine gives no line.
const char NotShownInfo[] = "(65 bytes or more: Ulmido leaves it without a trace)";

namespace {

// Payloads longer than this have no pane line. The statistics also pass at most this many bytes to
// KindOf and ObjectNumberOf.
constexpr std::size_t MaxShown = 64;

// "5", "5, 9-12": runs of neighbouring positions as ranges.
QString PositionList(const std::vector<int> &positions)
{
    QStringList parts;
    // Positions must be ascending. For {5, 9, 10, 11, 12}, i=0 stops at j=0 and gives "5"; i=1
    // runs j up to 4 and gives "9-12", joined as "5, 9-12". An empty vector gives an empty string.
    for (std::size_t i = 0; i < positions.size();) {
        std::size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        parts.append(j == i ? QString::number(positions[i])
                            : QStringLiteral("%1-%2").arg(positions[i]).arg(positions[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString Delay(std::int64_t nanoseconds)
{
    return QString::fromStdString(capture::Milliseconds(nanoseconds));
}

// "ICMP port unreachable"; "ICMP error" where the capture's link type keeps the dissector from
// the ICMP header (only raw IP captures give it).
QString IcmpText(const capture::CapturedDatagram &error)
{
    // Precondition: error.quotedBy must be set, because it is dereferenced without a check.
    return QStringLiteral("ICMP ")
           + QString::fromStdString(capture::IcmpErrorText(*error.quotedBy));
}

// ICMP's own Info column for the errors the captures hold.
QString IcmpInfo(const capture::IcmpError &error)
{
    // Only type 3 with codes 0-3 has a name. Type 3 code 3 gives "Destination unreachable (Port
    // unreachable)"; type 3 code 4, or any other type, gives the generic "ICMP type T, code C".
    static const char *const unreachable[]
        = {"Network unreachable", "Host unreachable", "Protocol unreachable", "Port unreachable"};
    if (error.type == 3 && error.code < std::size(unreachable))
        return QStringLiteral("Destination unreachable (%1)").arg(unreachable[error.code]);
    return QStringLiteral("ICMP type %1, code %2").arg(error.type).arg(error.code);
}

} // namespace

std::optional<QString> PaneLine(const std::vector<std::uint8_t> &payload)
{
    // As the window takes a datagram: one of 65 bytes or more is dropped before decoding.
    if (payload.size() > MaxShown)
        return std::nullopt;
    const std::vector<DecodeStep> steps
        = DecodeDatagram(payload.data(), static_cast<int>(payload.size()), "192.0.2.2", 1);
    // Only the first AddLine step counts; any later steps are ignored. With no AddLine step there
    // is no line.
    for (const DecodeStep &step : steps) {
        if (step.kind == DecodeStep::AddLine) {
            // The text goes through the pane's own store after the Windows-1250 conversion, so the
            // result is the line as the pane holds it rather than the decoder's raw text.
            TLineStore pane;
            pane.append(FromWin1250(step.text));
            return pane.at(0);
        }
    }
    return std::nullopt;
}

QString Escaped(const QString &line)
{
    QString out;
    for (const QChar c : line) {
        const ushort u = c.unicode();
        // Every escaped value is below 0xA0, so two lower-case hex digits always suffice: ESC
        // becomes "\x1b". Doubling the backslash keeps a literal "\x1b" in the text, which becomes
        // "\\x1b", apart from an escape. Characters from 0xA0 up, such as Ł, pass through
        // unchanged.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QString InfoColumn(capture::Direction direction, const std::vector<std::uint8_t> &payload)
{
    // Example: a report of 64 bytes or fewer gives "Report: " followed by the escaped pane line;
    // one of 65 bytes gives "Report: " followed by NotShownInfo.
    const std::optional<QString> line = PaneLine(payload);
    return QString::fromLatin1(capture::DirectionWord(direction)) + QStringLiteral(": ")
           + (line ? Escaped(*line) : QString::fromLatin1(NotShownInfo));
}

QString AcknowledgedIn(int frame, std::int64_t delay)
{
    // delay is in nanoseconds and capture::Milliseconds formats it. These texts must match the
    // dissector's character for character, since the rows are compared as strings.
    return QStringLiteral("Acknowledged in frame %1 (%2)").arg(frame).arg(Delay(delay));
}

QString AcknowledgementOf(int frame)
{
    return QStringLiteral("Acknowledgement of frame %1").arg(frame);
}

QString AnsweredNotDeliveredIn(int frame)
{
    return QStringLiteral("Answered, not delivered, in frame %1").arg(frame);
}

QString AnswerNotDeliveredTo(int frame)
{
    return QStringLiteral("Answer, not delivered, to frame %1").arg(frame);
}

QString ExpectedStatistics(const std::vector<capture::CapturedDatagram> &datagrams)
{
    // Each row counts reports only; an answer adds to its report's row through the report's
    // finding. Rows are keyed by object number and kind name.
    struct Row
    {
        int reports = 0, acknowledged = 0, retransmissions = 0, wrongPort = 0;
        std::vector<std::int64_t> times;
    };
    // findings[k] describes datagrams[k]. f.answer and the other indices point into both vectors.
    const std::vector<capture::Finding> findings = capture::MatchCapture(datagrams);
    std::map<std::pair<std::int32_t, std::string>, Row> rows;
    Row all;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const capture::Finding &f = findings[k];
        if (!f.report)
            continue;
        const capture::Bytes &bytes = datagrams[k].payload;
        const int count = static_cast<int>(std::min<std::size_t>(bytes.size(), MaxShown));
        // count is capped, so KindOf and ObjectNumberOf see at most 64 bytes, as the pane would.
        const DatagramKind kind = KindOf(bytes.data(), count);
        static const std::map<std::uint8_t, const char *> kinds {
            {0x01, "0x01 event report"},
            {0x02, "0x02 command"},
            {0x03, "0x03 command with parameters"},
            {0x04, "0x04 terminal report"}};
        // A report that is not a text report must have byte 1 among 0x01-0x04, because map::at
        // throws on any other value and vector::at throws on a payload shorter than 2 bytes.
        const std::string name
            = kind == DatagramKind::TextReport ? "text report" : kinds.at(bytes.at(1));
        // A report with no object number is filed under object 0.
        Row &row = rows[{ObjectNumberOf(bytes.data(), count).value_or(0), name}];
        // Each report adds once to its own row and once to the "all" row.
        for (Row *r : {&row, &all}) {
            ++r->reports;
            if (capture::Acknowledged(findings, static_cast<int>(k))) {
                ++r->acknowledged;
                // The response time is read from the answer's finding, not from the report's.
                r->times.push_back(findings[static_cast<std::size_t>(f.answer)].responseTime);
            }
            r->retransmissions += f.retransmissionOf >= 0 ? 1 : 0;
            r->wrongPort += f.wrongPortIn >= 0 ? 1 : 0;
        }
    }
    const auto times = [](const std::vector<std::int64_t> &t) {
        if (t.empty())
            return QStringLiteral("-");
        std::int64_t sum = 0;
        for (const std::int64_t time : t)
            sum += time;
        // The mean is rounded half up: for 1.5 ms and 13 ms, (2*14500000+2)/(2*2) = 7250000 ns,
        // printed as 7.250 ms. An empty list prints "-".
        const auto n = static_cast<std::int64_t>(t.size());
        return Delay(*std::min_element(t.begin(), t.end())) + QStringLiteral(" / ")
               + Delay((2 * sum + n) / (2 * n)) + QStringLiteral(" / ")
               + Delay(*std::max_element(t.begin(), t.end()));
    };
    const auto line = [&times](const QString &object, const QString &kind, const Row &r) {
        // A negative width left-aligns, so object takes 8 columns and kind 40; the five counts are
        // right-aligned in 7 columns each, and two spaces come before the times.
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7  %8\n")
            .arg(object, -8)
            .arg(kind, -40)
            .arg(r.reports, 7)
            .arg(r.acknowledged, 7)
            .arg(r.reports - r.acknowledged, 7)
            .arg(r.retransmissions, 7)
            .arg(r.wrongPort, 7)
            .arg(times(r.times));
    };
    // A 110-character rule of '=' goes above the heading and below the "all" line.
    const QString rule = QString(110, QLatin1Char('=')) + QLatin1Char('\n');
    QString out = rule
                  + QStringLiteral("Ulmido terminal protocol: reports and their answers\n"
                                   "Object   Kind                                     Reports   "
                                   "Acked Unacked Retrans WrongPt  Response time min / mean / "
                                   "max\n");
    // std::map orders the rows by object number, then by kind name.
    for (const auto &[key, row] : rows)
        out += line(QString::number(key.first), QString::fromStdString(key.second), row);
    return out + line(QStringLiteral("all"), QStringLiteral("all"), all) + rule;
}

ExpectedTable ExpectTable(const std::vector<capture::CapturedDatagram> &datagrams, int total)
{
    const std::vector<capture::Finding> findings = capture::MatchCapture(datagrams);
    // Turns an index into the datagram vector, as the findings hold it, into Wireshark's frame
    // number.
    const auto frameOf = [&](int i) { return datagrams[static_cast<std::size_t>(i)].frame; };
    const auto at
        = [&](int i) -> const capture::Finding & { return findings[static_cast<std::size_t>(i)]; };
    // Example: an answer sent to 8024 for a report from 9000 gives "Wrong port: answer sent to
    // port 8024, report came from port 9000".
    const auto wrongPort = [&](int answer, int report) {
        return QStringLiteral("Wrong port: answer sent to port %1, report came from port %2")
            .arg(datagrams[static_cast<std::size_t>(answer)].destinationPort)
            .arg(datagrams[static_cast<std::size_t>(report)].sourcePort);
    };

    ExpectedTable table;
    // pairing and warnings are always set, possibly to empty lists, so every row checks them both
    // and an empty list means the dissector must show nothing there. name stays empty.
    table.frames = total;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const int i = static_cast<int>(k);
        const capture::CapturedDatagram &d = datagrams[k];
        const capture::Finding &f = findings[k];
        ExpectedRow row;
        row.frame = d.frame;
        QStringList pairing;
        QStringList warnings;
        // An ICMP error gets no warnings. Its only pairing is the frame it quotes, when the
        // matcher found one.
        if (d.quotedBy) {
            // The ICMP error keeps ICMP's own Info; the quoted datagram names what it quotes.
            row.info = IcmpInfo(*d.quotedBy);
            if (f.quotes >= 0)
                pairing.append(QStringLiteral("Quoted datagram: frame %1").arg(frameOf(f.quotes)));
            row.pairing = pairing;
            row.warnings = warnings;
            table.rows.push_back(row);
            continue;
        }
        if (!f.ours) {
            // No frame and too long for any kind: UDP's own line.
            row.info = QStringLiteral("%1 \u2192 %2 Len=%3")
                           .arg(d.sourcePort)
                           .arg(d.destinationPort)
                           .arg(d.payload.size());
            row.pairing = pairing;
            row.warnings = warnings;
            table.rows.push_back(row);
            continue;
        }
        row.info = InfoColumn(f.direction, d.payload);
        if (f.report) {
            // An answer exists, but its own finding records an ICMP error, so the answer bounced
            // and the report counts as not acknowledged.
            if (f.answer >= 0 && at(f.answer).icmpIn >= 0) {
                // Answered, but the answer never arrived: no acknowledgement.
                const int error = at(f.answer).icmpIn;
                pairing.append(AnsweredNotDeliveredIn(frameOf(f.answer)));
                warnings.append(QStringLiteral("Not acknowledged: the answer in frame %1 was "
                                               "not delivered (%2 in frame %3)")
                                    .arg(frameOf(f.answer))
                                    .arg(IcmpText(datagrams[static_cast<std::size_t>(error)]))
                                    .arg(frameOf(error)));
            } else if (f.answer >= 0) {
                pairing.append(AcknowledgedIn(frameOf(f.answer), at(f.answer).responseTime));
            } else {
                warnings.append(QStringLiteral("Not acknowledged in the capture"));
            }
            // The order of appends is the tree order the dissector must match: acknowledgement
            // first, then retransmission, then wrong port.
            if (f.retransmissionOf >= 0)
                pairing.append(
                    QStringLiteral("Retransmission of frame %1").arg(frameOf(f.retransmissionOf)));
            if (f.wrongPortIn >= 0) {
                pairing.append(QStringLiteral("Answered to another port in frame %1")
                                   .arg(frameOf(f.wrongPortIn)));
                warnings.append(
                    wrongPort(f.wrongPortIn, i)
                    + QStringLiteral(" (answer in frame %1)").arg(frameOf(f.wrongPortIn)));
            }
        } else if (f.answers >= 0 && f.icmpIn >= 0) {
            pairing.append(AnswerNotDeliveredTo(frameOf(f.answers)));
        } else if (f.answers >= 0) {
            pairing.append(AcknowledgementOf(frameOf(f.answers)));
            // Example: mismatches {3, 4} gives "differs at bytes 3-4"; a single position gives
            // "byte".
            if (!f.mismatches.empty())
                warnings.append(
                    QStringLiteral("Wrong acknowledgement of frame %1: differs at %2 %3")
                        .arg(frameOf(f.answers))
                        .arg(f.mismatches.size() == 1 ? "byte" : "bytes")
                        .arg(PositionList(f.mismatches)));
        } else if (f.wrongPortOf >= 0) {
            pairing.append(
                QStringLiteral("Answer to another port, of frame %1").arg(frameOf(f.wrongPortOf)));
            warnings.append(wrongPort(i, f.wrongPortOf)
                            + QStringLiteral(" (report in frame %1)").arg(frameOf(f.wrongPortOf)));
        }
        // Any datagram of the protocol that an ICMP error quotes gets this pairing last. An
        // answer's warning starts with "Answer not delivered: "; every other direction starts with
        // "Not delivered: ".
        if (f.icmpIn >= 0) {
            const capture::CapturedDatagram &error = datagrams[static_cast<std::size_t>(f.icmpIn)];
            pairing.append(QStringLiteral("ICMP error in frame %1").arg(error.frame));
            warnings.append((f.direction == capture::Direction::Answer
                                 ? QStringLiteral("Answer not delivered: ")
                                 : QStringLiteral("Not delivered: "))
                            + IcmpText(error) + QStringLiteral(" in frame %1").arg(error.frame));
        }
        row.pairing = pairing;
        row.warnings = warnings;
        table.rows.push_back(row);
    }
    return table;
}

bool ExpectCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                   ExpectedTable &table, std::string &error)
{
    std::vector<capture::CapturedDatagram> datagrams;
    int total = 0;
    // total receives the number of records in the file, including those that are not datagrams on
    // ports.
    if (!capture::ReadCapture(path, ports, datagrams, error, &total))
        return false;
    table = ExpectTable(datagrams, total);
    table.statistics = ExpectedStatistics(datagrams);
    if (ports != TerminalPorts)
        table.ports.assign(ports.begin(), ports.end());
    return true;
}

// Every optional part is left out when unset: an empty name, pairing or warnings with no value,
// frames below 0, no statistics, and no ports. FromJson reads those absences back as the same
// unset values.
QByteArray ToJson(const ExpectedTable &table)
{
    QJsonArray rows;
    for (const ExpectedRow &row : table.rows) {
        QJsonObject object {{"frame", row.frame}, {"info", row.info}};
        if (!row.name.isEmpty())
            object.insert("name", row.name);
        if (row.pairing)
            object.insert("pairing", QJsonArray::fromStringList(*row.pairing));
        if (row.warnings)
            object.insert("warnings", QJsonArray::fromStringList(*row.warnings));
        rows.append(object);
    }
    QJsonObject root {{"rows", rows}};
    if (table.frames >= 0)
        root.insert("frames", table.frames);
    if (table.statistics)
        root.insert("statistics", *table.statistics);
    if (!table.ports.empty()) {
        QJsonArray ports;
        for (const std::uint16_t port : table.ports)
            ports.append(port);
        root.insert("ports", ports);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool FromJson(const QByteArray &json, ExpectedTable &table, QString &error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = parse.errorString();
        return false;
    }
    const QJsonObject root = document.object();
    // A document that is not an object gives an empty root and fails here.
    if (!root.value("rows").isArray()) {
        error = QStringLiteral("no \"rows\" array");
        return false;
    }
    // Reset first so nothing from the caller's table survives. If a later check fails, table keeps
    // whatever was read up to that point.
    table = ExpectedTable();
    table.frames = root.value("frames").toInt(-1);
    if (root.value("statistics").isString())
        table.statistics = root.value("statistics").toString();
    // A "ports" entry that is missing or not an array yields no ports. Each entry must be an
    // integer from 1 to 65535.
    for (const QJsonValue &value : root.value("ports").toArray()) {
        const int port = value.toInt(-1);
        if (port <= 0 || port > 65535) {
            error = QStringLiteral("not a port in \"ports\"");
            return false;
        }
        table.ports.push_back(static_cast<std::uint16_t>(port));
    }
    for (const QJsonValue &value : root.value("rows").toArray()) {
        const QJsonObject object = value.toObject();
        ExpectedRow row;
        row.frame = object.value("frame").toInt();
        row.name = object.value("name").toString();
        row.info = object.value("info").toString();
        // A row that is not an object reads as frame 0, so it fails here along with a missing
        // frame or a non-string info.
        if (row.frame <= 0 || !object.value("info").isString()) {
            error = QStringLiteral("a row without \"frame\" or \"info\"");
            return false;
        }
        const auto list = [&object](const char *name) {
            QStringList texts;
            // Elements that are not strings become empty strings rather than failing.
            for (const QJsonValue &text : object.value(QLatin1String(name)).toArray())
                texts.append(text.toString());
            return texts;
        };
        // The key's presence alone sets the column, so "pairing": [] still means the dissector
        // must show no pairing.
        if (object.contains("pairing"))
            row.pairing = list("pairing");
        if (object.contains("warnings"))
            row.warnings = list("warnings");
        table.rows.push_back(row);
    }
    return true;
}
