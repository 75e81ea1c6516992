/*
 * Builds the fixture captures that the Wireshark tests run against, writes each one as a raw-IPv4
 * pcap file, and writes a JSON table of the rows expected for it. Scene assembles one capture's
 * datagrams in time order and tags each datagram with how it is meant: a Meant kind, a Why reason,
 * and the retransmission, undelivered and foreignInfo marks. The scene functions fill these in,
 * and DecodeDatagram computes Ulmido's answers. For every capture from FixtureCaptures,
 * WriteFixtures writes the pcap and reads it back with the capture decoder. It then checks the
 * decoder's findings, its printed reasons and the shipped `ulmido-terminal decode` verdicts
 * against those tags before writing the JSON. The first disagreement stops it, leaving a message
 * in error and returning false.
 */
#include "Fixtures.h"

#include "CaptureText.h"
#include "CaptureWriteOut.h"
#include "DecodeDatagram.h"
#include "FrameVectors.h"
#include "Frames.h"
#include "HexBytes.h"
#include "OrderFrame.h"
#include "Win1250.h"
#include "WirePacket.h"

#include <QFile>
#include <QProcess>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

namespace {

using sim::Bytes;

// One side of a UDP exchange: an IPv4 address held as a 32-bit number whose most significant byte
// is the first octet, as the constants below show, and a UDP port.
struct Endpoint
{
    std::uint32_t address;
    std::uint16_t port;
};

constexpr std::uint32_t UlmidoHost = 0xC0000201; // 192.0.2.1
constexpr std::uint32_t EthernetTerminal = 0xC6336407; // 198.51.100.7
constexpr std::uint32_t OtherEthernetTerminal = 0xC6336408; // 198.51.100.8
constexpr std::uint32_t GprsTerminal = 0xCB007109; // 203.0.113.9
constexpr std::uint32_t NatAddress = 0xCB00710A; // 203.0.113.10, two terminals behind it
constexpr std::uint32_t Router = 0xC63364FE; // 198.51.100.254
constexpr std::uint32_t NameServer = 0xC6336435; // 198.51.100.53
constexpr std::uint32_t MulticastDns = 0xE00000FB; // 224.0.0.251

// Ulmido's channels, and terminals that send from the port Ulmido answers at ("Port terminala").
constexpr Endpoint UlmidoEthernet {UlmidoHost, 8024};
constexpr Endpoint UlmidoGprs {UlmidoHost, 1024};
// The terminals send from the same port Ulmido answers at, so Ulmido's answers reach them and the
// reports can be acknowledged.
constexpr Endpoint Terminal {EthernetTerminal, 8024};
constexpr Endpoint OtherTerminal {OtherEthernetTerminal, 8024};
constexpr Endpoint Gprs {GprsTerminal, 1024};
// A terminal configured to send from another port than the one Ulmido answers at.
constexpr Endpoint TerminalElsewhere {EthernetTerminal, 9000};
// It has the same address and port as Terminal. It is used as the destination of answers that go
// to 8024 while the terminal listens at TerminalElsewhere's port 9000.
constexpr Endpoint TerminalWhereUlmidoAnswers {EthernetTerminal, 8024};

// The first timestamp, in nanoseconds (a count of seconds times 10^9). Push and Bounce add Gap or
// AnswerDelay before stamping, so the first datagram lies at Start + Gap.
constexpr std::int64_t Start = 1700000000LL * 1000000000;
constexpr std::int64_t Gap = 10000000; // between exchanges, nanoseconds
constexpr std::int64_t AnswerDelay = 1500000; // nanoseconds

// A fixed time is passed to BuildOrderFrame for every command, so each run builds the same command
// bytes.
const LocalDateTime CommandTime {2024, 5, 17, 9, 30, 45};

// Appends tail to a copy of head and returns it. For example, 64 bytes of text plus the one byte
// of Hex("7A") makes the 65-byte datagram.
Bytes Cat(Bytes head, const Bytes &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Returns a copy with the byte at index at replaced. Because at() is used, an index past the end
// throws std::out_of_range instead of writing past the buffer.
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
    // The frame is copied into Bytes so that it can be stored as a payload and corrupted or
    // compared like the other datagrams.
    const OrderFrame frame = BuildOrderFrame(object, code, counter, type, CommandTime);
    return Bytes(frame.begin(), frame.end());
}

// The text report of a terminal: UTF-8 text in, Windows-1250 on the wire.
Bytes TextReport(TerminalType type, int object, const std::string &utf8)
{
    // The text is converted from UTF-8 to Windows-1250 before it goes into the report, so Polish
    // letters take one byte each on the wire.
    return sim::TextReport({type, object, 0}, Win1250FromUtf8(utf8));
}

// The datagram as Ulmido records it: the IPv4 and UDP headers and the payload.
Bytes UdpPacket(const capture::CapturedDatagram &d)
{
    // The buffer is sized for the headers plus the payload, and BuildIPv4Udp fills all of it in
    // place.
    Bytes packet(IPv4UdpHeaderSize + d.payload.size());
    BuildIPv4Udp({d.source, d.sourcePort, d.destination, d.destinationPort}, d.payload.data(),
                 d.payload.size(), packet.data());
    return packet;
}

// A capture built exchange by exchange: each datagram 10 ms after the previous one, an answer
// 1.5 ms after its report.
class Scene
{
public:
    // The name becomes the capture's file name in WriteFixtures, as name.pcap and name.json.
    explicit Scene(std::string name) { m_capture.name = std::move(name); }

    // A new exchange starts Gap (10 ms) after the previous datagram. It returns the datagram's
    // index, which Bounce takes to say which datagram an ICMP error is about.
    std::size_t Add(const std::string &name, Endpoint from, Endpoint to, Bytes payload,
                    Meant meant = Meant::Plain, Why why = Why::Nothing)
    {
        return Push(name, from, to, std::move(payload), meant, why, Gap);
    }

    // An answer follows the previous datagram by AnswerDelay (1.5 ms), so it should come right
    // after the datagram it answers. It is meant as a right acknowledgement unless the caller says
    // otherwise.
    std::size_t Answer(const std::string &name, Endpoint from, Endpoint to, Bytes payload,
                       Meant meant = Meant::RightAcknowledgement)
    {
        return Push(name, from, to, std::move(payload), meant, Why::Nothing, AnswerDelay);
    }

    // A report of the Ethernet terminal, and Ulmido's answer at the terminal's port.
    void Answered(const std::string &name, const Bytes &report)
    {
        // The report is meant as acknowledged, and the answer is whatever Ulmido's decoder replies
        // to exactly these bytes.
        Add(name, Terminal, UlmidoEthernet, report, Meant::Acknowledged);
        Answer(name + ", Ulmido's answer", UlmidoEthernet, Terminal, UlmidoAnswer(report));
    }

    // A command that Ulmido sends, and the terminal's acknowledgement.
    void Commanded(const std::string &name, const Bytes &command)
    {
        // The acknowledgement comes from sim::AnswerToCommand, the terminal side's reply to this
        // command.
        Add(name, UlmidoEthernet, Terminal, command, Meant::Acknowledged);
        Answer(name + ", the terminal's acknowledgement", Terminal, UlmidoEthernet,
               sim::AnswerToCommand(command));
    }

    // The ICMP "destination unreachable" with code that reporter sends back about datagram d,
    // quoting quoted bytes of it (all of them when none is given).
    void Bounce(const std::string &name, std::size_t d, std::uint32_t reporter, std::uint8_t code,
                std::optional<std::size_t> quoted = std::nullopt)
    {
        // Marks datagram d as undelivered. The reference is used only before the push_back below,
        // which may reallocate the vector and leave it dangling.
        FixtureDatagram &about = m_capture.datagrams.at(d);
        about.undelivered = true;
        FixtureDatagram bounce;
        bounce.name = name;
        bounce.meant = Meant::Quoted;
        // The bounce copies the datagram's addresses, ports and payload, so it describes the same
        // UDP datagram, now quoted inside an ICMP type 3 error from reporter.
        bounce.datagram = about.datagram;
        bounce.datagram.quotedBy = capture::IcmpError {reporter, 3, code};
        // length keeps the full payload size while the payload is cut to the quoted part. For
        // example, quoting 8 bytes of a 14-byte answer gives length 14 and 8 payload bytes. Packet
        // later pads the payload back to 14 bytes for the UDP checksum.
        bounce.datagram.length = about.datagram.payload.size();
        bounce.datagram.payload.resize(quoted.value_or(about.datagram.payload.size()));
        // The bounce is stamped AnswerDelay after the previous datagram, directly rather than
        // through Push, and keeps the default Why.
        m_time += AnswerDelay;
        bounce.datagram.nanoseconds = m_time;
        m_capture.datagrams.push_back(std::move(bounce));
    }

    // A datagram from the Ethernet terminal that nothing answers.
    void Other(const std::string &name, const Bytes &payload)
    {
        Add(name, Terminal, UlmidoEthernet, payload);
    }

    // A report of the Ethernet terminal that nothing answers.
    void Unanswered(const std::string &name, const Bytes &report)
    {
        Add(name, Terminal, UlmidoEthernet, report, Meant::Unacknowledged, Why::NoAnswer);
    }

    // The reference stays valid only until the next Add, Answer or Bounce. Callers use it right
    // away to set retransmission or foreignInfo on the datagram they just added.
    FixtureDatagram &Last() { return m_capture.datagrams.back(); }

    // The capture is moved out, so Take is the last call on a scene.
    FixtureCapture Take() { return std::move(m_capture); }

private:
    // The clock advances before the stamp, so the times are strictly increasing whenever after is
    // positive. The size of the payload is recorded as the datagram's length.
    std::size_t Push(const std::string &name, Endpoint from, Endpoint to, Bytes payload,
                     Meant meant, Why why, std::int64_t after)
    {
        m_time += after;
        FixtureDatagram d;
        d.name = name;
        d.meant = meant;
        d.why = why;
        d.datagram.nanoseconds = m_time;
        d.datagram.source = from.address;
        d.datagram.sourcePort = from.port;
        d.datagram.destination = to.address;
        d.datagram.destinationPort = to.port;
        d.datagram.payload = std::move(payload);
        d.datagram.length = d.datagram.payload.size();
        m_capture.datagrams.push_back(std::move(d));
        return m_capture.datagrams.size() - 1;
    }

    // The datagrams in the order they are written, which is also their frame order in the pcap
    // file.
    FixtureCapture m_capture;
    // The time of the last datagram added, in nanoseconds.
    std::int64_t m_time = Start;
};

// Every kind and branch of the decoder on the Ethernet channel (port 8024): the terminal's
// reports and Ulmido's answers (kinds 0x10, 0x30, 0x40, 0x20, a text returned), Ulmido's commands
// and the terminal's acknowledgements.
FixtureCapture EveryKind()
{
    // Each report is followed by the reply the decoder itself produces, so Found must see each
    // answer as right and each report as acknowledged.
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
    // The frame is padded with 0x80, 0x81 and onward until it is 64 bytes long. The 14-byte frame
    // gets 50 more bytes, from 0x80 to 0xB1.
    Bytes longest = Hex("0C 01 10 98 76 01 00 10 01 00 00 00 00 58");
    for (int i = 0; static_cast<int>(longest.size()) < 64; ++i)
        longest.push_back(static_cast<std::uint8_t>(0x80 + i));
    s.Answered("event report of 64 bytes", longest);
    return s.Take();
}

// The other direction: the operator sends reports and a text report to the terminal (as data
// lines), and the terminal answers them as Ulmido would.
FixtureCapture OtherDirection()
{
    Scene s("other_direction");
    // Here Ulmido's endpoint sends the report and the terminal replies with the bytes Ulmido's
    // decoder would reply. This checks pairing in the reverse direction.
    const auto answered = [&s](const std::string &name, const Bytes &report) {
        s.Add(name, UlmidoEthernet, Terminal, report, Meant::Acknowledged);
        s.Answer(name + ", the terminal's answer", Terminal, UlmidoEthernet, UlmidoAnswer(report));
    };
    answered("event report to the terminal", Hex("0C 01 41 43 21 03 13 01 02 00 00 00 00 59"));
    answered("terminal report to the terminal", Hex("0C 04 42 43 21 01 12 34 56 78 9A BC 00 59"));
    answered("command of kind 3 from Ulmido", Hex("0C 03 43 43 21 15 01 02 03 04 05 06 07 59"));
    answered("text report to the terminal", TextReport(TerminalType::Ethernet, 4321, "Halo"));
    return s.Take();
}

// The same exchanges on the GPRS channel (port 1024), where the terminal reports from port 1024.
FixtureCapture GprsChannel()
{
    Scene s("gprs_channel");
    // Both ends use port 1024, so the exchanges pair on the GPRS channel as they do on 8024.
    const auto answered = [&s](const std::string &name, const Bytes &report) {
        s.Add(name, Gprs, UlmidoGprs, report, Meant::Acknowledged);
        s.Answer(name + ", Ulmido's answer", UlmidoGprs, Gprs, UlmidoAnswer(report));
    };
    answered("event report", Hex("0C 01 21 56 78 0A 65 43 21 00 00 00 00 58"));
    answered("measurements L0-L3", Hex("0C 04 22 56 78 00 00 10 02 00 30 04 00 58"));
    answered("text report", TextReport(TerminalType::GPRS, 5678, "Żółw"));
    answered("command of kind 3", Hex("0C 03 23 56 78 A5 11 22 33 44 55 66 77 58"));
    // Counter 3 is passed to BuildOrderFrame, and the terminal's acknowledgement comes from
    // sim::AnswerToCommand.
    const Bytes command = UlmidoCommand(TerminalType::GPRS, 5678, 0x07, 3);
    s.Add("Ulmido's command 07", UlmidoGprs, Gprs, command, Meant::Acknowledged);
    s.Answer("Ulmido's command 07, the terminal's acknowledgement", Gprs, UlmidoGprs,
             sim::AnswerToCommand(command));
    return s.Take();
}

// Everything else is a "Komunikat: " line; datagrams of 65 bytes or more that are no frame are
// not Ulmido's at all.
FixtureCapture OtherDatagrams()
{
    Scene s("other_datagrams");
    s.Other("text", Hex(frames::Hello));
    s.Other("a zero byte ends the text", Hex(frames::TextEndingAtZero));
    // An empty payload gives a UDP datagram with no data after the headers.
    s.Other("empty", {});
    s.Other("1 byte", Hex("41"));
    s.Other("2 bytes", Hex("41 42"));
    s.Other("3 bytes", Hex("41 42 43"));
    s.Other("4 bytes", Hex("41 42 43 44"));
    s.Other("line feed and carriage return", Hex("41 0A 42 0D 43"));
    s.Other("carriage return and line feed", Hex("0D 0A 0D 0A 41"));
    // Runs of 5 consecutive bytes cover 0x01 to 0xFF, from 01-05 up to FB-FF: 51 datagrams. 0x00
    // is never included, and the b <= 0xFF guard never cuts a run short, because 0xFB + 4 = 0xFF.
    for (int first = 0x01; first <= 0xFF; first += 5) {
        Bytes bytes;
        for (int b = first; b < first + 5 && b <= 0xFF; ++b)
            bytes.push_back(static_cast<std::uint8_t>(b));
        char name[32];
        // The name gives the run's first and last byte. For first = 0x06 it prints "bytes 06-0A".
        std::snprintf(name, sizeof name, "bytes %02X-%02X", first,
                      first + static_cast<int>(bytes.size()) - 1);
        s.Other(name, bytes);
    }
    s.Other("event report without its marker", Hex(frames::EventWithoutMarker));
    s.Other("event report of 13 bytes: the marker would be beyond", Hex(frames::EventOneByteShort));
    s.Other("text report of 8 bytes: the marker would be beyond", Hex(frames::TextOneByteShort));
    Bytes text64;
    // Lowercase letters repeating a to z, then a to l, 64 bytes in all. This is the largest text
    // datagram the comment above still counts as Ulmido's.
    for (int i = 0; i < 64; ++i)
        text64.push_back(static_cast<std::uint8_t>('a' + i % 26));
    s.Other("64 bytes of text", text64);
    s.Other("65 bytes of text: not Ulmido's", Cat(text64, Hex("7A")));
    s.Other("200 bytes: not Ulmido's", Bytes(200, 0x41));
    // A frame all the same: Ulmido leaves it unanswered, so the terminal's report is not
    // acknowledged.
    Bytes report65 = Hex("0C 01 11 12 34 03 13 01 02 00 00 00 00 59");
    // The frame is padded with spaces from 14 to 65 bytes. No Answer follows, so the fixture means
    // it as a report that nothing acknowledges.
    report65.resize(65, 0x20);
    s.Add("event report of 65 bytes: not shown, not answered", Terminal, UlmidoEthernet, report65,
          Meant::Unacknowledged, Why::NoAnswer);
    return s.Take();
}

// Control bytes, which Ulmido's pane shows as they are, escaped in Info and in the text fields.
FixtureCapture ControlBytes()
{
    Scene s("control_bytes");
    s.Other("the terminal's clear-screen sequence", Hex("1B 5B 32 4A 00"));
    s.Other("control bytes", Hex("01 02 09 1B 7F"));
    s.Other("a backslash and a bell", Hex("5C 78 31 62 07"));
    s.Other("C1 controls in Windows-1250", Hex("81 83 88 90 98"));
    s.Answered("text report with an escape and a backslash", Hex("08 1B 5C 41 07 42 00 12 34 59"));
    return s.Take();
}

// Reports with a right, a wrong and no answer; retransmissions; two terminals at once.
FixtureCapture Pairing()
{
    Scene s("pairing");
    // The report is kept as a named value so that Answered can compute its exact answer.
    const Bytes first = Hex("0C 01 31 12 34 03 13 01 02 00 00 00 00 59");
    s.Answered("report answered right", first);

    s.Unanswered("report never answered", Hex("0C 01 32 12 34 03 13 01 02 00 00 00 00 59"));

    const Bytes wrong = Hex("0C 04 33 12 34 00 11 12 21 22 23 24 00 59");
    s.Add("report answered wrongly", Terminal, UlmidoEthernet, wrong, Meant::Acknowledged);
    // The answer is corrupted at byte 5 and at bytes 9 to 12, which the scene name lists.
    // operator[] does not check bounds, so this assumes the decoder's answer is at least 13 bytes
    // long.
    Bytes wrongAnswer = UlmidoAnswer(wrong);
    wrongAnswer[5] = 0x01;
    for (std::size_t i = 9; i <= 12; ++i)
        wrongAnswer[i] = 0xEE;
    s.Answer("wrong answer: bytes 5 and 9-12", UlmidoEthernet, Terminal, wrongAnswer,
             Meant::WrongAcknowledgement);

    // The answer goes to the nearest waiting report, the retransmission; the first copy was
    // never answered.
    const Bytes repeated = Hex("0C 01 34 12 34 03 13 01 02 00 00 00 00 59");
    // The first copy is meant as unacknowledged and the second as acknowledged and flagged as a
    // retransmission. Only one answer follows, and it must pair with the later copy.
    s.Unanswered("report sent", repeated);
    s.Add("the same report sent again", Terminal, UlmidoEthernet, repeated, Meant::Acknowledged);
    s.Last().retransmission = true;
    s.Answer("one answer, to the retransmission", UlmidoEthernet, Terminal, UlmidoAnswer(repeated));

    const Bytes fromOne = Hex("0C 01 35 11 11 03 13 01 02 00 00 00 00 59");
    const Bytes fromOther = Hex("0C 01 35 22 22 03 13 01 02 00 00 00 00 59");
    // Two reports that differ only in bytes 3 and 4 come from different addresses. The answers
    // come in the reverse order, so pairing has to go by sender rather than by arrival.
    s.Add("report of one terminal", Terminal, UlmidoEthernet, fromOne, Meant::Acknowledged);
    s.Add("report of another terminal, same counter", OtherTerminal, UlmidoEthernet, fromOther,
          Meant::Acknowledged);
    s.Answer("answer to the other terminal", UlmidoEthernet, OtherTerminal,
             UlmidoAnswer(fromOther));
    s.Answer("answer to the first terminal", UlmidoEthernet, Terminal, UlmidoAnswer(fromOne));

    s.Unanswered("text report never answered", TextReport(TerminalType::Ethernet, 77, "Cisza"));
    const Bytes text = TextReport(TerminalType::Ethernet, 77, "Stop");
    s.Add("text report answered wrongly", Terminal, UlmidoEthernet, text, Meant::Acknowledged);
    // Byte 2 of the returned text is replaced with 'T', so the answer is the report with one byte
    // changed.
    s.Answer("text returned with another letter", UlmidoEthernet, Terminal, Changed(text, 2, 'T'),
             Meant::WrongAcknowledgement);

    const Bytes shorter = Hex("0C 04 36 00 42 05 00 00 00 00 00 00 00 59");
    s.Add("report answered with two bytes more", Terminal, UlmidoEthernet, shorter,
          Meant::Acknowledged);
    // Two zero bytes are appended to the right answer, so it differs from the expected one only in
    // length.
    s.Answer("answer with two bytes more", UlmidoEthernet, Terminal,
             Cat(UlmidoAnswer(shorter), Hex("00 00")), Meant::WrongAcknowledgement);

    // Only a datagram going the other way answers: the terminal's own look-alike does not.
    const Bytes lookalike = Hex("0C 01 38 12 34 03 13 01 02 00 00 00 00 59");
    s.Add("report followed by a look-alike from its own sender", Terminal, UlmidoEthernet,
          lookalike, Meant::Acknowledged);
    // The look-alike is added with the default Plain meaning. The decoder must not take a datagram
    // from the report's own sender as its answer.
    s.Add("the look-alike: the answer's bytes, sent by the terminal", Terminal, UlmidoEthernet,
          UlmidoAnswer(lookalike));
    s.Answer("Ulmido's answer to it", UlmidoEthernet, Terminal, UlmidoAnswer(lookalike));

    const Bytes object = Hex("0C 02 37 00 42 15 00 00 00 00 00 00 00 59");
    s.Add("command answered for another object", Terminal, UlmidoEthernet, object,
          Meant::Acknowledged);
    // Byte 4 of the answer is set to 0x43, and the answer is meant as wrong.
    s.Answer("answer naming another object", UlmidoEthernet, Terminal,
             Changed(UlmidoAnswer(object), 4, 0x43), Meant::WrongAcknowledgement);
    return s.Take();
}

// A terminal that sends from port 9000 while Ulmido answers at port 8024: every answer goes to
// the wrong port, the terminal retransmits, and nothing is acknowledged.
FixtureCapture WrongPort()
{
    Scene s("wrong_port");
    const Bytes report = Hex("0C 01 51 12 34 03 13 01 02 00 00 00 00 59");
    // The report comes from port 9000, and the answer to it goes to 8024 on the same host. The
    // fixture means the report as unacknowledged with the reason WrongPort, and the answer as a
    // WrongPortAnswer.
    s.Add("event report from port 9000", TerminalElsewhere, UlmidoEthernet, report,
          Meant::Unacknowledged, Why::WrongPort);
    s.Answer("Ulmido's answer at port 8024", UlmidoEthernet, TerminalWhereUlmidoAnswers,
             UlmidoAnswer(report), Meant::WrongPortAnswer);
    s.Add("the terminal's retransmission", TerminalElsewhere, UlmidoEthernet, report,
          Meant::Unacknowledged, Why::WrongPort);
    // The same bytes again from the same endpoint make this a retransmission, which the decoder
    // must flag.
    s.Last().retransmission = true;
    s.Answer("Ulmido's answer to it, at port 8024", UlmidoEthernet, TerminalWhereUlmidoAnswers,
             UlmidoAnswer(report), Meant::WrongPortAnswer);
    const Bytes text = TextReport(TerminalType::Ethernet, 1234, "Test");
    s.Add("text report from port 9000", TerminalElsewhere, UlmidoEthernet, text,
          Meant::Unacknowledged, Why::WrongPort);
    // The text report's own bytes are sent back unchanged as its answer, but to port 8024.
    s.Answer("the text returned at port 8024", UlmidoEthernet, TerminalWhereUlmidoAnswers, text,
             Meant::WrongPortAnswer);
    return s.Take();
}

// Two terminals behind one NAT address, with the same counter, told apart by their ports: first
// answered each at its own port (in the other order), then both at port 8024.
FixtureCapture Nat()
{
    Scene s("nat");
    const Endpoint one {NatAddress, 40001};
    const Endpoint two {NatAddress, 40002};
    const Endpoint nat8024 {NatAddress, 8024};
    const Bytes fromOne = Hex("0C 01 61 11 11 03 13 01 02 00 00 00 00 59");
    const Bytes fromTwo = Hex("0C 01 61 22 22 03 13 01 02 00 00 00 00 59");
    // The two reports share the NAT address and differ only in their source ports and bytes 3 and
    // 4. Each answer goes to its own port, and in the reverse order.
    s.Add("report of the terminal at port 40001", one, UlmidoEthernet, fromOne,
          Meant::Acknowledged);
    s.Add("report of the terminal at port 40002, same counter", two, UlmidoEthernet, fromTwo,
          Meant::Acknowledged);
    s.Answer("answer at port 40002", UlmidoEthernet, two, UlmidoAnswer(fromTwo));
    s.Answer("answer at port 40001", UlmidoEthernet, one, UlmidoAnswer(fromOne));

    // Only byte 2 changes, so the next reports are new ones. The fixture does not flag them as
    // retransmissions, and WriteFixtures checks that the decoder agrees.
    const Bytes againOne = Changed(fromOne, 2, 0x62);
    const Bytes againTwo = Changed(fromTwo, 2, 0x62);
    s.Add("next report at port 40001", one, UlmidoEthernet, againOne, Meant::Unacknowledged,
          Why::WrongPort);
    // The answer goes to 8024 on the NAT address instead of the sender's port, 40001, so the
    // report is meant as unacknowledged for the WrongPort reason.
    s.Answer("its answer at port 8024", UlmidoEthernet, nat8024, UlmidoAnswer(againOne),
             Meant::WrongPortAnswer);
    s.Add("next report at port 40002", two, UlmidoEthernet, againTwo, Meant::Unacknowledged,
          Why::WrongPort);
    s.Answer("its answer at port 8024", UlmidoEthernet, nat8024, UlmidoAnswer(againTwo),
             Meant::WrongPortAnswer);
    return s.Take();
}

// ICMP errors about Ulmido's answers and commands: the terminal's host has no socket at the port,
// a router cannot reach the terminal.
FixtureCapture Icmp()
{
    Scene s("icmp");
    const Bytes report = Hex("0C 01 71 12 34 03 13 01 02 00 00 00 00 59");
    s.Add("report answered at a closed port", Terminal, UlmidoEthernet, report,
          Meant::Unacknowledged, Why::NotDelivered);
    // The index of the answer lets Bounce mark the answer as undelivered and quote it.
    const std::size_t answer
        = s.Answer("the answer", UlmidoEthernet, Terminal, UlmidoAnswer(report));
    // The terminal's own host reports code 3 and quotes the whole answer. Because the report has
    // an answer that never arrived, FoundWhy must give NotDelivered.
    s.Bounce("the terminal's host: port unreachable", answer, EthernetTerminal, 3);

    const Bytes gprs = Hex("0C 04 72 56 78 00 00 10 02 00 30 04 00 58");
    s.Add("GPRS report", Gprs, UlmidoGprs, gprs, Meant::Unacknowledged, Why::NotDelivered);
    const std::size_t gprsAnswer = s.Answer("the answer", UlmidoGprs, Gprs, UlmidoAnswer(gprs));
    // A router reports code 1 and quotes only 8 bytes of the answer's payload. Packet pads the
    // rest with zeros so that the quoted UDP header still carries the full checksum.
    s.Bounce("a router: host unreachable, quoting 8 bytes", gprsAnswer, Router, 1, 8);

    const Bytes elsewhere = Hex("0C 01 73 12 34 03 13 01 02 00 00 00 00 59");
    s.Add("report from port 9000", TerminalElsewhere, UlmidoEthernet, elsewhere,
          Meant::Unacknowledged, Why::WrongPort);
    const std::size_t wrongPort
        = s.Answer("its answer at port 8024", UlmidoEthernet, TerminalWhereUlmidoAnswers,
                   UlmidoAnswer(elsewhere), Meant::WrongPortAnswer);
    // Even when the answer is bounced, the reason stays WrongPort, because FoundWhy is meant to
    // report the wrong port first.
    s.Bounce("the terminal's host: port 8024 unreachable", wrongPort, EthernetTerminal, 3);

    // A command that nothing answers is meant as unacknowledged with the reason NoAnswer. Bouncing
    // it marks it as undelivered, but the reason stays NoAnswer, because FoundWhy gives
    // NotDelivered only when an answer was found.
    const std::size_t command = s.Add("Ulmido's command to a closed port", UlmidoEthernet, Terminal,
                                      UlmidoCommand(TerminalType::Ethernet, 1234, 0x05, 9),
                                      Meant::Unacknowledged, Why::NoAnswer);
    s.Bounce("the terminal's host: port unreachable, quoting the command", command,
             EthernetTerminal, 3);

    // The capture ends on a delivered exchange, so a bounce does not make the later reports look
    // undelivered.
    s.Answered("a report answered and delivered", Hex("0C 01 74 12 34 03 13 01 02 00 00 00 00 59"));
    return s.Take();
}

// Datagrams on port 1024 that are not Ulmido's: a DNS query and its response, an mDNS query.
FixtureCapture ForeignOnPort1024()
{
    Scene s("foreign");
    const Endpoint nameServer {NameServer, 53};
    s.Add("DNS query from port 1024", UlmidoGprs, nameServer,
          Hex("12 34 01 00 00 01 00 00 00 00 00 00 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 00 01 "
              "00 01"));
    // foreignInfo is the Info text the row must show for a datagram that is not Ulmido's.
    // WriteFixtures also expects no pairing and no warnings on such rows.
    s.Last().foreignInfo = QStringLiteral("Standard query 0x1234 A example.com");
    s.Add("DNS response to port 1024", nameServer, UlmidoGprs,
          Hex("12 34 81 80 00 01 00 01 00 00 00 00 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 00 01 "
              "00 01 C0 0C 00 01 00 01 00 00 0E 10 00 04 C0 00 02 50"));
    s.Last().foreignInfo
        = QStringLiteral("Standard query response 0x1234 A example.com A 192.0.2.80");
    s.Add("mDNS query from port 1024", UlmidoGprs, {MulticastDns, 5353},
          Hex("00 00 00 00 00 01 00 00 00 00 00 00 06 75 6C 6D 69 64 6F 05 6C 6F 63 61 6C 00 00 "
              "01 00 01"));
    s.Last().foreignInfo = QStringLiteral("Standard query 0x0000 A ulmido.local, \"QM\" question");
    // A short datagram from the GPRS terminal on port 1024 stays a Plain datagram next to the
    // foreign ones.
    s.Add("Ulmido's own datagram on the same port", Gprs, UlmidoGprs, Hex("41 54"));
    return s.Take();
}

// A few datagrams whose fields the filter checks know by heart.
FixtureCapture Fields()
{
    Scene s("fields");
    s.Answered("event report of 1234", Hex("0C 01 01 12 34 03 13 01 02 00 00 00 00 59"));
    s.Unanswered("measurements L0-L3 of 1234", Hex("0C 04 02 12 34 00 12 34 56 78 9A BC 00 59"));
    s.Unanswered("measurements L4-L7 of 42", Hex("0C 04 03 00 42 01 0F FF 00 00 01 00 00 58"));
    // The datagram is added without an Answer and keeps the default Plain meaning.
    s.Add("acknowledgement A0 of 1234 with L0-L3", Terminal, UlmidoEthernet,
          Hex("0C 20 04 12 34 A0 00 10 02 00 30 04 00 59"));
    s.Unanswered("command of kind 3 to 1234", Hex("0C 03 05 12 34 15 01 02 03 04 05 06 07 59"));
    s.Unanswered("text report of 1234", TextReport(TerminalType::Ethernet, 1234, "ŁÓDŹ"));
    s.Unanswered("event report of -20480", Hex("0C 01 06 B0 00 03 13 01 02 00 00 00 00 59"));
    s.Other("other", Hex("41 42 43"));
    return s.Take();
}

// A datagram on a port of the preference only (45454), next to one on 8024; and a frame and a
// text report on a port of their own, which the heuristic dissector finds.
FixtureCapture OtherPort()
{
    Scene s("other_port");
    // Both ends use 45454, so whichever end the preference matches, the datagram is on a port of
    // the preference.
    s.Add("on port 45454", {EthernetTerminal, 45454}, {UlmidoHost, 45454}, Hex("50 6F 72 74 21"));
    s.Other("on port 8024", Hex("38 30 32 34"));
    // Ports 41000 and 41001 are not tied to Ulmido. WriteFixtures adds them to the ports it reads
    // back, so that these datagrams appear in the rows.
    s.Add("event report between ports 41000 and 41001", {EthernetTerminal, 41000},
          {UlmidoHost, 41001}, Hex("0C 01 01 12 34 03 13 01 02 00 00 00 00 59"),
          Meant::Acknowledged);
    s.Answer("its answer", {UlmidoHost, 41001}, {EthernetTerminal, 41000},
             Hex("0C 10 01 12 34 03 13 01 02 00 00 00 00 59"));
    s.Add("text report between ports 41000 and 41001", {EthernetTerminal, 41000},
          {UlmidoHost, 41001}, TextReport(TerminalType::Ethernet, 1234, "Inny"),
          Meant::Unacknowledged, Why::NoAnswer);
    return s.Take();
}

// Maps the decoder's finding for datagram i to the Meant kinds, and the order of the checks
// decides it. A report is acknowledged or unacknowledged. Otherwise a datagram that answers
// something is a right or wrong acknowledgement, depending on whether any bytes mismatch. Then
// come a wrong-port answer, a datagram quoted by ICMP, and finally Plain.
Meant Found(const std::vector<capture::Finding> &findings, std::size_t i)
{
    const capture::Finding &f = findings[i];
    if (f.report)
        return capture::Acknowledged(findings, static_cast<int>(i)) ? Meant::Acknowledged
                                                                    : Meant::Unacknowledged;
    if (f.answers >= 0)
        return f.mismatches.empty() ? Meant::RightAcknowledgement : Meant::WrongAcknowledgement;
    if (f.wrongPortOf >= 0)
        return Meant::WrongPortAnswer;
    if (f.quotes >= 0)
        return Meant::Quoted;
    return Meant::Plain;
}

// Only an unacknowledged report has a reason. If an answer to it was found and it is still
// unacknowledged, the answer was not delivered; if not, the reason is a wrong-port answer when
// there is one, and otherwise NoAnswer.
Why FoundWhy(const std::vector<capture::Finding> &findings, std::size_t i)
{
    const capture::Finding &f = findings[i];
    if (!f.report || capture::Acknowledged(findings, static_cast<int>(i)))
        return Why::Nothing;
    if (f.answer >= 0)
        return Why::NotDelivered;
    return f.wrongPortIn >= 0 ? Why::WrongPort : Why::NoAnswer;
}

// The packet of a fixture datagram: the datagram itself, or the ICMP error quoting it.
Bytes Packet(const capture::CapturedDatagram &d)
{
    // A datagram that no ICMP error quotes is written as a plain IPv4/UDP packet.
    if (!d.quotedBy)
        return UdpPacket(d);
    // The whole datagram is needed for the quoted UDP checksum; the fixture holds what is quoted
    // and pads the rest, which no quote shows.
    Bytes whole = d.payload;
    // For example, length 14 with 8 quoted bytes gives 14 bytes here, the last 6 of them zero.
    // These bytes are only summed into the checksum.
    whole.resize(d.length, 0);
    // The packet holds the outer IPv4 header, the ICMP header and the quoted IPv4/UDP headers, and
    // then only the quoted part of the payload.
    Bytes packet(IPv4HeaderSize + IcmpHeaderSize + IPv4UdpHeaderSize + d.payload.size());
    BuildIcmpUnreachable(d.quotedBy->reporter, d.quotedBy->code,
                         {d.source, d.sourcePort, d.destination, d.destinationPort}, whole.data(),
                         whole.size(), d.payload.size(), packet.data());
    return packet;
}

// These phrases appear in the WriteFixtures error messages. The empty string covers a value
// outside the enumerators.
const char *MeantText(Meant meant)
{
    switch (meant) {
    case Meant::Plain:
        return "no report, no answer";
    case Meant::Acknowledged:
        return "an acknowledged report";
    case Meant::Unacknowledged:
        return "a report without acknowledgement";
    case Meant::RightAcknowledgement:
        return "a right acknowledgement";
    case Meant::WrongAcknowledgement:
        return "a wrong acknowledgement";
    case Meant::WrongPortAnswer:
        return "an answer to the wrong port";
    case Meant::Quoted:
        return "a datagram quoted in an ICMP error";
    }
    return "";
}

// The texts name Why values in error messages only. They are not what `ulmido-terminal decode`
// prints.
const char *WhyText(Why why)
{
    switch (why) {
    case Why::Nothing:
        return "acknowledged or no report";
    case Why::NoAnswer:
        return "no answer";
    case Why::WrongPort:
        return "an answer to the wrong port";
    case Why::NotDelivered:
        return "an answer not delivered";
    }
    return "";
}

// What `ulmido-terminal decode` prints for the capture says, for each report meant to go
// unacknowledged, why, and flags each retransmission: as many lines of each reason as the
// fixture means.
bool DecodeSaysWhy(const FixtureCapture &capture,
                   const std::vector<capture::CapturedDatagram> &read, std::string &error)
{
    // The capture decoder's own printed report is searched, not the output of the external
    // program.
    const std::string printed = capture::FormatCapture(read, 1);
    // Counts each occurrence of text anywhere in the output. The search resumes one character
    // later, so it counts every position where text starts.
    const auto lines = [&printed](const std::string &text) {
        std::size_t count = 0;
        for (std::size_t at = printed.find(text); at != std::string::npos;
             at = printed.find(text, at + 1))
            ++count;
        return count;
    };
    const auto meant = [&capture](const std::function<bool(const FixtureDatagram &)> &what) {
        return static_cast<std::size_t>(
            std::count_if(capture.datagrams.begin(), capture.datagrams.end(), what));
    };
    // Each phrase must appear exactly as often as the fixture has datagrams with that reason or
    // mark. The first phrase ends in a newline, so only a line ending there counts.
    const std::pair<std::string, std::size_t> reasons[] = {
        {"=> NOT ACKNOWLEDGED: no answer in the capture\n",
         meant([](const FixtureDatagram &d) { return d.why == Why::NoAnswer; })},
        {"=> NOT ACKNOWLEDGED: answer sent to port ",
         meant([](const FixtureDatagram &d) { return d.why == Why::WrongPort; })},
        {" was not delivered: ICMP ",
         meant([](const FixtureDatagram &d) { return d.why == Why::NotDelivered; })},
        {"=> retransmission of the report at ",
         meant([](const FixtureDatagram &d) { return d.retransmission; })},
    };
    for (const auto &[text, count] : reasons) {
        if (lines(text) != count) {
            // The whole printed output is included in the message, so a mismatch can be read
            // straight from the error.
            error = capture.name + ": ulmido-terminal decode prints \"" + text + "\" "
                    + std::to_string(lines(text)) + " times, the fixture means "
                    + std::to_string(count) + ":\n" + printed;
            return false;
        }
    }
    return true;
}

// The verdict `ulmido-terminal decode` must print for a report the fixture means as it does: the
// start of its "=> " line.
std::string MeantVerdict(const FixtureDatagram &d, bool wronglyAnswered)
{
    // Each value gives only the start of a verdict line. DecodeProgramAgrees compares by prefix,
    // so the port or time printed after it may vary.
    switch (d.why) {
    case Why::NoAnswer:
        return "=> NOT ACKNOWLEDGED: no answer in the capture";
    case Why::WrongPort:
        return "=> NOT ACKNOWLEDGED: answer sent to port ";
    case Why::NotDelivered:
        return "=> NOT ACKNOWLEDGED: the answer at ";
    case Why::Nothing:
        break;
    }
    // A report meant as acknowledged expects the "WRONG" prefix when the decoder found its answer
    // with mismatches.
    return wronglyAnswered ? "=> WRONG acknowledgement (bytes differ) after "
                           : "=> acknowledged after ";
}

// The shipped `ulmido-terminal decode` over the capture file: every report's verdict line, in
// order, is the one the fixture means, and the exit status is 0 only when every report was
// acknowledged right.
bool DecodeProgramAgrees(const FixtureCapture &capture, const std::string &path,
                         const std::set<std::uint16_t> &ports,
                         const std::vector<capture::CapturedDatagram> &read,
                         const std::vector<capture::Finding> &findings, std::string &error)
{
    // The ports are passed as one comma-joined list, in the ascending order of the std::set.
    QStringList portList;
    for (const std::uint16_t port : ports)
        portList.append(QString::number(port));
    QProcess decode;
    // ULMIDO_TERMINAL is a macro holding the path of the program to run.
    decode.start(QStringLiteral(ULMIDO_TERMINAL),
                 {QStringLiteral("decode"), QStringLiteral("--ports"), portList.join(','),
                  QString::fromStdString(path)});
    // The wait is capped at 60000 ms. A program that times out, crashes or fails to start fails
    // the check with Qt's error string.
    if (!decode.waitForFinished(60000) || decode.exitStatus() != QProcess::NormalExit) {
        error = capture.name
                + ": ulmido-terminal decode did not finish: " + decode.errorString().toStdString();
        return false;
    }
    const std::string printed = decode.readAllStandardOutput().toStdString();
    std::vector<std::string> verdicts;
    for (std::size_t at = 0; at < printed.size();) {
        // When no newline follows, find returns npos and min caps the end at the text's size. Then
        // at = end + 1 passes the size and ends the loop.
        const std::size_t end = std::min(printed.find('\n', at), printed.size());
        const std::string line = printed.substr(at, end - at);
        // A verdict is taken from where the prefix starts in the line, so any text before the
        // prefix on that line is dropped.
        for (const char *start :
             {"=> acknowledged after ", "=> WRONG acknowledgement", "=> NOT ACKNOWLEDGED: "}) {
            const std::size_t found = line.find(start);
            if (found != std::string::npos)
                verdicts.push_back(line.substr(found));
        }
        at = end + 1;
    }
    std::vector<std::string> meant;
    bool allRight = true;
    // Only reports get verdicts. Frame numbers count from 1 over every packet written, one per
    // fixture datagram, so frame - 1 picks the fixture datagram.
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (!findings[i].report)
            continue;
        const int answer = findings[i].answer;
        const bool wrongly
            = answer >= 0 && !findings[static_cast<std::size_t>(answer)].mismatches.empty();
        meant.push_back(MeantVerdict(capture.datagrams.at(read[i].frame - 1), wrongly));
        // allRight stays true only while every report is meant as acknowledged right. One wrong,
        // missing, wrong-port or undelivered answer makes the expected exit status 1.
        allRight = allRight && meant.back() == "=> acknowledged after ";
    }
    // The number of verdicts must match, and each printed verdict must start with the meant prefix
    // at the same position.
    bool agrees = verdicts.size() == meant.size();
    for (std::size_t i = 0; agrees && i < meant.size(); ++i)
        agrees = verdicts[i].rfind(meant[i], 0) == 0;
    const int status = allRight ? 0 : 1;
    if (!agrees || decode.exitCode() != status) {
        // The message lists the meant and printed verdicts one after the other, so the first
        // difference in order can be seen.
        error = capture.name + ": ulmido-terminal decode gives " + std::to_string(verdicts.size())
                + " verdicts with status " + std::to_string(decode.exitCode()) + ", the fixture "
                + "means " + std::to_string(meant.size()) + " with status " + std::to_string(status)
                + ":\n";
        for (const std::string &verdict : meant)
            error += "  meant:   " + verdict + "\n";
        for (const std::string &verdict : verdicts)
            error += "  printed: " + verdict + "\n";
        return false;
    }
    return true;
}

} // namespace

// Each call builds every capture afresh. Their order is the order in which WriteFixtures writes
// them and appends their names.
std::vector<FixtureCapture> FixtureCaptures()
{
    return {EveryKind(),    OtherDirection(),    GprsChannel(), OtherDatagrams(),
            ControlBytes(), Pairing(),           WrongPort(),   Nat(),
            Icmp(),         ForeignOnPort1024(), Fields(),      OtherPort()};
}

// names gains one name for each capture whose pcap and JSON were both written. It stops at the
// first failure, and the files already written stay in dir.
bool WriteFixtures(const std::string &dir, std::vector<std::string> &names, std::string &error)
{
    for (const FixtureCapture &capture : FixtureCaptures()) {
        const std::string path = dir + "/" + capture.name + ".pcap";
        std::vector<writeout::Frame> frames;
        for (const FixtureDatagram &d : capture.datagrams)
            frames.push_back({d.datagram.nanoseconds / 1000, Packet(d.datagram)});
        // DLT_RAW means each packet starts at its IPv4 header, with no link-layer header. This
        // matches what UdpPacket and Packet build.
        if (!writeout::Write(path, DLT_RAW, frames, error))
            return false;

        // Read back as any capture is, so that the file itself is what the rows describe. The
        // heuristic dissector's datagrams on ports of their own are read too.
        std::set<std::uint16_t> ports = TerminalPorts;
        for (const FixtureDatagram &d : capture.datagrams) {
            // Only the OtherPort capture sends from 41000. Its heuristically found datagrams are
            // then read back along with the terminal ports.
            if (d.datagram.sourcePort == 41000)
                ports.insert({41000, 41001});
        }
        std::vector<capture::CapturedDatagram> read;
        int total = 0;
        // total receives the count the reader reports for the whole file. ExpectTable uses it
        // together with the datagrams that were read.
        if (!capture::ReadCapture(path, ports, read, error, &total))
            return false;
        // A datagram counts as written on the ports when either of its ports is in the set.
        // Exactly those datagrams must come back from the reader.
        const auto onPorts = [&ports](const FixtureDatagram &d) {
            return ports.count(d.datagram.sourcePort) != 0
                   || ports.count(d.datagram.destinationPort) != 0;
        };
        const auto written = static_cast<std::size_t>(
            std::count_if(capture.datagrams.begin(), capture.datagrams.end(), onPorts));
        if (read.size() != written) {
            error = capture.name + ": the capture decoder reads " + std::to_string(read.size())
                    + " of the " + std::to_string(written) + " datagrams on the terminal ports";
            return false;
        }
        // The expected rows are derived from the datagrams as read back, one row per datagram and
        // in the same order. The loop below names and checks them by index.
        ExpectedTable table = ExpectTable(read, total);
        table.statistics = ExpectedStatistics(read);

        const std::vector<capture::Finding> findings = capture::MatchCapture(read);
        if (!DecodeSaysWhy(capture, read, error))
            return false;
        for (std::size_t i = 0; i < read.size(); ++i) {
            // The fixture datagram behind row i is found by frame number, because datagrams on
            // other ports are absent from read.
            const FixtureDatagram &d = capture.datagrams.at(read[i].frame - 1);
            ExpectedRow &row = table.rows[i];
            row.name = QString::fromStdString(d.name);
            const std::string where
                = capture.name + ", frame " + std::to_string(read[i].frame) + " (" + d.name + "): ";
            const capture::Finding &f = findings[i];
            // Both the kind and the reason must agree. Otherwise the rows would describe a file
            // that does not hold what the scene meant.
            if (Found(findings, i) != d.meant || FoundWhy(findings, i) != d.why) {
                error = where + "meant as " + MeantText(d.meant) + " (" + WhyText(d.why)
                        + "), but the capture decoder finds " + MeantText(Found(findings, i)) + " ("
                        + WhyText(FoundWhy(findings, i)) + ")";
                return false;
            }
            // The decoder's retransmission link and ICMP link must match the fixture's marks
            // exactly, in both directions.
            if ((f.retransmissionOf >= 0) != d.retransmission || (f.icmpIn >= 0) != d.undelivered) {
                error = where + "the capture decoder differs on retransmission or ICMP error";
                return false;
            }
            // For a foreign datagram, the row expects Wireshark's Info text for that protocol, and
            // no pairing lines or warnings.
            if (d.foreignInfo) {
                row.info = *d.foreignInfo;
                row.pairing = QStringList();
                row.warnings = QStringList();
            }
        }

        // The shipped program is run over the same file and ports only after the capture decoder
        // has agreed with every tag.
        if (!DecodeProgramAgrees(capture, path, ports, read, findings, error))
            return false;

        QFile file(QString::fromStdString(dir + "/" + capture.name + ".json"));
        // QFile::write returns -1 on failure. Either a failed open or a failed write reports the
        // file's error string.
        if (!file.open(QIODevice::WriteOnly) || file.write(ToJson(table)) < 0) {
            error = file.errorString().toStdString();
            return false;
        }
        names.push_back(capture.name);
    }
    return true;
}
