#include "Filters.h"

#include <QDir>

#include <cstdio>

namespace {

// The capture "fields" holds, by frame: 1 an event report of 1234 and 2 Ulmido's answer; 3 the
// measurements L0-L3 123 456 789 ABC of 1234; 4 L4-L7 0FF F00 000 100 of 42 (GPRS marker); 5 an
// acknowledgement A0 of 1234 with L0-L3 001 002 003 004; 6 a command of kind 3 to 1234, code 15,
// parameters 01-07; 7 the text report "ŁÓDŹ" of 1234; 8 an event report of -20480; 9 "ABC".
struct FilterCase
{
    const char *name;
    const char *capture;
    QStringList arguments; // after -r CAPTURE
    QString expected; // tshark's output
    bool whole = true; // false: the output only has to contain expected
};

const QStringList FrameNumbers {"-T", "fields", "-e", "frame.number"};

std::vector<FilterCase> Cases()
{
    const QStringList measurements {"-T", "fields",    "-e", "frame.number", "-e", "ulmido.l0",
                                    "-e", "ulmido.l1", "-e", "ulmido.l2",    "-e", "ulmido.l3",
                                    "-e", "ulmido.l4", "-e", "ulmido.l5",    "-e", "ulmido.l6",
                                    "-e", "ulmido.l7"};
    const QStringList lines {"-T", "fields", "-e", "frame.number", "-e", "_ws.col.Info"};
    return {
        {"object number", "fields",
         QStringList {"-2", "-Y", "ulmido.object == 1234"} + FrameNumbers, "1\n3\n5\n6\n7\n"},
        {"negative object number", "fields",
         QStringList {"-2", "-Y", "ulmido.object == -20480"} + FrameNumbers, "8\n"},
        {"L0-L7 printed as numbers", "fields",
         QStringList {"-2", "-Y", "ulmido.l0 || ulmido.l4"} + measurements,
         "3\t0x0123\t0x0456\t0x0789\t0x0abc\t\t\t\t\n"
         "4\t\t\t\t\t0x00ff\t0x0f00\t0x0000\t0x0100\n"
         "5\t0x0001\t0x0002\t0x0003\t0x0004\t\t\t\t\n"},
        {"L5 compared as a number", "fields",
         QStringList {"-2", "-Y", "ulmido.l5 > 3000 && ulmido.l5 < 4000"} + FrameNumbers, "4\n"},
        // The I/O graph's MAX and SUM refuse a field that is not a number.
        {"L0, L1 and L7 in the I/O statistics",
         "fields",
         {"-2", "-q", "-z",
          "io,stat,0,MAX(ulmido.l0)ulmido.l0,MAX(ulmido.l7)ulmido.l7,SUM(ulmido.l1)ulmido.l1"},
         "| 0.000 <> 0.071 | 291 | 256 | 1112 |\n",
         false},
        {"kind and counter", "fields",
         QStringList {"-2", "-Y", "ulmido.kind == 0x04 && ulmido.counter == 3"} + FrameNumbers,
         "4\n"},
        {"event code, sector and subsystem", "fields",
         QStringList {"-2", "-Y",
                      "ulmido.event == 0x130 && ulmido.sector == 0x102 && ulmido.subsystem == 3"}
             + FrameNumbers,
         "1\n8\n"},
        {"command code and parameters",
         "fields",
         {"-2", "-Y", "ulmido.code == 0x15", "-T", "fields", "-e", "frame.number", "-e",
          "ulmido.params"},
         "6\t01020304050607\n"},
        {"terminal type and marker",
         "fields",
         {"-2", "-Y", "ulmido.terminal == \"GPRS\"", "-T", "fields", "-e", "frame.number", "-e",
          "ulmido.marker"},
         "4\t'X'\n"},
        {"text", "fields", QStringList {"-2", "-Y", "ulmido.text == \"ŁÓDŹ\""} + FrameNumbers,
         "7\n"},
        {"decoded as a command acknowledgement", "fields",
         QStringList {"-2", "-Y", "ulmido.decoded == 4"} + FrameNumbers, "5\n"},
        {"line", "fields",
         QStringList {"-2", "-Y", "ulmido.line contains \"Pomiary\""} + FrameNumbers, "3\n4\n5\n"},
        {"acknowledgement frame and time",
         "fields",
         {"-2", "-Y", "ulmido.ack_time > 0.001", "-T", "fields", "-e", "frame.number", "-e",
          "ulmido.ack_in", "-e", "ulmido.ack_time"},
         "1\t2\t0.001500000\n"},
        // The lines need no second pass; only a report's acknowledgement does.
        {"one pass shows the same lines", "fields", QStringList {"-Y", "frame.number != 2"} + lines,
         "1\tObiekt: 1234   Podsystem: 03   Zdarzenie: 130   Sektor: 102\n"
         "3\tPomiary z obiektu: 1234  L0: 123  L1: 456  L2: 789  L3: ABC\n"
         "4\tPomiary z obiektu: 42  L4: 0FF  L5: F00  L6: 000  L7: 100\n"
         "5\tPomiary z obiektu: 1234  L0: 001  L1: 002  L2: 003  L3: 004\n"
         "6\tRozkaz - Typ: 3  Obiekt: 1234  Nr: 15  Param: 01020304050607\n"
         "7\tŁÓDŹ 1234\n"
         "8\tObiekt: -20480   Podsystem: 03   Zdarzenie: 130   Sektor: 102\n"
         "9\tKomunikat: ABC\n"},
        {"ports 1024 and 8024 by default", "other_port", QStringList {"-2", "-Y", "ulmido"} + lines,
         "2\tKomunikat: 8024\n"},
        {"ports from the preference", "other_port",
         QStringList {"-2", "-o", "ulmido.ports:45454", "-Y", "ulmido"} + lines,
         "1\tKomunikat: Port!\n"},
        {"two ports from the preference", "other_port",
         QStringList {"-2", "-o", "ulmido.ports:8024,45454", "-Y", "ulmido"} + FrameNumbers,
         "1\n2\n"},
    };
}

} // namespace

int Filters(const QString &dir, const Tshark &tshark)
{
    int failures = 0;
    for (const FilterCase &c : Cases()) {
        const QString capture = QDir(dir).filePath(QLatin1String(c.capture) + ".pcap");
        QByteArray output;
        QString error;
        // A filter on a field of the wrong type is an error of tshark's: that case fails.
        const bool ran = tshark.Run(QStringList {"-r", capture} + c.arguments, output, error);
        const QString shown = ran ? QString::fromUtf8(output) : error + QLatin1Char('\n');
        if (c.whole ? shown == c.expected : shown.contains(c.expected))
            continue;
        ++failures;
        std::printf("%s: tshark %s\n  expected%s:\n%s  tshark:\n%s", c.name,
                    c.arguments.join(' ').toUtf8().constData(), c.whole ? "" : " within",
                    c.expected.toUtf8().constData(), shown.toUtf8().constData());
    }
    std::printf("%zu filter cases, %d failed\n", Cases().size(), failures);
    return failures == 0 ? 0 : 1;
}
