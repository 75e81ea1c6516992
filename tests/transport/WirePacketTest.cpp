// The IPv4/UDP packet that a recording holds for each datagram: whole packets written out by
// hand (their checksums worked out apart from the code under test), and the checksums of any
// size verified the way a receiver verifies them.
#include "WirePacket.h"
#include "CaptureReadBack.h"
#include "HexBytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs four address parts into a host-order 32-bit value, first part highest: Address(192, 0, 2,
// 1) gives 0xC0000201.
constexpr std::uint32_t Address(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8
           | std::uint32_t(d);
}

Bytes Build(const UdpAddressing &addressing, const Bytes &payload)
{
    // Filled with 0xEE so any byte the builder fails to write stands out in the comparison. The
    // size covers both headers plus the payload; the empty-datagram row shows the headers alone
    // take 28 bytes (0x1C).
    Bytes packet(IPv4UdpHeaderSize + payload.size(), 0xEE);
    const std::size_t size
        = BuildIPv4Udp(addressing, payload.data(), payload.size(), packet.data());
    // Cuts the packet to the size the builder reports. If the builder returns zero, the packet
    // ends up empty.
    packet.resize(size);
    return packet;
}

// The checks a receiving system makes, worked out apart from the code under test.
void ExpectValidChecksums(const Bytes &packet)
{
    // The readback parser reports a fault string, and here it must be empty. This lets the packets
    // be checked by code apart from BuildIPv4Udp.
    EXPECT_EQ(readback::ParsePacket(packet).fault, "");
}

struct WholePacket
{
    const char *name;
    UdpAddressing addressing;
    Bytes payload;
    Bytes packet;
};

// In the last row the UDP checksum works out to zero. It is sent as FFFF because a zero in that
// field means no checksum was computed.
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
    // Comparing hex text lets a failure print the two byte strings side by side.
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
    // Stops the test here on a size mismatch, since the lines below index bytes 24 and 25 and the
    // payload range.
    ASSERT_EQ(packet.size(), IPv4UdpHeaderSize + payload.size());
    // Bytes 2–3 hold the big-endian IPv4 total length. Bytes 24–25 hold the UDP length: its 8-byte
    // header plus the payload.
    EXPECT_EQ(std::size_t(packet[2] << 8 | packet[3]), packet.size()) << "IPv4 total length";
    EXPECT_EQ(std::size_t(packet[24] << 8 | packet[25]), 8 + payload.size()) << "UDP length";
    EXPECT_EQ(Bytes(packet.begin() + IPv4UdpHeaderSize, packet.end()), payload);
    ExpectValidChecksums(packet);
}

INSTANTIATE_TEST_SUITE_P(WirePacket, WirePacketSizes, testing::ValuesIn(Sizes),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(WirePacket, PayloadTooLargeForIPv4WritesNothing)
{
    // One byte more than the largest payload: the builder must return 0 and leave every byte of
    // the buffer as 0xEE.
    const Bytes payload(LargestUdpPayload + 1, 0x41);
    Bytes packet(IPv4UdpHeaderSize + payload.size(), 0xEE);
    EXPECT_EQ(BuildIPv4Udp({}, payload.data(), payload.size(), packet.data()), 0u);
    EXPECT_EQ(packet, Bytes(packet.size(), 0xEE));
}

struct ChecksumRow
{
    const char *name;
    Bytes bytes;
    std::uint16_t checksum;
};

// In CarriesFoldedBackTwice, FFFF + FFFF + 0001 = 0x1FFFF, which folds to 0x10000 and then to
// 0x0001, so the complement is 0xFFFE. An odd trailing 01 counts as the word 0x0100, turning 220D
// into 210D. Adding the words of a header that already holds its own checksum gives FFFF, whose
// complement is 0.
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
    // The four extra 0xEE bytes must come back unchanged, which shows that exactly the 20-byte
    // header is written. Protocol 1 goes in byte 9, and 56 appears as total length 00 38.
    Bytes header(IPv4HeaderSize + 4, 0xEE);
    BuildIPv4Header(Address(192, 0, 2, 1), Address(192, 0, 2, 2), 1, 56, header.data());
    EXPECT_EQ(HexText(header),
              "45 00 00 38 00 00 00 00 40 01 F6 C1 C0 00 02 01 C0 00 02 02 EE EE EE EE");
}

} // namespace
