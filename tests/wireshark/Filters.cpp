#include "Filters.h"

#include "CaptureWriteOut.h"
#include "WirePacket.h"

#include <QDir>
#include <QRegularExpression>

#include <cstdio>
#include <iterator>

namespace {

// The capture "fields" holds, by frame: 1 an event report of 1234 and 2 Ulmido's answer; 3 the
// measurements L0-L3 123 456 789 ABC of 1234; 4 L4-L7 0FF F00 000 100 of 42 (GPRS marker); 5 an
// acknowledgement A0 of 1234 with L0-L3 001 002 003 004; 6 a command of kind 3 to 1234, code 15,
// parameters 01-07; 7 the text report "ŁÓDŹ" of 1234; 8 an event report of -20480; 9 "ABC".
// "other_port": 1 a datagram on port 45454, 2 one on 8024, 3 an event report on ports 41000 and
// 41001 and 4 its answer, 5 a text report there. "wrong_port": 1 an event report from port 9000,
// 2 its answer at 8024, 3 the report retransmitted, 4 its answer at 8024, 5 a text report from
// port 9000, 6 it returned at 8024. "nat": 1 a report of 1111 from port 40001, 2 one of 2222 from
// 40002 with the same counter, 3 the answer at 40002, 4 the answer at 40001, then the same again
// (5-8) with both answers at port 8024. "icmp": answers 2, 5 and 8 (to the reports 1, 4 and 7) and
// the command 10, each quoted by the ICMP error that follows it, then the report 12 and its
// answer 13, delivered.
struct FilterCase
{
    const char *name;
    const char *capture;
    QStringList arguments; // after -r CAPTURE
    QString expected; // tshark's output
    bool whole = true; // false: the output only has to contain expected
};

const QStringList FrameNumbers {"-T", "fields", "-e", "frame.number"};

// The frames with field, and its value.
QStringList FrameAnd(const char *field)
{
    return {"-Y", field, "-T", "fields", "-e", "frame.number", "-e", field};
}

std::vector<FilterCase> Cases()
{
    const QStringList measurements {"-T", "fields",    "-e", "frame.number", "-e", "ulmido.l0",
                                    "-e", "ulmido.l1", "-e", "ulmido.l2",    "-e", "ulmido.l3",
                                    "-e", "ulmido.l4", "-e", "ulmido.l5",    "-e", "ulmido.l6",
                                    "-e", "ulmido.l7"};
    const QStringList lines {"-T", "fields", "-e", "frame.number", "-e", "_ws.col.Info"};
    const QString statisticsHead
        = QStringLiteral("Ulmido terminal protocol: reports and their answers\n"
                         "Object   Kind                                     Reports   Acked "
                         "Unacked Retrans WrongPt  Response time min / mean / max\n");
    const QString rule = QString(110, QLatin1Char('=')) + QLatin1Char('\n');
    return {
        // Ulmido's answer carries the object of the report it answers.
        {"object number", "fields",
         QStringList {"-2", "-Y", "ulmido.object == 1234"} + FrameNumbers, "1\n2\n3\n5\n6\n7\n"},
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
        // The 12-bit values as the pane writes them, over the bits they take of two bytes.
        {"event code and sector over their bits",
         "fields",
         {"-Y", "frame.number == 1", "-V", "-O", "ulmido"},
         "    0001 0011 0000 .... = Event code: 0x130\n    .... 0001 0000 0010 = Sector: 0x102\n",
         false},
        {"kind and counter", "fields",
         QStringList {"-2", "-Y", "ulmido.kind == 0x04 && ulmido.counter == 3"} + FrameNumbers,
         "4\n"},
        {"event code, sector and subsystem", "fields",
         QStringList {"-2", "-Y",
                      "ulmido.event == 0x130 && ulmido.sector == 0x102 && ulmido.subsystem == 3"}
             + FrameNumbers,
         "1\n2\n8\n"},
        {"command code and parameters",
         "fields",
         {"-2", "-Y", "ulmido.code == 0x15", "-T", "fields", "-e", "frame.number", "-e",
          "ulmido.params"},
         "6\t01020304050607\n"},
        // Only the codes the system itself gives a meaning have a name.
        {"command code named",
         "fields",
         {"-Y", "frame.number == 5", "-V", "-O", "ulmido"},
         "    Code: 0xa0 (measurements L0-L3, with the date and time)\n",
         false},
        {"terminal type and marker",
         "fields",
         {"-2", "-Y", "ulmido.terminal == \"GPRS\"", "-T", "fields", "-e", "frame.number", "-e",
          "ulmido.marker"},
         "4\t'X'\n"},
        {"text", "fields", QStringList {"-2", "-Y", "ulmido.text == \"ŁÓDŹ\""} + FrameNumbers,
         "7\n"},
        {"decoded as a command acknowledgement", "fields",
         QStringList {"-2", "-Y", "ulmido.decoded == 4"} + FrameNumbers, "5\n"},
        {"direction",
         "fields",
         {"-Y", "ulmido", "-T", "fields", "-e", "frame.number", "-e", "ulmido.direction"},
         "1\t1\n2\t2\n3\t1\n4\t1\n5\t2\n6\t3\n7\t1\n8\t1\n9\t4\n"},
        {"line", "fields",
         QStringList {"-2", "-Y", "ulmido.line contains \"Pomiary\""} + FrameNumbers, "3\n4\n5\n"},
        // The answer knows its report and the response time in one pass.
        {"response time in one pass",
         "fields",
         {"-Y", "ulmido.response_time > 0.001", "-T", "fields", "-e", "frame.number", "-e",
          "ulmido.ack_of", "-e", "ulmido.response_time"},
         "2\t1\t0.001500000\n"},
        {"response time in the I/O statistics",
         "fields",
         {"-q", "-z",
          "io,stat,0,AVG(ulmido.response_time)ulmido.response_time,COUNT(ulmido.ack_of)ulmido.ack_"
          "of"},
         "| 0.000 <> 0.071 | 0.001500 |     1 |",
         false},
        {"acknowledged in frame", "fields", QStringList {"-2"} + FrameAnd("ulmido.ack_in"),
         "1\t2\n"},
        {"lines in one pass", "fields", QStringList {"-Y", "frame.number != 2"} + lines,
         "1\tReport: Obiekt: 1234   Podsystem: 03   Zdarzenie: 130   Sektor: 102\n"
         "3\tReport: Pomiary z obiektu: 1234  L0: 123  L1: 456  L2: 789  L3: ABC\n"
         "4\tReport: Pomiary z obiektu: 42  L4: 0FF  L5: F00  L6: 000  L7: 100\n"
         "5\tAnswer: Pomiary z obiektu: 1234  L0: 001  L1: 002  L2: 003  L3: 004\n"
         "6\tCommand: Rozkaz - Typ: 3  Obiekt: 1234  Nr: 15  Param: 01020304050607\n"
         "7\tReport: ŁÓDŹ 1234\n"
         "8\tReport: Obiekt: -20480   Podsystem: 03   Zdarzenie: 130   Sektor: 102\n"
         "9\tText: Komunikat: ABC\n"},
        // No control byte reaches the terminal of whoever runs tshark.
        {"control bytes escaped in the line and the text",
         "control_bytes",
         {"-T", "fields", "-e", "ulmido.line", "-e", "ulmido.text"},
         "Komunikat: \\x1b[2J\t\\x1b[2J\n"
         "Komunikat: \\x01\\x02\\x09\\x1b\\x7f\t\\x01\\x02\\x09\\x1b\\x7f\n"
         "Komunikat: \\\\x1b\\x07\t\\\\x1b\\x07\n"
         "Komunikat: \\x81\\x83\\x88\\x90\\x98\t\\x81\\x83\\x88\\x90\\x98\n"
         "\\x1b\\\\A\\x07B 1234\t\\x1b\\\\A\\x07B\n"
         "\\x1b\\\\A\\x07B 1234\t\\x1b\\\\A\\x07B\n"},
        // Ulmido's own answers decode to their kind, object and counter.
        {"Ulmido's answers",
         "every_kind",
         {"-Y", "ulmido.kind == 0x10 || ulmido.kind == 0x30", "-T", "fields", "-e", "frame.number",
          "-e", "ulmido.kind", "-e", "ulmido.object", "-e", "ulmido.counter"},
         "2\t0x10\t1234\t5\n12\t0x30\t42\t9\n32\t0x10\t-20480\t12\n38\t0x10\t7\t15\n"
         "40\t0x10\t9876\t16\n"},
        {"answers to the wrong port", "wrong_port",
         QStringList {"-2"} + FrameAnd("ulmido.wrong_port_of"), "2\t1\n4\t3\n6\t5\n"},
        {"reports answered at the wrong port", "wrong_port",
         QStringList {"-2"} + FrameAnd("ulmido.wrong_port_in"), "1\t2\n3\t4\n5\t6\n"},
        {"retransmission in one pass", "wrong_port", FrameAnd("ulmido.retransmission"), "3\t1\n"},
        {"datagrams an ICMP error quotes", "icmp", QStringList {"-2"} + FrameAnd("ulmido.icmp_in"),
         "2\t3\n5\t6\n8\t9\n10\t11\n"},
        {"ICMP errors and what they quote", "icmp", FrameAnd("ulmido.icmp_of"),
         "3\t2\n6\t5\n9\t8\n11\t10\n"},
        // Only the answer that was delivered acknowledges; the bounced ones are answers, not
        // delivered.
        {"acknowledged only by a delivered answer", "icmp",
         QStringList {"-2", "-Y", "ulmido.ack_in || ulmido.ack_of"} + FrameNumbers, "12\n13\n"},
        {"reports answered, not delivered", "icmp",
         QStringList {"-2"} + FrameAnd("ulmido.undelivered_in"), "1\t2\n4\t5\n"},
        {"answers not delivered", "icmp", QStringList {"-2"} + FrameAnd("ulmido.undelivered_of"),
         "2\t1\n5\t4\n"},
        {"statistics of the wrong port",
         "wrong_port",
         {"-q", "-z", "ulmido,stat"},
         rule + statisticsHead
             + "1234     0x01 event report                              2       0       2       1"
               "       2  -\n"
               "1234     text report                                    1       0       1       0"
               "       1  -\n"
               "all      all                                            3       0       3       1"
               "       3  -\n"
             + rule},
        // Two terminals behind one address with one counter, told apart by their ports.
        {"statistics of two terminals behind one address",
         "nat",
         {"-q", "-z", "ulmido,stat"},
         rule + statisticsHead
             + "1111     0x01 event report                              2       1       1       0"
               "       1  13.000 ms / 13.000 ms / 13.000 ms\n"
               "2222     0x01 event report                              2       1       1       0"
               "       1  1.500 ms / 1.500 ms / 1.500 ms\n"
               "all      all                                            4       2       2       0"
               "       2  1.500 ms / 7.250 ms / 13.000 ms\n"
             + rule},
        {"ports 1024 and 8024 by default, and the heuristic", "other_port",
         QStringList {"-2", "-Y", "ulmido"} + lines,
         "2\tText: Komunikat: 8024\n"
         "3\tReport: Obiekt: 1234   Podsystem: 03   Zdarzenie: 130   Sektor: 102\n"
         "4\tAnswer: Komunikat: \\x0c\\x10\\x01\\x124\n"
         "5\tReport: Inny 1234\n"},
        {"ports from the preference", "other_port",
         QStringList {"-2", "-o", "ulmido.ports:45454", "-Y", "ulmido"} + FrameNumbers,
         "1\n3\n4\n5\n"},
        {"two ports from the preference", "other_port",
         QStringList {"-2", "-o", "ulmido.ports:8024,45454", "-Y", "ulmido"} + FrameNumbers,
         "1\n2\n3\n4\n5\n"},
        {"heuristic turned off", "other_port",
         QStringList {"--disable-heuristic", "ulmido_udp", "-Y", "ulmido"} + FrameNumbers, "2\n"},
        // The protocol hierarchy holds protocols only: Ulmido's frames under UDP, the datagrams
        // the ICMP errors quote under ICMP, and no hidden item of Wireshark's own (_ws.*) above
        // them or above the raw IP frames.
        {"protocol hierarchy",
         "icmp",
         {"-q", "-z", "io,phs"},
         "\n===================================================================\n"
         "Protocol Hierarchy Statistics\n"
         "Filter: \n\n"
         "raw                                      frames:13 bytes:652\n"
         "  ip                                     frames:13 bytes:652\n"
         "    udp                                  frames:9 bytes:378\n"
         "      ulmido                             frames:9 bytes:378\n"
         "    icmp                                 frames:4 bytes:274\n"
         "      ulmido                             frames:4 bytes:274\n"
         "===================================================================\n"},
        // Wireshark's own dissectors take what is not Ulmido's.
        // A raw IP frame cut inside its UDP header: malformed to Wireshark, and nothing else.
        {"a malformed raw IP frame",
         "malformed",
         {"-V", "-Y", "_ws.malformed || _ws.expert.message contains \"Dissector bug\"", "-T",
          "fields", "-e", "frame.number", "-e", "_ws.expert.message"},
         "1\tIPv4 total length exceeds packet length (24 bytes),Malformed Packet (Exception "
         "occurred)\n"},
        {"DNS and mDNS on port 1024",
         "foreign",
         {"-T", "fields", "-e", "frame.number", "-e", "_ws.col.Protocol"},
         "1\tDNS\n2\tDNS\n3\tMDNS\n4\tULMIDO\n"},
    };
}

// Every number the tree shows is the number its filter takes: the value a field's line shows in
// `tshark -V` (the number in parentheses after a name), put into "FIELD == VALUE", finds the frame.
struct ShownNumberCase
{
    const char *field;
    const char *label; // the field's name in the tree
    const char *capture;
    int frame;
};

const ShownNumberCase ShownNumbers[] = {
    {"ulmido.event", "Event code", "fields", 1},
    {"ulmido.sector", "Sector", "fields", 1},
    {"ulmido.event", "Event code", "fields", 2}, // in Ulmido's answer
    {"ulmido.subsystem", "Subsystem", "fields", 1},
    {"ulmido.object", "Object number", "fields", 1},
    {"ulmido.object", "Object number", "fields", 8}, // a nibble above ten: negative
    {"ulmido.length", "Length byte", "fields", 7},
    {"ulmido.kind", "Kind", "fields", 3},
    {"ulmido.counter", "Frame counter", "fields", 3},
    {"ulmido.code", "Code", "fields", 5},
    {"ulmido.l0", "L0", "fields", 3},
    {"ulmido.l1", "L1", "fields", 3},
    {"ulmido.l2", "L2", "fields", 3},
    {"ulmido.l3", "L3", "fields", 3}, // ABC: hexadecimal digits
    {"ulmido.l4", "L4", "fields", 4},
    {"ulmido.l5", "L5", "fields", 4},
    {"ulmido.l6", "L6", "fields", 4},
    {"ulmido.l7", "L7", "fields", 4},
    {"ulmido.event", "Event code", "every_kind", 37}, // event 7FF, sector FFF: digits above nine
    {"ulmido.sector", "Sector", "every_kind", 37},
    {"ulmido.direction", "Direction", "fields", 9},
    {"ulmido.decoded", "Decoded as", "fields", 5},
    {"ulmido.ack_in", "Acknowledged in frame", "fields", 1},
    {"ulmido.ack_of", "Acknowledgement of frame", "fields", 2},
    {"ulmido.undelivered_in", "Answered, not delivered, in frame", "icmp", 1},
    {"ulmido.undelivered_of", "Answer, not delivered, to frame", "icmp", 2},
    {"ulmido.icmp_in", "ICMP error in frame", "icmp", 2},
    {"ulmido.retransmission", "Retransmission of frame", "wrong_port", 3},
};

// The number on the line "LABEL: VALUE" (or "[LABEL N ...]") of the tree: VALUE's first word
// when it is a number, else the number in its parentheses ("Kind: event report (0x01)"); empty
// when there is none.
QString ShownNumber(const QString &tree, const QString &label)
{
    const QRegularExpression line(QStringLiteral("(?:^ *\\[?|= )")
                                      + QRegularExpression::escape(label)
                                      + QStringLiteral(":? ([^\\n\\]]*)"),
                                  QRegularExpression::MultilineOption);
    const QString value = line.match(tree).captured(1).trimmed();
    const QRegularExpression number(QStringLiteral("^-?(?:0x[0-9A-Fa-f]+|[0-9]+)\\b"));
    const QRegularExpressionMatch first = number.match(value);
    if (first.hasMatch())
        return first.captured(0);
    return QRegularExpression(QStringLiteral("\\((-?(?:0x[0-9A-Fa-f]+|[0-9]+))\\)$"))
        .match(value)
        .captured(1);
}

int CheckShownNumbers(const QString &dir, const Tshark &tshark)
{
    int failures = 0;
    for (const ShownNumberCase &c : ShownNumbers) {
        const QString capture = QDir(dir).filePath(QLatin1String(c.capture) + ".pcap");
        const QString frame = QStringLiteral("frame.number == %1").arg(c.frame);
        QByteArray tree;
        QByteArray found;
        QString error;
        QString number;
        QString filter;
        bool ran
            = tshark.Run({"-2", "-r", capture, "-Y", frame, "-V", "-O", "ulmido"}, tree, error);
        if (ran) {
            number = ShownNumber(QString::fromUtf8(tree), QLatin1String(c.label));
            filter = frame + QStringLiteral(" && ") + QLatin1String(c.field)
                     + QStringLiteral(" == ") + number;
            ran = !number.isEmpty()
                  && tshark.Run(QStringList {"-2", "-r", capture, "-Y", filter} + FrameNumbers,
                                found, error);
        }
        if (ran && QString::fromUtf8(found) == QStringLiteral("%1\n").arg(c.frame))
            continue;
        ++failures;
        std::printf(
            "%s in %s frame %d: the tree shows %s, but \"%s\" finds %s\n%s\n", c.field, c.capture,
            c.frame, number.isEmpty() ? "no number" : number.toUtf8().constData(),
            filter.toUtf8().constData(), found.isEmpty() ? "nothing" : found.trimmed().constData(),
            error.toUtf8().constData());
    }
    std::printf("%zu shown numbers, %d not taken by their filters\n", std::size(ShownNumbers),
                failures);
    return failures;
}

} // namespace

// The capture "malformed": one raw IP frame of an event report on port 8024, cut after 4 bytes of
// its UDP header.
bool WriteMalformed(const QString &dir)
{
    const std::vector<std::uint8_t> report
        = {0x0C, 0x01, 0x05, 0x12, 0x34, 0x03, 0x13, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x59};
    std::vector<std::uint8_t> packet(IPv4UdpHeaderSize + report.size());
    BuildIPv4Udp({0xC0000202, 8024, 0xC0000201, 8024}, report.data(), report.size(), packet.data());
    packet.resize(IPv4HeaderSize + 4);
    std::string error;
    return writeout::Write(QDir(dir).filePath(QStringLiteral("malformed.pcap")).toStdString(),
                           DLT_RAW, {{1700000000LL * 1000000, packet}}, error);
}

int Filters(const QString &dir, const Tshark &tshark)
{
    if (!WriteMalformed(dir)) {
        std::printf("cannot write %s/malformed.pcap\n", dir.toUtf8().constData());
        return 1;
    }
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
    failures += CheckShownNumbers(dir, tshark);
    return failures == 0 ? 0 : 1;
}
