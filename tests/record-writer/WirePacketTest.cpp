// The IPv4/UDP packet that a recording holds for each datagram, and the ICMP error that quotes
// one: whole packets written out by hand (their checksums worked out apart from the code under
// test), the checksums of any size verified the way a receiver verifies them, and the ICMP error
// as tshark reads it.
#include "WirePacket.h"
#include "CaptureReadBack.h"
#include "CaptureWriteOut.h"
#include "HexBytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Address(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8
           | std::uint32_t(d);
}

Bytes Build(const UdpAddressing &addressing, const Bytes &payload)
{
    Bytes packet(IPv4UdpHeaderSize + payload.size(), 0xEE);
    const std::size_t size
        = BuildIPv4Udp(addressing, payload.data(), payload.size(), packet.data());
    packet.resize(size);
    return packet;
}

// The same packet from a template that built another packet before, so that nothing of that one
// stays behind.
Bytes BuildFromTemplate(const UdpAddressing &addressing, const Bytes &payload)
{
    IPv4UdpTemplate headers({addressing.destinationAddress, addressing.destinationPort,
                             addressing.sourceAddress, addressing.sourcePort});
    Bytes other(IPv4UdpHeaderSize + 5);
    const std::uint8_t otherPayload[5] = {0xFF, 0xFE, 0x00, 0x01, 0x80};
    headers.Build(otherPayload, sizeof otherPayload, other.data());
    headers.Prepare(addressing);
    EXPECT_TRUE(headers.For(addressing));
    Bytes packet(IPv4UdpHeaderSize + payload.size(), 0xEE);
    const std::size_t size = headers.Build(payload.data(), payload.size(), packet.data());
    packet.resize(size);
    return packet;
}

// The checks a receiving system makes, worked out apart from the code under test.
void ExpectValidChecksums(const Bytes &packet)
{
    EXPECT_EQ(readback::ParsePacket(packet).fault, "");
}

struct WholePacket
{
    const char *name;
    UdpAddressing addressing;
    Bytes payload;
    Bytes packet;
};

const WholePacket WholePackets[] = {
    {"EventReportBetweenTerminalAndProgram",
     {Address(192, 0, 2, 2), 8024, Address(192, 0, 2, 1), 8024},
     Hex(frames::EthernetEvent),
     Hex("45 00 00 2A 00 00 00 00 40 11 F6 BF C0 00 02 02 C0 00 02 01 "
         "1F 58 1F 58 00 16 E2 9D 0C 01 05 12 34 03 13 01 02 00 00 00 00 59")},
    {"EmptyDatagram",
     {Address(127, 0, 0, 1), 40000, Address(127, 0, 0, 1), 1024},
     {},
     Hex("45 00 00 1C 00 00 00 00 40 11 7C CF 7F 00 00 01 7F 00 00 01 9C 40 04 00 00 08 61 9B")},
    {"OddLengthAndPortsAtTheEnds",
     {Address(10, 255, 255, 254), 65535, Address(172, 16, 0, 1), 1},
     Hex("41 42 43"),
     Hex("45 00 00 1F 00 00 00 00 40 11 C3 BF 0A FF FF FE AC 10 00 01 "
         "FF FF 00 01 00 0B C4 85 41 42 43")},
    {"ChecksumOfZeroIsWrittenAsAllOnes",
     {Address(192, 0, 2, 2), 8024, Address(192, 0, 2, 1), 8024},
     Hex("3D 26"),
     Hex("45 00 00 1E 00 00 00 00 40 11 F6 CB C0 00 02 02 C0 00 02 01 1F 58 1F 58 00 0A FF FF 3D "
         "26")},
};

void PrintTo(const WholePacket &row, std::ostream *out)
{
    *out << row.name;
}

class WirePacketWhole : public testing::TestWithParam<WholePacket>
{ };

TEST_P(WirePacketWhole, IsWrittenByteForByte)
{
    const WholePacket &row = GetParam();
    const Bytes packet = Build(row.addressing, row.payload);
    EXPECT_EQ(HexText(packet), HexText(row.packet));
    ExpectValidChecksums(packet);
    EXPECT_EQ(HexText(BuildFromTemplate(row.addressing, row.payload)), HexText(row.packet))
        << "from a template";
}

INSTANTIATE_TEST_SUITE_P(WirePacket, WirePacketWhole, testing::ValuesIn(WholePackets),
                         [](const auto &row) { return std::string(row.param.name); });

struct SizeRow
{
    const char *name;
    std::size_t payload;
};

const SizeRow Sizes[] = {
    {"OneByte", 1},
    {"LargestShownInThePanes", 64},
    {"AboveTheChannelBuffer", 3000},
    {"LargestIPv4Carries", LargestUdpPayload},
};

void PrintTo(const SizeRow &row, std::ostream *out)
{
    *out << row.name;
}

class WirePacketSizes : public testing::TestWithParam<SizeRow>
{ };

TEST_P(WirePacketSizes, LengthsAndChecksumsHold)
{
    Bytes payload(GetParam().payload);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(0xFF - i * 13);
    const UdpAddressing addressing {Address(198, 51, 100, 7), 1024, Address(203, 0, 113, 9), 55555};
    const Bytes packet = Build(addressing, payload);
    ASSERT_EQ(packet.size(), IPv4UdpHeaderSize + payload.size());
    EXPECT_EQ(std::size_t(packet[2] << 8 | packet[3]), packet.size()) << "IPv4 total length";
    EXPECT_EQ(std::size_t(packet[24] << 8 | packet[25]), 8 + payload.size()) << "UDP length";
    EXPECT_EQ(Bytes(packet.begin() + IPv4UdpHeaderSize, packet.end()), payload);
    ExpectValidChecksums(packet);
    EXPECT_EQ(BuildFromTemplate(addressing, payload), packet) << "from a template";
}

INSTANTIATE_TEST_SUITE_P(WirePacket, WirePacketSizes, testing::ValuesIn(Sizes),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(WirePacket, PayloadTooLargeForIPv4WritesNothing)
{
    const Bytes payload(LargestUdpPayload + 1, 0x41);
    Bytes packet(IPv4UdpHeaderSize + payload.size(), 0xEE);
    EXPECT_EQ(BuildIPv4Udp({}, payload.data(), payload.size(), packet.data()), 0u);
    EXPECT_EQ(packet, Bytes(packet.size(), 0xEE));
    EXPECT_EQ(IPv4UdpTemplate().Build(payload.data(), payload.size(), packet.data()), 0u);
    EXPECT_EQ(packet, Bytes(packet.size(), 0xEE)) << "from a template";
}

// Every payload of one to 64 bytes of a conversation, each with bytes that shift its checksum
// through the whole range: the template's checksums are those the packet's own words give.
TEST(WirePacket, TemplateBuildsWhatBuildIPv4UdpBuildsForEverySmallPayload)
{
    const UdpAddressing addressing {Address(192, 0, 2, 2), 8024, Address(192, 0, 2, 1), 8024};
    const IPv4UdpTemplate headers(addressing);
    for (std::size_t size = 0; size <= 64; ++size) {
        for (unsigned seed = 0; seed < 256; ++seed) {
            Bytes payload(size);
            for (std::size_t i = 0; i < size; ++i)
                payload[i] = static_cast<std::uint8_t>(seed * 7 + i * 31);
            Bytes packet(IPv4UdpHeaderSize + size);
            ASSERT_EQ(headers.Build(payload.data(), size, packet.data()), packet.size());
            ASSERT_EQ(HexText(packet), HexText(Build(addressing, payload)))
                << size << " bytes, seed " << seed;
        }
    }
}

struct ChecksumRow
{
    const char *name;
    Bytes bytes;
    std::uint16_t checksum;
};

const ChecksumRow Checksums[] = {
    // The example worked out by hand in the Internet's description of the checksum.
    {"EightBytes", Hex("00 01 F2 03 F4 F5 F6 F7"), 0x220D},
    {"OddLastBytePaddedWithZero", Hex("00 01 F2 03 F4 F5 F6 F7 01"), 0x210D},
    {"CarriesFoldedBackTwice", Hex("FF FF FF FF 00 01"), 0xFFFE},
    {"Nothing", {}, 0xFFFF},
    {"HeaderHoldingItsChecksum", Hex("45 00 00 2A 00 00 00 00 40 11 F6 BF C0 00 02 02 C0 00 02 01"),
     0x0000},
};

void PrintTo(const ChecksumRow &row, std::ostream *out)
{
    *out << row.name;
}

class WirePacketChecksum : public testing::TestWithParam<ChecksumRow>
{ };

TEST_P(WirePacketChecksum, IsTheComplementOfTheWordSum)
{
    const ChecksumRow &row = GetParam();
    EXPECT_EQ(InternetChecksum(row.bytes.data(), row.bytes.size()), row.checksum);
}

INSTANTIATE_TEST_SUITE_P(WirePacket, WirePacketChecksum, testing::ValuesIn(Checksums),
                         [](const auto &row) { return std::string(row.param.name); });

// The header of a packet that is not UDP: an ICMP error of 56 bytes from 192.0.2.1 to 192.0.2.2.
TEST(WirePacket, HeaderOfAnotherProtocolIsWrittenByteForByte)
{
    Bytes header(IPv4HeaderSize + 4, 0xEE);
    BuildIPv4Header(Address(192, 0, 2, 1), Address(192, 0, 2, 2), 1, 56, header.data());
    EXPECT_EQ(HexText(header),
              "45 00 00 38 00 00 00 00 40 01 F6 C1 C0 00 02 01 C0 00 02 02 EE EE EE EE");
}

struct IcmpRow
{
    const char *name;
    std::uint32_t reporter;
    std::uint8_t code;
    UdpAddressing answer;
    Bytes payload;
    std::size_t quoted;
    Bytes packet;
};

const IcmpRow IcmpErrors[] = {
    // The terminal's host: nothing listens at the port the answer went to.
    {"PortUnreachableQuotingTheWholeAnswer",
     Address(192, 0, 2, 2),
     3,
     {Address(192, 0, 2, 1), 8024, Address(192, 0, 2, 2), 8024},
     Hex("0C 10 05 12 34 03 13 01 02 00 00 00 00 59"),
     14,
     Hex("45 00 00 46 00 00 00 00 40 01 F6 B3 C0 00 02 02 C0 00 02 01 03 03 81 28 00 00 00 00 "
         "45 00 00 2A 00 00 00 00 40 11 F6 BF C0 00 02 01 C0 00 02 02 1F 58 1F 58 00 16 E2 8E "
         "0C 10 05 12 34 03 13 01 02 00 00 00 00 59")},
    // A router on the way; the system returned two of the answer's three bytes. The quoted
    // lengths and UDP checksum stay those of all three.
    {"HostUnreachableFromARouterQuotingPart",
     Address(198, 51, 100, 254),
     1,
     {Address(192, 0, 2, 1), 1024, Address(203, 0, 113, 9), 1024},
     Hex("41 42 43"),
     2,
     Hex("45 00 00 3A 00 00 00 00 40 01 8D 90 C6 33 64 FE C0 00 02 01 03 01 3E 27 00 00 00 00 "
         "45 00 00 1F 00 00 00 00 40 11 7C C3 C0 00 02 01 CB 00 71 09 04 00 04 00 00 0B 75 8A "
         "41 42")},
    {"EmptyAnswer",
     Address(192, 0, 2, 2),
     3,
     {Address(192, 0, 2, 1), 8024, Address(192, 0, 2, 2), 9000},
     {},
     0,
     Hex("45 00 00 38 00 00 00 00 40 01 F6 C1 C0 00 02 02 C0 00 02 01 03 03 81 1A 00 00 00 00 "
         "45 00 00 1C 00 00 00 00 40 11 F6 CD C0 00 02 01 C0 00 02 02 1F 58 23 28 00 08 39 5A")},
};

void PrintTo(const IcmpRow &row, std::ostream *out)
{
    *out << row.name;
}

Bytes BuildIcmp(const IcmpRow &row)
{
    Bytes packet(IPv4HeaderSize + IcmpHeaderSize + IPv4UdpHeaderSize + row.quoted, 0xEE);
    packet.resize(BuildIcmpUnreachable(row.reporter, row.code, row.answer, row.payload.data(),
                                       row.payload.size(), row.quoted, packet.data()));
    return packet;
}

class WirePacketIcmp : public testing::TestWithParam<IcmpRow>
{ };

TEST_P(WirePacketIcmp, IsWrittenByteForByte)
{
    const IcmpRow &row = GetParam();
    const Bytes packet = BuildIcmp(row);
    EXPECT_EQ(HexText(packet), HexText(row.packet));
    // Both checksums sum to all ones, as a receiver checks them.
    EXPECT_EQ(readback::OnesComplementSum(Bytes(packet.begin(), packet.begin() + 20)), 0xFFFF);
    EXPECT_EQ(readback::OnesComplementSum(Bytes(packet.begin() + 20, packet.end())), 0xFFFF);
}

TEST_P(WirePacketIcmp, QuotesTheAnswerAsRecorded)
{
    const IcmpRow &row = GetParam();
    const Bytes packet = BuildIcmp(row);
    const Bytes recorded = Build(row.answer, row.payload);
    constexpr std::size_t Quote = IPv4HeaderSize + IcmpHeaderSize;
    ASSERT_EQ(packet.size(), Quote + IPv4UdpHeaderSize + row.quoted);
    EXPECT_EQ(Bytes(packet.begin() + Quote, packet.end()),
              Bytes(recorded.begin(), recorded.begin() + IPv4UdpHeaderSize + row.quoted));
    EXPECT_EQ(readback::Be32(packet, 12), row.reporter);
    EXPECT_EQ(readback::Be32(packet, 16), row.answer.sourceAddress);
}

INSTANTIATE_TEST_SUITE_P(WirePacket, WirePacketIcmp, testing::ValuesIn(IcmpErrors),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(WirePacket, IcmpErrorThatCannotBeWrittenWritesNothing)
{
    const Bytes payload(LargestUdpPayload + 1, 0x41);
    Bytes packet(LargestIPv4Packet + 1, 0xEE);
    const UdpAddressing answer {Address(192, 0, 2, 1), 8024, Address(192, 0, 2, 2), 8024};
    // An answer no IPv4 packet holds; more quoted than the answer has; more than an ICMP error
    // can quote.
    EXPECT_EQ(BuildIcmpUnreachable(1, 3, answer, payload.data(), payload.size(), 4, packet.data()),
              0u);
    EXPECT_EQ(BuildIcmpUnreachable(1, 3, answer, payload.data(), 4, 5, packet.data()), 0u);
    EXPECT_EQ(BuildIcmpUnreachable(1, 3, answer, payload.data(), LargestUdpPayload,
                                   LargestIcmpQuote + 1, packet.data()),
              0u);
    EXPECT_EQ(packet, Bytes(packet.size(), 0xEE));
    // The largest quote fills one IPv4 packet exactly.
    EXPECT_EQ(BuildIcmpUnreachable(1, 3, answer, payload.data(), LargestUdpPayload,
                                   LargestIcmpQuote, packet.data()),
              LargestIPv4Packet);
}

// tshark's view of the ICMP errors, written to a capture as a recording holds them: ICMP of the
// type and code, the quoted datagram's addresses, ports and bytes, every checksum good (or, for
// a quote that lacks part of the datagram, the UDP checksum left unverified), and no expert
// complaint.
TEST(WirePacket, TsharkReadsTheIcmpErrorAndItsQuotedDatagram)
{
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
    char folder[] = "/tmp/ulmido-icmp-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string capture = dir + "/icmp.pcap";
    std::vector<writeout::Frame> frames;
    for (const IcmpRow &row : IcmpErrors)
        frames.push_back({1700000000LL * 1000000 + std::int64_t(frames.size()), BuildIcmp(row)});
    std::string error;
    ASSERT_TRUE(writeout::Write(capture, DLT_RAW, frames, error)) << error;

    // A home of its own: no personal preference or plugin takes part.
    const std::string tshark = "HOME=" + dir + " tshark -n -r " + capture
                               + " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE ";
    const auto run = [](const std::string &command) {
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen((command + " 2>&1").c_str(), "r"),
                                                    pclose);
        std::string out;
        char buffer[4096];
        for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
            out.append(buffer, n);
        // tshark says so whenever it runs as root.
        const std::string root = "Running as user \"root\" and group \"root\". This could be "
                                 "dangerous.\n";
        if (out.compare(0, root.size(), root) == 0)
            out.erase(0, root.size());
        return out;
    };
    EXPECT_EQ(run(tshark
                  + "-T fields -e icmp.type -e icmp.code -e icmp.checksum.status "
                    "-e ip.checksum.status -e ip.src -e ip.dst -e udp.srcport -e udp.dstport "
                    "-e udp.length -e udp.checksum.status -e udp.payload"),
              "3\t3\t1\t1,1\t192.0.2.2,192.0.2.1\t192.0.2.1,192.0.2.2\t8024\t8024\t22\t1\t"
              "0c10051234031301020000000059\n"
              "3\t1\t1\t1,1\t198.51.100.254,192.0.2.1\t192.0.2.1,203.0.113.9\t1024\t1024\t11\t2\t"
              "4142\n"
              "3\t3\t1\t1,1\t192.0.2.2,192.0.2.1\t192.0.2.1,192.0.2.2\t8024\t9000\t8\t1\t\n");
    const std::string expert = run(tshark + "-q -z expert,note");
    EXPECT_EQ(expert.find("hecksum"), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Malformed"), std::string::npos) << expert;
    std::remove(capture.c_str());
    rmdir(folder);
}

} // namespace
