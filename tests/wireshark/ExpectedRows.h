// What Wireshark with the dissector must show for each datagram of a capture, taken from the
// system itself: the line that Ulmido's left pane shows for the datagram (its decoder, then its
// pane), and the pairing of reports with their answers that `ulmido-terminal decode` finds.
#pragma once

#include "Pairing.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ExpectedRow
{
    int frame = 0;
    QString name; // what the datagram is, for messages; may be empty
    QString info; // the Info column
    // The texts of the frame references, in tree order ("Acknowledged in frame N (1.500 ms)",
    // "Acknowledgement of frame N", "Retransmission of frame N", ...); no value: not checked.
    std::optional<QStringList> pairing;
    std::optional<QStringList> warnings; // the expert warnings; no value: not checked
};

struct ExpectedTable
{
    int frames = -1; // records in the capture; -1: not checked
    // The UDP ports of the terminal protocol in the capture, for the dissector's preference;
    // empty: its own, 1024 and 8024.
    std::vector<std::uint16_t> ports;
    std::vector<ExpectedRow> rows;
    // What `tshark -q -z ulmido,stat` prints for the capture; no value: not checked.
    std::optional<QString> statistics;
};

// The ports a capture holds the terminal protocol on unless told otherwise.
extern const std::set<std::uint16_t> TerminalPorts;

// The Info column of a datagram of 65 bytes or more, for which the pane has no line.
extern const char NotShownInfo[];

// The line that Ulmido's left pane shows for a received datagram; no value for one of 65 bytes
// or more, which Ulmido leaves without a trace.
std::optional<QString> PaneLine(const std::vector<std::uint8_t> &payload);

// The pane's line as the dissector writes it: every control character (U+0000-U+001F, U+007F,
// U+0080-U+009F) as \x and two lower-case hexadecimal digits, a backslash as \\.
QString Escaped(const QString &line);

// The Info column of a datagram doing what direction says: the word, ": ", and the escaped pane
// line (or the note for a datagram of 65 bytes or more).
QString InfoColumn(capture::Direction direction, const std::vector<std::uint8_t> &payload);

// The pairing texts of the dissector: on a report acknowledged in frame after delay
// nanoseconds, and on the acknowledgement of the report in frame.
QString AcknowledgedIn(int frame, std::int64_t delay);
QString AcknowledgementOf(int frame);
// On a report whose answer in frame an ICMP error says was not delivered, and on that answer:
// no acknowledgement either way.
QString AnsweredNotDeliveredIn(int frame);
QString AnswerNotDeliveredTo(int frame);

// What `tshark -q -z ulmido,stat` prints for the datagrams: by object and kind the reports, how
// many were acknowledged (by an answer that was not bounced) and not, retransmissions, answers to
// another port, and the response times of the acknowledgements.
QString ExpectedStatistics(const std::vector<capture::CapturedDatagram> &datagrams);

// One row a datagram, in order (each numbered by its frame); total is the number of records in
// the capture.
ExpectedTable ExpectTable(const std::vector<capture::CapturedDatagram> &datagrams, int total);

// The rows for the datagrams of a capture file on ports; false with the reason in error.
bool ExpectCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                   ExpectedTable &table, std::string &error);

// The table as a file: {"frames": N, "ports": [P, ...], "statistics": TEXT, "rows": [{"frame",
// "name", "info", "pairing": [...], "warnings": [...]}]}, where a row without "pairing" or
// "warnings" leaves that column unchecked, a table without "statistics" leaves them unchecked,
// and a table without "ports" is on the dissector's own.
QByteArray ToJson(const ExpectedTable &table);
bool FromJson(const QByteArray &json, ExpectedTable &table, QString &error);
