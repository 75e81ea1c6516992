// The IPv4/UDP packet that a recording holds for each datagram: whole packets written out by
// hand (their checksums worked out apart from the code under test), and the checksums of any
// size verified the way a receiver verifies them.
#include "WirePacket.h"
#include "Conventions.h"
#include "FrameVectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string HexText(const Bytes &bytes)
{
    return HexLine(bytes.data(), bytes.size());
}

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

// The ones'-complement sum of big-endian 16-bit words, as a receiver adds them up: 0xFFFF over a
// header (or pseudo-header and datagram) whose checksum is right.
std::uint16_t OnesComplementSum(const Bytes &bytes)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += std::uint64_t(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

void ExpectValidChecksums(const Bytes &packet)
{
    ASSERT_GE(packet.size(), IPv4UdpHeaderSize);
    EXPECT_EQ(OnesComplementSum(Bytes(packet.begin(), packet.begin() + 20)), 0xFFFF)
        << "IPv4 header checksum";
    const std::size_t udpLength = packet[24] << 8 | packet[25];
    Bytes pseudo(packet.begin() + 12, packet.begin() + 20);
    pseudo.insert(pseudo.end(), {0, 17, packet[24], packet[25]});
    pseudo.insert(pseudo.end(), packet.begin() + 20, packet.begin() + 20 + udpLength);
    EXPECT_NE(packet[26] << 8 | packet[27], 0) << "a UDP checksum of 0 means none";
    EXPECT_EQ(OnesComplementSum(pseudo), 0xFFFF) << "UDP checksum";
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
}

INSTANTIATE_TEST_SUITE_P(WirePacket, WirePacketSizes, testing::ValuesIn(Sizes),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(WirePacket, PayloadTooLargeForIPv4WritesNothing)
{
    const Bytes payload(LargestUdpPayload + 1, 0x41);
    Bytes packet(IPv4UdpHeaderSize + payload.size(), 0xEE);
    EXPECT_EQ(BuildIPv4Udp({}, payload.data(), payload.size(), packet.data()), 0u);
    EXPECT_EQ(packet, Bytes(packet.size(), 0xEE));
}

} // namespace
