// What Wireshark with the dissector must show for each datagram of a capture, taken from the
// system itself: the line that Ulmido's left pane shows for the datagram (its decoder, then its
// pane), and the pairing of reports with acknowledgements that `ulmido-terminal decode` finds.
#pragma once

#include "CaptureFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ExpectedRow
{
    int frame = 0;
    QString name; // what the datagram is, for messages; may be empty
    QString info; // the Info column
    // "Acknowledged in frame N (1.500 ms)", "Acknowledgement of frame N", or empty for neither;
    // no value: not checked.
    std::optional<QString> pairing;
    std::optional<QStringList> warnings; // the expert warnings; no value: not checked
};

struct ExpectedTable
{
    int frames = -1; // records in the capture; -1: not checked
    std::vector<ExpectedRow> rows;
};

// The Info column of a datagram of 65 bytes or more, for which the pane has no line.
extern const char NotShownInfo[];

// The line that Ulmido's left pane shows for a received datagram; no value for one of 65 bytes
// or more, which Ulmido leaves without a trace.
std::optional<QString> PaneLine(const std::vector<std::uint8_t> &payload);

// One row a datagram, in order; total is the number of records in the capture.
ExpectedTable ExpectTable(const std::vector<NumberedDatagram> &datagrams, int total);

// The table as a file: {"frames": N, "rows": [{"frame", "name", "info", "pairing", "warnings"}]},
// where a row without "pairing" or "warnings" leaves that column unchecked.
QByteArray ToJson(const ExpectedTable &table);
bool FromJson(const QByteArray &json, ExpectedTable &table, QString &error);
