#include "Fixtures.h"

#include "CaptureWriteOut.h"
#include "DecodeDatagram.h"
#include "Display.h"
#include "FrameVectors.h"
#include "Frames.h"
#include "HexBytes.h"
#include "OrderFrame.h"
#include "WirePacket.h"

#include <QFile>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>

namespace {

using sim::Bytes;

struct Endpoint
{
    std::uint32_t address;
    std::uint16_t port;
};

constexpr std::uint32_t UlmidoHost = 0xC0000201; // 192.0.2.1
constexpr std::uint32_t EthernetTerminal = 0xC6336407; // 198.51.100.7
constexpr std::uint32_t OtherEthernetTerminal = 0xC6336408; // 198.51.100.8
constexpr std::uint32_t GprsTerminal = 0xCB007109; // 203.0.113.9

// Ulmido's channels, and the ports its answers go to ("Port terminala"). The Ethernet terminal
// reports from a port of its own, so that an answer's port differs from the report's.
constexpr Endpoint UlmidoEthernet {UlmidoHost, 8024};
constexpr Endpoint UlmidoGprs {UlmidoHost, 1024};
constexpr Endpoint TerminalSends {EthernetTerminal, 49152};
constexpr Endpoint TerminalHears {EthernetTerminal, 8024};
constexpr Endpoint OtherTerminalSends {OtherEthernetTerminal, 49153};
constexpr Endpoint OtherTerminalHears {OtherEthernetTerminal, 8024};
constexpr Endpoint Gprs {GprsTerminal, 1024};

constexpr std::int64_t Start = 1700000000LL * 1000000;
constexpr std::int64_t Gap = 10000; // between exchanges, microseconds
constexpr std::int64_t AnswerDelay = 1500; // microseconds

const LocalDateTime CommandTime {2024, 5, 17, 9, 30, 45};

Bytes Cat(Bytes head, const Bytes &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// What Ulmido's decoder sends back for a datagram it receives.
Bytes UlmidoAnswer(const Bytes &received)
{
    for (const DecodeStep &step :
         DecodeDatagram(received.data(), static_cast<int>(received.size()), "198.51.100.7", 1)) {
        if (step.kind == DecodeStep::SendReply)
            return step.bytes;
    }
    return {};
}

// A command frame as "Wyślij rozkaz" sends it.
Bytes UlmidoCommand(TerminalType type, int object, int code, std::uint8_t counter)
{
    const OrderFrame frame = BuildOrderFrame(object, code, counter, type, CommandTime);
    return Bytes(frame.begin(), frame.end());
}

// The text report of a terminal: UTF-8 text in, Windows-1250 on the wire.
Bytes TextReport(TerminalType type, int object, const std::string &utf8)
{
    return sim::TextReport({type, object, 0}, sim::Win1250FromUtf8(utf8));
}

// A capture built exchange by exchange: each datagram 10 ms after the previous one, an answer
// 1.5 ms after its report.
class Scene
{
public:
    explicit Scene(std::string name) { m_capture.name = std::move(name); }

    std::size_t Add(const std::string &name, Endpoint from, Endpoint to, Bytes payload,
                    Meant meant = Meant::Plain)
    {
        return Push(name, from, to, std::move(payload), meant, Gap);
    }

    std::size_t Answer(const std::string &name, Endpoint from, Endpoint to, Bytes payload,
                       Meant meant = Meant::RightAcknowledgement)
    {
        return Push(name, from, to, std::move(payload), meant, AnswerDelay);
    }

    // A report of the Ethernet terminal, and Ulmido's answer at the terminal's port.
    void Answered(const std::string &name, const Bytes &report)
    {
        Add(name, TerminalSends, UlmidoEthernet, report, Meant::Acknowledged);
        Answer(name + ", Ulmido's answer", UlmidoEthernet, TerminalHears, UlmidoAnswer(report));
    }

    // A command that Ulmido sends, and the terminal's acknowledgement.
    void Commanded(const std::string &name, const Bytes &command)
    {
        Add(name, UlmidoEthernet, TerminalHears, command, Meant::Acknowledged);
        Answer(name + ", the terminal's acknowledgement", TerminalSends, UlmidoEthernet,
               sim::AnswerToCommand(command));
    }

    // The ICMP "port unreachable" that the destination of datagram d sends back to its source.
    void Bounce(const std::string &name, std::size_t d)
    {
        FixtureDatagram bounce = m_capture.datagrams.at(d);
        bounce.name = name;
        bounce.meant = Meant::Plain;
        bounce.bounced = true;
        m_time += AnswerDelay;
        bounce.datagram.microseconds = m_time;
        m_capture.datagrams.push_back(std::move(bounce));
    }

    // A datagram from the Ethernet terminal that nothing answers.
    void Other(const std::string &name, const Bytes &payload)
    {
        Add(name, TerminalSends, UlmidoEthernet, payload);
    }

    // A report of the Ethernet terminal that nothing answers.
    void Unanswered(const std::string &name, const Bytes &report)
    {
        Add(name, TerminalSends, UlmidoEthernet, report, Meant::Unacknowledged);
    }

    FixtureCapture Take() { return std::move(m_capture); }

private:
    std::size_t Push(const std::string &name, Endpoint from, Endpoint to, Bytes payload,
                     Meant meant, std::int64_t after)
    {
        m_time += after;
        FixtureDatagram d;
        d.name = name;
        d.meant = meant;
        d.datagram.microseconds = m_time;
        d.datagram.source = from.address;
        d.datagram.sourcePort = from.port;
        d.datagram.destination = to.address;
        d.datagram.destinationPort = to.port;
        d.datagram.payload = std::move(payload);
        m_capture.datagrams.push_back(std::move(d));
        return m_capture.datagrams.size() - 1;
    }

    FixtureCapture m_capture;
    std::int64_t m_time = Start;
};

// Every kind and branch of the decoder on the Ethernet channel (port 8024).
FixtureCapture EveryKind()
{
    Scene s("every_kind");
    s.Answered("event report", Hex(frames::EthernetEvent));
    s.Answered("measurements L0-L3", Hex(frames::EthernetMeasurementsL0));
    s.Answered("measurements L4-L7", Hex("0C 04 08 00 42 01 FE DC BA 98 76 54 00 59"));
    s.Answered("terminal report A0 is a confirmation",
               Hex("0C 04 09 00 42 A0 12 34 56 78 9A BC 00 59"));
    s.Answered("terminal report 05 with the GPRS marker",
               Hex("0C 04 0A 12 34 05 00 00 00 00 00 00 00 58"));
    s.Answered("command of kind 3", Hex("0C 03 09 00 42 15 01 02 03 04 05 06 07 59"));
    s.Answered("command of kind 2", Hex("0C 02 0B 00 42 15 00 00 00 00 00 00 00 59"));
    s.Commanded("Ulmido's command A0, acknowledged with L0-L3",
                UlmidoCommand(TerminalType::Ethernet, 1234, 0xA0, 0));
    s.Commanded("Ulmido's command A1, acknowledged with L4-L7",
                UlmidoCommand(TerminalType::Ethernet, 1234, 0xA1, 1));
    s.Commanded("Ulmido's command 05, acknowledged as a confirmation",
                UlmidoCommand(TerminalType::Ethernet, 42, 0x05, 2));
    s.Answered("text report of 4 Polish letters", TextReport(TerminalType::Ethernet, 1234, "ŁÓDŹ"));
    s.Answered("text report of 5 Polish letters", TextReport(TerminalType::GPRS, 42, "ąęśćż"));
    s.Answered("text report with a zero byte in the text", Hex(frames::EthernetTextWithZero));
    s.Answered("text report with a zero byte first", Hex("08 00 41 42 43 44 00 00 07 58"));
    s.Answered("text report of control bytes", Hex("07 0A 0D 09 01 00 00 42 59"));
    s.Answered("object number with a nibble above ten (B0 00)",
               Hex("0C 01 0C B0 00 03 13 01 02 00 00 00 00 59"));
    s.Answered("object number with a nibble above ten (1B 00)",
               Hex("0C 04 0D 1B 00 05 00 00 00 00 00 00 00 59"));
    s.Answered("object number with nibbles of ten (A0 5A)",
               Hex("0C 02 0E A0 5A 33 00 00 00 00 00 00 00 59"));
    s.Answered("event report of 20 bytes",
               Hex("0C 01 0F 00 07 7F FF FF FF 00 00 00 00 59 61 62 63 64 65 66"));
    Bytes longest = Hex("0C 01 10 98 76 01 00 10 01 00 00 00 00 58");
    for (int i = 0; static_cast<int>(longest.size()) < 64; ++i)
        longest.push_back(static_cast<std::uint8_t>(0x80 + i));
    s.Answered("event report of 64 bytes", longest);
    return s.Take();
}

// The same exchanges on the GPRS channel (port 1024), where the terminal reports from port 1024.
FixtureCapture GprsChannel()
{
    Scene s("gprs_channel");
    const auto answered = [&s](const std::string &name, const Bytes &report) {
        s.Add(name, Gprs, UlmidoGprs, report, Meant::Acknowledged);
        s.Answer(name + ", Ulmido's answer", UlmidoGprs, Gprs, UlmidoAnswer(report));
    };
    answered("event report", Hex("0C 01 21 56 78 0A 65 43 21 00 00 00 00 58"));
    answered("measurements L0-L3", Hex("0C 04 22 56 78 00 00 10 02 00 30 04 00 58"));
    answered("text report", TextReport(TerminalType::GPRS, 5678, "Żółw"));
    answered("command of kind 3", Hex("0C 03 23 56 78 A5 11 22 33 44 55 66 77 58"));
    const Bytes command = UlmidoCommand(TerminalType::GPRS, 5678, 0x07, 3);
    s.Add("Ulmido's command 07", UlmidoGprs, Gprs, command, Meant::Acknowledged);
    s.Answer("Ulmido's command 07, the terminal's acknowledgement", Gprs, UlmidoGprs,
             sim::AnswerToCommand(command));
    return s.Take();
}

// Everything else is a "Komunikat: " line, and the datagrams Ulmido does not show.
FixtureCapture OtherDatagrams()
{
    Scene s("other_datagrams");
    s.Other("text", Hex(frames::Hello));
    s.Other("a zero byte ends the text", Hex(frames::TextEndingAtZero));
    s.Other("empty", {});
    s.Other("1 byte", Hex("41"));
    s.Other("2 bytes", Hex("41 42"));
    s.Other("3 bytes", Hex("41 42 43"));
    s.Other("4 bytes", Hex("41 42 43 44"));
    s.Other("control bytes", Hex("01 02 09 1B 7F"));
    s.Other("line feed and carriage return", Hex("41 0A 42 0D 43"));
    s.Other("carriage return and line feed", Hex("0D 0A 0D 0A 41"));
    for (int first = 0x01; first <= 0xFF; first += 5) {
        Bytes bytes;
        for (int b = first; b < first + 5 && b <= 0xFF; ++b)
            bytes.push_back(static_cast<std::uint8_t>(b));
        char name[32];
        std::snprintf(name, sizeof name, "bytes %02X-%02X", first,
                      first + static_cast<int>(bytes.size()) - 1);
        s.Other(name, bytes);
    }
    s.Other("event report without its marker", Hex(frames::EventWithoutMarker));
    s.Other("event report of 13 bytes: the marker would be beyond", Hex(frames::EventOneByteShort));
    s.Other("text report of 8 bytes: the marker would be beyond", Hex(frames::TextOneByteShort));
    s.Other("acknowledgement kind with no report", Hex(frames::EthernetEventAck));
    Bytes text64;
    for (int i = 0; i < 64; ++i)
        text64.push_back(static_cast<std::uint8_t>('a' + i % 26));
    s.Other("64 bytes of text", text64);
    s.Other("65 bytes: not shown", Cat(text64, Hex("7A")));
    s.Other("200 bytes: not shown", Bytes(200, 0x41));
    // Ulmido leaves it unanswered, so the terminal's report is not acknowledged.
    Bytes report65 = Hex("0C 01 11 12 34 03 13 01 02 00 00 00 00 59");
    report65.resize(65, 0x20);
    s.Add("event report of 65 bytes: not shown, not answered", TerminalSends, UlmidoEthernet,
          report65, Meant::Unacknowledged);
    return s.Take();
}

// Reports with a right, a wrong and no acknowledgement; retransmissions; two terminals at once.
FixtureCapture Pairing()
{
    Scene s("pairing");
    const Bytes first = Hex("0C 01 31 12 34 03 13 01 02 00 00 00 00 59");
    s.Answered("report answered right", first);

    s.Add("report never answered", TerminalSends, UlmidoEthernet,
          Hex("0C 01 32 12 34 03 13 01 02 00 00 00 00 59"), Meant::Unacknowledged);

    const Bytes wrong = Hex("0C 04 33 12 34 00 11 12 21 22 23 24 00 59");
    s.Add("report answered wrongly", TerminalSends, UlmidoEthernet, wrong, Meant::Acknowledged);
    Bytes wrongAnswer = UlmidoAnswer(wrong);
    wrongAnswer[5] = 0x01;
    for (std::size_t i = 9; i <= 12; ++i)
        wrongAnswer[i] = 0xEE;
    s.Answer("wrong answer: bytes 5 and 9-12", UlmidoEthernet, TerminalHears, wrongAnswer,
             Meant::WrongAcknowledgement);

    const Bytes repeated = Hex("0C 01 34 12 34 03 13 01 02 00 00 00 00 59");
    s.Add("report sent", TerminalSends, UlmidoEthernet, repeated, Meant::Acknowledged);
    s.Add("the same report sent again", TerminalSends, UlmidoEthernet, repeated,
          Meant::Acknowledged);
    s.Answer("one answer for both", UlmidoEthernet, TerminalHears, UlmidoAnswer(repeated));

    const Bytes fromOne = Hex("0C 01 35 11 11 03 13 01 02 00 00 00 00 59");
    const Bytes fromOther = Hex("0C 01 35 22 22 03 13 01 02 00 00 00 00 59");
    s.Add("report of one terminal", TerminalSends, UlmidoEthernet, fromOne, Meant::Acknowledged);
    s.Add("report of another terminal, same counter", OtherTerminalSends, UlmidoEthernet, fromOther,
          Meant::Acknowledged);
    s.Answer("answer to the other terminal", UlmidoEthernet, OtherTerminalHears,
             UlmidoAnswer(fromOther));
    s.Answer("answer to the first terminal", UlmidoEthernet, TerminalHears, UlmidoAnswer(fromOne));

    s.Add("text report never answered", TerminalSends, UlmidoEthernet,
          TextReport(TerminalType::Ethernet, 77, "Cisza"), Meant::Unacknowledged);
    const Bytes text = TextReport(TerminalType::Ethernet, 77, "Stop");
    s.Add("text report answered wrongly", TerminalSends, UlmidoEthernet, text, Meant::Acknowledged);
    s.Answer("text returned with another letter", UlmidoEthernet, TerminalHears,
             Changed(text, 2, 'T'), Meant::WrongAcknowledgement);

    const std::size_t command
        = s.Add("Ulmido's command never answered", UlmidoEthernet, TerminalHears,
                UlmidoCommand(TerminalType::Ethernet, 1234, 0x05, 9), Meant::Unacknowledged);
    // The copy quoted in the error is no second command waiting for an acknowledgement.
    s.Bounce("the terminal's port is closed: ICMP quotes the command", command);

    const Bytes shorter = Hex("0C 04 36 00 42 05 00 00 00 00 00 00 00 59");
    s.Add("report answered with two bytes more", TerminalSends, UlmidoEthernet, shorter,
          Meant::Acknowledged);
    s.Answer("answer with two bytes more", UlmidoEthernet, TerminalHears,
             Cat(UlmidoAnswer(shorter), Hex("00 00")), Meant::WrongAcknowledgement);

    // Only a datagram going the other way acknowledges: the terminal's own look-alike does not.
    const Bytes lookalike = Hex("0C 01 38 12 34 03 13 01 02 00 00 00 00 59");
    s.Add("report followed by a look-alike from its own sender", TerminalSends, UlmidoEthernet,
          lookalike, Meant::Acknowledged);
    s.Add("the look-alike: the answer's bytes, sent by the terminal", TerminalSends, UlmidoEthernet,
          UlmidoAnswer(lookalike));
    s.Answer("Ulmido's answer to it", UlmidoEthernet, TerminalHears, UlmidoAnswer(lookalike));

    const Bytes object = Hex("0C 02 37 00 42 15 00 00 00 00 00 00 00 59");
    s.Add("command answered for another object", TerminalSends, UlmidoEthernet, object,
          Meant::Acknowledged);
    s.Answer("answer naming another object", UlmidoEthernet, TerminalHears,
             Changed(UlmidoAnswer(object), 4, 0x43), Meant::WrongAcknowledgement);
    return s.Take();
}

// A few datagrams whose fields the filter checks know by heart.
FixtureCapture Fields()
{
    Scene s("fields");
    s.Answered("event report of 1234", Hex("0C 01 01 12 34 03 13 01 02 00 00 00 00 59"));
    s.Unanswered("measurements L0-L3 of 1234", Hex("0C 04 02 12 34 00 12 34 56 78 9A BC 00 59"));
    s.Unanswered("measurements L4-L7 of 42", Hex("0C 04 03 00 42 01 0F FF 00 00 01 00 00 58"));
    s.Add("acknowledgement A0 of 1234 with L0-L3", TerminalSends, UlmidoEthernet,
          Hex("0C 20 04 12 34 A0 00 10 02 00 30 04 00 59"));
    s.Unanswered("command of kind 3 to 1234", Hex("0C 03 05 12 34 15 01 02 03 04 05 06 07 59"));
    s.Unanswered("text report of 1234", TextReport(TerminalType::Ethernet, 1234, "ŁÓDŹ"));
    s.Unanswered("event report of -20480", Hex("0C 01 06 B0 00 03 13 01 02 00 00 00 00 59"));
    s.Other("other", Hex("41 42 43"));
    return s.Take();
}

// A datagram on a port of the preference only (45454), next to one on 8024.
FixtureCapture OtherPort()
{
    Scene s("other_port");
    s.Add("on port 45454", {EthernetTerminal, 45454}, {UlmidoHost, 45454}, Hex("50 6F 72 74 21"));
    s.Other("on port 8024", Hex("38 30 32 34"));
    return s.Take();
}

Meant Found(const std::vector<sim::AckFinding> &findings, std::size_t i)
{
    const sim::AckFinding &f = findings[i];
    switch (f.role) {
    case sim::AckFinding::Report:
        return f.other >= 0 ? Meant::Acknowledged : Meant::Unacknowledged;
    case sim::AckFinding::Reply:
        return findings[f.other].match == sim::AckMatch::Right ? Meant::RightAcknowledgement
                                                               : Meant::WrongAcknowledgement;
    case sim::AckFinding::Plain:
        break;
    }
    return Meant::Plain;
}

// The datagram as Ulmido records it: the IPv4 and UDP headers and the payload.
Bytes UdpPacket(const sim::CapturedDatagram &d)
{
    Bytes packet(IPv4UdpHeaderSize + d.payload.size());
    BuildIPv4Udp({d.source, d.sourcePort, d.destination, d.destinationPort}, d.payload.data(),
                 d.payload.size(), packet.data());
    return packet;
}

// The ICMP "port unreachable" from the datagram's destination back to its source, quoting the
// datagram's IPv4 and UDP headers and payload, as a host sends it for a closed port.
Bytes IcmpPortUnreachable(const sim::CapturedDatagram &d)
{
    constexpr std::uint8_t ProtocolIcmp = 1;
    constexpr std::size_t IcmpHeaderSize = 8;
    const Bytes quoted = UdpPacket(d);
    const std::size_t total = IPv4HeaderSize + IcmpHeaderSize + quoted.size();
    Bytes packet(total, 0);
    BuildIPv4Header(d.destination, d.source, ProtocolIcmp, total, packet.data());
    std::uint8_t *icmp = packet.data() + IPv4HeaderSize;
    icmp[0] = 3; // destination unreachable
    icmp[1] = 3; // port unreachable
    std::copy(quoted.begin(), quoted.end(), icmp + IcmpHeaderSize);
    const std::uint16_t checksum = InternetChecksum(icmp, total - IPv4HeaderSize);
    icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
    icmp[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

bool OnTerminalPorts(const FixtureDatagram &d)
{
    return !d.bounced
           && (TerminalPorts.count(d.datagram.sourcePort) != 0
               || TerminalPorts.count(d.datagram.destinationPort) != 0);
}

const char *MeantText(Meant meant)
{
    switch (meant) {
    case Meant::Plain:
        return "no report, no acknowledgement";
    case Meant::Acknowledged:
        return "an acknowledged report";
    case Meant::Unacknowledged:
        return "a report without acknowledgement";
    case Meant::RightAcknowledgement:
        return "a right acknowledgement";
    case Meant::WrongAcknowledgement:
        return "a wrong acknowledgement";
    }
    return "";
}

} // namespace

std::vector<FixtureCapture> FixtureCaptures()
{
    return {EveryKind(), GprsChannel(), OtherDatagrams(), Pairing(), Fields(), OtherPort()};
}

bool WriteFixtures(const std::string &dir, std::vector<std::string> &names, std::string &error)
{
    for (const FixtureCapture &capture : FixtureCaptures()) {
        const std::string path = dir + "/" + capture.name + ".pcap";
        std::vector<writeout::Frame> frames;
        for (const FixtureDatagram &d : capture.datagrams)
            frames.push_back({d.datagram.microseconds,
                              d.bounced ? IcmpPortUnreachable(d.datagram) : UdpPacket(d.datagram)});
        if (!writeout::Write(path, DLT_RAW, frames, error))
            return false;

        // Read back as any capture is, so that the file itself is what the rows describe; every
        // datagram on the terminal ports must be read, or the rows would leave some out.
        std::vector<sim::CapturedDatagram> read;
        int total = 0;
        if (!sim::ReadCapture(path, TerminalPorts, read, error, &total))
            return false;
        const auto written = static_cast<std::size_t>(
            std::count_if(capture.datagrams.begin(), capture.datagrams.end(), OnTerminalPorts));
        if (read.size() != written) {
            error = capture.name + ": the capture decoder reads " + std::to_string(read.size())
                    + " of the " + std::to_string(written) + " datagrams on the terminal ports";
            return false;
        }
        ExpectedTable table = ExpectTable(read, total);

        const std::vector<sim::AckFinding> findings = sim::MatchCapture(read);
        for (std::size_t i = 0; i < read.size(); ++i) {
            const FixtureDatagram &d = capture.datagrams.at(read[i].frame - 1);
            table.rows[i].name = QString::fromStdString(d.name);
            if (Found(findings, i) != d.meant) {
                error = capture.name + ", frame " + std::to_string(read[i].frame) + " (" + d.name
                        + "): meant as " + MeantText(d.meant) + ", but the capture decoder finds "
                        + MeantText(Found(findings, i));
                return false;
            }
        }

        // The decoder of captures reads no ICMP; Wireshark shows the error with its own line, and
        // the quoted datagram takes no part in the pairing.
        for (std::size_t i = 0; i < capture.datagrams.size(); ++i) {
            if (!capture.datagrams[i].bounced)
                continue;
            ExpectedRow row;
            row.frame = static_cast<int>(i) + 1;
            row.name = QString::fromStdString(capture.datagrams[i].name);
            row.info = QStringLiteral("Destination unreachable (Port unreachable)");
            row.pairing = QString();
            row.warnings = QStringList();
            table.rows.push_back(row);
        }

        QFile file(QString::fromStdString(dir + "/" + capture.name + ".json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(ToJson(table)) < 0) {
            error = file.errorString().toStdString();
            return false;
        }
        names.push_back(capture.name);
    }
    return true;
}
