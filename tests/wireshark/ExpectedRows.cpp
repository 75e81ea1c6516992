#include "ExpectedRows.h"

#include "DecodeDatagram.h"
#include "Memo.h"
#include "Vcl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

const std::set<std::uint16_t> TerminalPorts {1024, 8024};

const char NotShownInfo[] = "(65 bytes or more: Ulmido leaves it without a trace)";

namespace {

constexpr std::size_t MaxShown = 64;

// "1.500 ms" from microseconds, as `ulmido-terminal decode` prints a delay.
QString Milliseconds(std::int64_t microseconds)
{
    const std::int64_t magnitude = std::llabs(microseconds);
    return QStringLiteral("%1%2.%3 ms")
        .arg(microseconds < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

// "5", "5, 9-12": runs of neighbouring positions as ranges.
QString PositionList(const std::vector<int> &positions)
{
    QStringList parts;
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

} // namespace

std::optional<QString> PaneLine(const std::vector<std::uint8_t> &payload)
{
    // As the window takes a datagram: one of 65 bytes or more is dropped before decoding.
    if (payload.size() > MaxShown)
        return std::nullopt;
    const std::vector<DecodeStep> steps
        = DecodeDatagram(payload.data(), static_cast<int>(payload.size()), "192.0.2.2", 1);
    for (const DecodeStep &step : steps) {
        if (step.kind == DecodeStep::AddLine) {
            TLineStore pane;
            pane.append(FromWin1250(step.text));
            return pane.at(0);
        }
    }
    return std::nullopt;
}

QString AcknowledgedIn(int frame, std::int64_t delay)
{
    return QStringLiteral("Acknowledged in frame %1 (%2)").arg(frame).arg(Milliseconds(delay));
}

QString AcknowledgementOf(int frame)
{
    return QStringLiteral("Acknowledgement of frame %1").arg(frame);
}

ExpectedTable ExpectTable(const std::vector<sim::CapturedDatagram> &datagrams, int total)
{
    const std::vector<sim::AckFinding> findings = sim::MatchCapture(datagrams);

    ExpectedTable table;
    table.frames = total;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        ExpectedRow row;
        row.frame = datagrams[i].frame;
        row.info = PaneLine(datagrams[i].payload).value_or(QString::fromLatin1(NotShownInfo));
        row.pairing = QString();
        row.warnings = QStringList();
        const sim::AckFinding &finding = findings[i];
        if (finding.role == sim::AckFinding::Report && finding.other >= 0) {
            row.pairing = AcknowledgedIn(datagrams[finding.other].frame, finding.delay);
        } else if (finding.role == sim::AckFinding::Report) {
            row.warnings->append(QStringLiteral("Not acknowledged in the capture"));
        } else if (finding.role == sim::AckFinding::Reply) {
            const int report = datagrams[finding.other].frame;
            row.pairing = AcknowledgementOf(report);
            const std::vector<int> differ
                = sim::MismatchingBytes(datagrams[finding.other].payload, datagrams[i].payload);
            if (!differ.empty())
                row.warnings->append(QStringLiteral("Wrong acknowledgement of frame %1: differs "
                                                    "at %2 %3")
                                         .arg(report)
                                         .arg(differ.size() == 1 ? "byte" : "bytes")
                                         .arg(PositionList(differ)));
        }
        table.rows.push_back(row);
    }
    return table;
}

bool ExpectCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                   ExpectedTable &table, std::string &error)
{
    std::vector<sim::CapturedDatagram> datagrams;
    int total = 0;
    if (!sim::ReadCapture(path, ports, datagrams, error, &total))
        return false;
    table = ExpectTable(datagrams, total);
    if (ports != TerminalPorts)
        table.ports.assign(ports.begin(), ports.end());
    return true;
}

QByteArray ToJson(const ExpectedTable &table)
{
    QJsonArray rows;
    for (const ExpectedRow &row : table.rows) {
        QJsonObject object {{"frame", row.frame}, {"info", row.info}};
        if (!row.name.isEmpty())
            object.insert("name", row.name);
        if (row.pairing)
            object.insert("pairing", *row.pairing);
        if (row.warnings)
            object.insert("warnings", QJsonArray::fromStringList(*row.warnings));
        rows.append(object);
    }
    QJsonObject root {{"rows", rows}};
    if (table.frames >= 0)
        root.insert("frames", table.frames);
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
    if (!root.value("rows").isArray()) {
        error = QStringLiteral("no \"rows\" array");
        return false;
    }
    table = ExpectedTable();
    table.frames = root.value("frames").toInt(-1);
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
        if (row.frame <= 0 || !object.value("info").isString()) {
            error = QStringLiteral("a row without \"frame\" or \"info\"");
            return false;
        }
        if (object.contains("pairing"))
            row.pairing = object.value("pairing").toString();
        if (object.contains("warnings")) {
            QStringList warnings;
            for (const QJsonValue &warning : object.value("warnings").toArray())
                warnings.append(warning.toString());
            row.warnings = warnings;
        }
        table.rows.push_back(row);
    }
    return true;
}
