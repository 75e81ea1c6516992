// The offline decoder over capture files written here with libpcap itself.
#include "CaptureFile.h"
#include "CaptureText.h"
#include "CaptureWriteOut.h"
#include "HexBytes.h"
#include "Pairing.h"
#include "WirePacket.h"

#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using capture::Bytes;

constexpr std::uint32_t TerminalAddress = 0xC0000202; // 192.0.2.2
constexpr std::uint32_t ProgramAddress = 0xC0000201; // 192.0.2.1
// Start is in microseconds: 1700000000 seconds times 1000000. The reader reports nanoseconds, so a
// record at Start + 1000000 comes back as (Start + 1000000) * 1000.
constexpr std::int64_t Start = 1700000000LL * 1000000;

const Bytes Event = Hex(frames::EthernetEvent);
const Bytes EventAck = Hex(frames::EthernetEventAck);
// No scene here ever answers this report, so every decode that contains it must call it
// unacknowledged.
const Bytes LonelyEvent = Hex("0C 01 06 12 34 03 13 01 02 00 00 00 00 59");

// One UDP datagram as the tests describe it: its time in microseconds, its IPv4 addresses and
// ports as plain numbers, and its payload. Link turns it into a frame of a chosen link type.
struct Record
{
    std::int64_t microseconds;
    std::uint32_t source, destination;
    std::uint16_t sourcePort, destinationPort;
    Bytes payload;
};

// Writes the low 16 bits big-endian, as network headers need, and drops any higher bits: 8024,
// which is 0x1F58, becomes 0x1F at at and 0x58 at at + 1.
void Put16(Bytes &out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// Writes the high half and then the low half, so 0xC0000202 is stored as C0 00 02 02.
void Put32(Bytes &out, std::size_t at, std::uint32_t value)
{
    Put16(out, at, value >> 16);
    Put16(out, at + 2, value & 0xFFFF);
}

// IPv4 and UDP headers (checksums left 0, as UDP allows) and the payload.
Bytes IPv4Udp(const Record &r)
{
    // The 20-byte IPv4 header and the 8-byte UDP header start zeroed, so every field that is not
    // set below stays 0.
    Bytes packet(28, 0);
    // Version 4 sits in the high nibble and a header length of 5 words, 20 bytes, in the low
    // nibble.
    packet[0] = 0x45;
    // The total length counts both headers, so a 14-byte payload gives 42.
    Put16(packet, 2, static_cast<std::uint32_t>(28 + r.payload.size()));
    // Byte 8 holds a TTL of 64 and byte 9 holds protocol 17, which is UDP.
    packet[8] = 64;
    packet[9] = 17;
    Put32(packet, 12, r.source);
    Put32(packet, 16, r.destination);
    Put16(packet, 20, r.sourcePort);
    Put16(packet, 22, r.destinationPort);
    // The UDP length counts its own 8-byte header, so a 14-byte payload gives 22.
    Put16(packet, 24, static_cast<std::uint32_t>(8 + r.payload.size()));
    packet.insert(packet.end(), r.payload.begin(), r.payload.end());
    return packet;
}

// As Ulmido records it: the packet alone, with real checksums.
Bytes RawIPv4(const Record &r)
{
    // The buffer is sized for the full result and then cut to the length that BuildIPv4Udp
    // returns.
    Bytes packet(IPv4UdpHeaderSize + r.payload.size());
    const UdpAddressing addressing {r.source, r.sourcePort, r.destination, r.destinationPort};
    packet.resize(BuildIPv4Udp(addressing, r.payload.data(), r.payload.size(), packet.data()));
    return packet;
}

Bytes Link(int linkType, const Record &r)
{
    // A DLT_RAW record starts at the IPv4 header and has no link header.
    if (linkType == DLT_RAW)
        return RawIPv4(r);
    // Any link type other than DLT_RAW and DLT_EN10MB gets the 16-byte cooked header. These tests
    // pass only DLT_LINUX_SLL down that branch.
    Bytes frame;
    if (linkType == DLT_EN10MB) {
        frame = Hex(frames::EthernetLinkHeader);
    } else {
        frame = Hex("00 00 00 01 00 06 02 00 00 00 00 02 00 00 08 00"); // Linux cooked v1
    }
    const Bytes ip = IPv4Udp(r);
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

// A capture file for one test. mkstemp creates it empty under a unique name, writeout::Write fills
// it with one frame per record in the given link type, and the destructor deletes it.
class CaptureFile
{
public:
    CaptureFile(int linkType, const std::vector<Record> &records)
    {
        char pattern[] = "/tmp/ulmido-capture-XXXXXX";
        const int fd = mkstemp(pattern);
        // Only the name is kept. The descriptor is closed so that Write can open the path itself.
        close(fd);
        m_path = pattern;
        std::vector<writeout::Frame> frames;
        for (const Record &r : records)
            frames.push_back({r.microseconds, Link(linkType, r)});
        std::string error;
        // A constructor cannot use ASSERT, so a failed write is recorded with ADD_FAILURE. The
        // test carries on and fails later when the file is read.
        if (!writeout::Write(m_path, linkType, frames, error))
            ADD_FAILURE() << m_path << ": " << error;
    }
    ~CaptureFile() { std::remove(m_path.c_str()); }

    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

// An event report, a datagram on a port that is no terminal's, the report's acknowledgement 3 ms
// after it, and a report never acknowledged.
const std::vector<Record> Scene = {
    {Start, TerminalAddress, ProgramAddress, 8024, 8024, Event},
    {Start + 1500, TerminalAddress, ProgramAddress, 5353, 5353, Hex("41 42 43")},
    {Start + 3000, ProgramAddress, TerminalAddress, 8024, 8024, EventAck},
    {Start + 1000000, TerminalAddress, ProgramAddress, 8024, 8024, LonelyEvent},
};

// The parameter is a libpcap link type, so each check runs over Ethernet, Linux cooked and raw
// files.
class CaptureLinks : public testing::TestWithParam<int>
{ };

TEST_P(CaptureLinks, ReadsTheTerminalPortsOnly)
{
    const CaptureFile file(GetParam(), Scene);
    std::vector<capture::CapturedDatagram> datagrams;
    std::string error;
    int records = 0;
    // Only ports 1024 and 8024 are kept, so Scene's datagram on port 5353 is dropped and 3 of the
    // 4 records remain. records receives the count of every record read, the dropped one included.
    ASSERT_TRUE(capture::ReadCapture(file.Path(), {1024, 8024}, datagrams, error, &records))
        << error;
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[0].source, TerminalAddress);
    EXPECT_EQ(datagrams[0].destinationPort, 8024);
    // With the port 5353 datagram gone, index 1 holds the acknowledgement, which is Scene's third
    // record.
    EXPECT_EQ(datagrams[1].payload, EventAck);
    EXPECT_EQ(datagrams[2].nanoseconds, (Start + 1000000) * 1000);
    // Numbered as Wireshark numbers frames: the datagram left out still counts.
    EXPECT_EQ(records, 4);
    // frame is the 1-based position of the record in the file. After the skipped second record the
    // numbers jump from 1 to 3.
    EXPECT_EQ(datagrams[0].frame, 1);
    EXPECT_EQ(datagrams[1].frame, 3);
    EXPECT_EQ(datagrams[2].frame, 4);
}

// Each test is named after its link type. Any value not named in the switch falls to the default,
// which here is only DLT_RAW.
INSTANTIATE_TEST_SUITE_P(Capture, CaptureLinks, testing::Values(DLT_EN10MB, DLT_LINUX_SLL, DLT_RAW),
                         [](const auto &row) {
                             switch (row.param) {
                             case DLT_EN10MB:
                                 return std::string("Ethernet");
                             case DLT_LINUX_SLL:
                                 return std::string("LinuxCooked");
                             default:
                                 return std::string("RawAsUlmidoRecords");
                             }
                         });

// Runs the program named by ULMIDO_TERMINAL with the decode subcommand on path through the shell
// and returns everything it writes to standard output. Standard error is not captured, and the
// exit status from pclose is dropped.
std::string Decode(const std::string &path)
{
    const std::string command = std::string(ULMIDO_TERMINAL) + " decode " + path;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return "popen failed";
    std::string out;
    char buffer[4096];
    // The loop reads until fread returns 0, which happens at end of output or on a read error.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

TEST(Capture, MatchesTheAcknowledgementAndItsDelay)
{
    const CaptureFile file(DLT_EN10MB, Scene);
    std::vector<capture::CapturedDatagram> datagrams;
    std::string error;
    ASSERT_TRUE(capture::ReadCapture(file.Path(), {1024, 8024}, datagrams, error)) << error;
    // MatchCapture returns one finding per datagram at the same index, and it links reports and
    // answers by those indexes.
    const std::vector<capture::Finding> findings = capture::MatchCapture(datagrams);
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_TRUE(findings[0].report);
    // answer and answers are indexes into datagrams, and -1 means there is none. Here the report
    // at 0 is answered by 1, and 1 answers 0.
    EXPECT_EQ(findings[0].answer, 1);
    EXPECT_TRUE(capture::Acknowledged(findings, 0));
    EXPECT_EQ(findings[1].answers, 0);
    EXPECT_TRUE(findings[1].mismatches.empty());
    // responseTime is in nanoseconds: the acknowledgement came 3000 µs after the report, 3000 *
    // 1000 = 3000000, and the printout shows it as 3.000 ms.
    EXPECT_EQ(findings[1].responseTime, 3000000);
    EXPECT_EQ(findings[1].direction, capture::Direction::Answer);
    EXPECT_TRUE(findings[2].report);
    // The event one second later gets no reply, so its answer stays -1.
    EXPECT_EQ(findings[2].answer, -1);

    const std::string out = capture::FormatCapture(datagrams, 1);
    EXPECT_NE(out.find("192.0.2.2:8024 -> 192.0.2.1:8024  14 B"), std::string::npos) << out;
    EXPECT_NE(out.find("0C 01 05 12 34 03 13 01 02 00 00 00 00 59 \n"), std::string::npos);
    EXPECT_NE(out.find(frames::EventLine), std::string::npos);
    EXPECT_NE(out.find("=> acknowledged after 3.000 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("=> NOT ACKNOWLEDGED: no answer in the capture"), std::string::npos) << out;
    // The port 5353 datagram is never read, so its port number must appear nowhere in the
    // printout.
    EXPECT_EQ(out.find("5353"), std::string::npos) << out;
}

TEST(Capture, WrongBytesAndTextReportsAndRetransmissions)
{
    const Bytes text = Hex(frames::EthernetText);
    Bytes wrongAck = EventAck;
    wrongAck[7] = 0x99;
    const std::vector<Record> scene = {
        {Start, TerminalAddress, ProgramAddress, 8024, 8024, text},
        {Start + 1500, ProgramAddress, TerminalAddress, 8024, 8024, text},
        {Start + 2000, TerminalAddress, ProgramAddress, 8024, 8024, Event},
        {Start + 1002000, TerminalAddress, ProgramAddress, 8024, 8024, Event},
        {Start + 1004000, ProgramAddress, TerminalAddress, 8024, 8024, wrongAck},
    };
    // The datagrams are built in memory, so MatchCapture runs here with no capture file and no
    // reader.
    std::vector<capture::CapturedDatagram> datagrams;
    for (const Record &r : scene) {
        capture::CapturedDatagram d;
        d.nanoseconds = r.microseconds * 1000;
        d.source = r.source;
        d.destination = r.destination;
        d.sourcePort = r.sourcePort;
        d.destinationPort = r.destinationPort;
        d.payload = r.payload;
        datagrams.push_back(d);
    }
    const std::vector<capture::Finding> findings = capture::MatchCapture(datagrams);
    // A text report that comes back byte for byte counts as acknowledged, here 1500 µs later,
    // which is 1500000 ns.
    EXPECT_TRUE(capture::Acknowledged(findings, 0));
    EXPECT_EQ(findings[1].answers, 0);
    EXPECT_EQ(findings[1].responseTime, 1500000);
    // The answer goes to the nearest waiting report, the retransmission; the first copy stays
    // unanswered.
    EXPECT_TRUE(findings[2].report);
    EXPECT_EQ(findings[2].answer, -1);
    // The same event, sent again a second later, is marked as a retransmission of finding 2.
    EXPECT_EQ(findings[3].retransmissionOf, 2);
    EXPECT_EQ(findings[3].answer, 4);
    EXPECT_EQ(findings[4].answers, 3);
    // Byte 7 of the acknowledgement was set to 0x99, so the reply is still paired with the report
    // but flagged as wrong at that one position.
    EXPECT_EQ(findings[4].mismatches, std::vector<int>({7}));
    const std::string out = capture::FormatCapture(datagrams, 1);
    EXPECT_NE(out.find("WRONG acknowledgement"), std::string::npos) << out;
    EXPECT_NE(out.find("=> retransmission of the report at"), std::string::npos) << out;
}

// Why a report went unacknowledged, as the shipped program says it: an answer to another port
// (naming both ports), an answer that an ICMP error says was not delivered (naming what it said),
// no answer at all.
TEST(Capture, DecodeSaysWhyAReportWentUnacknowledged)
{
    // Each report gets a reply that copies it with byte 1 set to 0x10. The first report comes from
    // port 9000 while its reply goes to port 8024.
    const Bytes elsewhere = Hex("0C 01 21 12 34 03 13 01 02 00 00 00 00 59");
    Bytes elsewhereAnswer = elsewhere;
    elsewhereAnswer[1] = 0x10;
    const Bytes refused = Hex("0C 01 22 12 34 03 13 01 02 00 00 00 00 59");
    Bytes refusedAnswer = refused;
    refusedAnswer[1] = 0x10;
    const std::vector<Record> scene = {
        {Start, TerminalAddress, ProgramAddress, 9000, 8024, elsewhere},
        {Start + 1000, ProgramAddress, TerminalAddress, 8024, 8024, elsewhereAnswer},
        {Start + 10000, TerminalAddress, ProgramAddress, 8024, 8024, refused},
        {Start + 11000, ProgramAddress, TerminalAddress, 8024, 8024, refusedAnswer},
        {Start + 20000, TerminalAddress, ProgramAddress, 8024, 8024, LonelyEvent},
    };
    std::vector<writeout::Frame> frames;
    for (const Record &r : scene)
        frames.push_back({r.microseconds, RawIPv4(r)});
    // The terminal's host answers the second answer with "port unreachable".
    Bytes error(IPv4HeaderSize + IcmpHeaderSize + IPv4UdpHeaderSize + refusedAnswer.size());
    // The buffer holds an IPv4 header, an ICMP header and the quoted IPv4/UDP packet of the second
    // reply. Code 3 is port unreachable in ICMP, which is what the decoder is expected to name.
    BuildIcmpUnreachable(TerminalAddress, 3, {ProgramAddress, 8024, TerminalAddress, 8024},
                         refusedAnswer.data(), refusedAnswer.size(), refusedAnswer.size(),
                         error.data());
    // The error goes in after the fourth frame so the frames stay in time order: 12000 µs falls
    // between the bounced reply at 11000 and LonelyEvent at 20000.
    frames.insert(frames.begin() + 4, {Start + 12000, error});
    char pattern[] = "/tmp/ulmido-capture-XXXXXX";
    close(mkstemp(pattern));
    std::string writeError;
    // The frames are written as DLT_RAW, the form that RawIPv4 builds.
    ASSERT_TRUE(writeout::Write(pattern, DLT_RAW, frames, writeError)) << writeError;

    const std::string out = Decode(pattern);
    // Decode has already read all of the output, so the file can be removed before the checks.
    std::remove(pattern);
    EXPECT_NE(out.find("=> NOT ACKNOWLEDGED: answer sent to port 8024, report came from port 9000 "
                       "(answer at "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("=> answer sent to port 8024, report came from port 9000 (report at "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" was not delivered: ICMP port unreachable from 192.0.2.2 at "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ICMP port unreachable quoting 192.0.2.1:8024 -> 192.0.2.2:8024, 14 B"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("=> NOT ACKNOWLEDGED: no answer in the capture"), std::string::npos) << out;
    // No report in this scene counts as acknowledged. Both the misdirected reply and the bounced
    // reply leave their reports unanswered.
    EXPECT_EQ(out.find("acknowledged after"), std::string::npos) << out;
    // The bounced answer is an answer, not an acknowledgement.
    EXPECT_NE(out.find(", not delivered: ICMP port unreachable from 192.0.2.2 at "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("=> acknowledgement of the datagram"), std::string::npos) << out;
}

TEST(Capture, UnreadableFileGivesTheReason)
{
    std::vector<capture::CapturedDatagram> datagrams;
    std::string error;
    EXPECT_FALSE(capture::ReadCapture("/nonexistent/capture.pcap", {8024}, datagrams, error));
    // Only the presence of a reason is checked, not its wording.
    EXPECT_FALSE(error.empty());
}

// The shipped program over the same capture.
TEST(Capture, DecodeSubcommand)
{
    const CaptureFile file(DLT_EN10MB, Scene);
    const std::string out = Decode(file.Path());
    EXPECT_NE(out.find("=> acknowledged after 3.000 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("=> NOT ACKNOWLEDGED"), std::string::npos) << out;
    // The printed text line shows the bytes 0x0C and 0x10 as the Unicode control pictures U+240C
    // and U+2410.
    EXPECT_NE(out.find("Komunikat: \u240C\u2410"), std::string::npos) << out;
    EXPECT_EQ(out.find("5353"), std::string::npos) << out;
}

// What the shipped decode says besides its printout: its exit status and standard error.
struct Outcome
{
    // -1 also stands for a decode that did not exit normally.
    int status = -1;
    std::string errors;
};

Outcome DecodeOutcome(const std::string &path)
{
    char pattern[] = "/tmp/ulmido-decode-errors-XXXXXX";
    close(mkstemp(pattern));
    const std::string command
        = std::string(ULMIDO_TERMINAL) + " decode " + path + " >/dev/null 2>" + pattern;
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // std::system returns a wait status, and WEXITSTATUS extracts the exit code only when
    // WIFEXITED says the program exited normally.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::unique_ptr<FILE, int (*)(FILE *)> errors(std::fopen(pattern, "r"), std::fclose);
    char buffer[4096];
    // If fopen fails, the errors check stops the loop before it reads a null stream, and the error
    // text stays empty.
    for (std::size_t n; errors && (n = fread(buffer, 1, sizeof buffer, errors.get())) > 0;)
        outcome.errors.append(buffer, n);
    std::remove(pattern);
    return outcome;
}

// The exit status follows the manual page: 0 every report acknowledged right, 1 some report not
// (or wrongly), or nothing on the ports, said in one line; 2 a capture that cannot be read, named
// once.
struct DecodeStatusCase
{
    const char *name;
    std::vector<Record> records; // none: no file at all
    int status;
    std::string errors; // with PATH for the capture's path
};

void PrintTo(const DecodeStatusCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeStatus : public testing::TestWithParam<DecodeStatusCase>
{ };

TEST_P(DecodeStatus, IsTheManualPages)
{
    const DecodeStatusCase &c = GetParam();
    std::unique_ptr<CaptureFile> file;
    std::string path = "/nonexistent/missing.pcap";
    // With no records, path keeps pointing at a file that does not exist, which gives the
    // unreadable case.
    if (!c.records.empty()) {
        file = std::make_unique<CaptureFile>(DLT_RAW, c.records);
        path = file->Path();
    }
    std::string errors = c.errors;
    // Every PATH placeholder is replaced with the real path before the comparison.
    for (std::size_t at; (at = errors.find("PATH")) != std::string::npos;)
        errors.replace(at, 4, path);
    const Outcome outcome = DecodeOutcome(path);
    EXPECT_EQ(outcome.status, c.status);
    // All of standard error must match, so an extra line, such as the path named a second time,
    // fails the case.
    EXPECT_EQ(outcome.errors, errors);
}

// Scene's first three records are a report, the port 5353 datagram and the acknowledgement, which
// gives 0. The full Scene adds the unanswered event, which gives 1. A differing reply gives 1. Two
// port 5353 datagrams leave nothing on the ports, which gives 1 and a line counting 2 packets. A
// missing file gives 2.
INSTANTIATE_TEST_SUITE_P(
    Capture, DecodeStatus,
    testing::Values(
        DecodeStatusCase {"EveryReportAcknowledged", {Scene[0], Scene[1], Scene[2]}, 0, ""},
        DecodeStatusCase {"AReportNotAcknowledged", Scene, 1, ""},
        DecodeStatusCase {"AReportAcknowledgedWrongly",
                          {Scene[0],
                           {Start + 3000, ProgramAddress, TerminalAddress, 8024, 8024,
                            Hex("0C 10 05 12 34 03 13 01 02 00 00 00 00 58")}},
                          1,
                          ""},
        DecodeStatusCase {"NothingOnItsPorts",
                          {Scene[1], Scene[1]},
                          1,
                          "ulmido-terminal: PATH: no datagram on UDP ports 1024,8024 among the 2 "
                          "packets read\n"},
        DecodeStatusCase {"MissingCaptureNamedOnce",
                          {},
                          2,
                          "ulmido-terminal: PATH: No such file or directory\n"}),
    [](const auto &row) { return std::string(row.param.name); });

// A recording of Ulmido's own reads as the same exchange taken by tcpdump on an Ethernet
// interface, or on "any".
TEST(Capture, DecodeReadsUlmidosRecordingsAsTcpdumps)
{
    // Scene recorded as raw IPv4 must decode to the same text as the Ethernet and cooked captures,
    // whose checksums are 0. So neither the link header, the checksums nor the temporary file's
    // name can show in decode's standard output.
    const CaptureFile recording(DLT_RAW, Scene);
    const std::string fromRecording = Decode(recording.Path());
    ASSERT_NE(fromRecording.find("=> acknowledged after 3.000 ms"), std::string::npos)
        << fromRecording;
    for (const int linkType : {DLT_EN10MB, DLT_LINUX_SLL}) {
        const CaptureFile taken(linkType, Scene);
        EXPECT_EQ(fromRecording, Decode(taken.Path())) << "link type " << linkType;
    }
}

} // namespace
