// Reading a recording back the way other tools will: with libpcap, every record to the end, and
// each record's IPv4/UDP packet taken apart with the checks a receiving system makes. Shared by
// the tests of the recorder, of the window's recording and of a recording cut short by a kill.
#pragma once

#include <pcap/pcap.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace readback {

using Bytes = std::vector<std::uint8_t>;

struct Record
{
    std::int64_t microseconds = 0; // since 1970, as Wireshark rounds the file's time
    std::int64_t nanoseconds = 0; // since 1970: all the file holds, for one that has them
    std::uint32_t capturedLength = 0, originalLength = 0;
    Bytes bytes;
};

struct Capture
{
    bool opened = false;
    bool complete = false; // read to its end without an error
    std::string error; // libpcap's reason when not opened or not complete
    int linkType = -1; // libpcap's DLT_ value
    int snapshotLength = 0;
    std::vector<Record> records;
};

inline Capture Read(const std::string &path)
{
    Capture capture;
    char reason[PCAP_ERRBUF_SIZE] = {};
    // In nanoseconds, whichever the file holds: libpcap scales a file of microseconds.
    pcap_t *file
        = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, reason);
    if (file == nullptr) {
        capture.error = reason;
        return capture;
    }
    capture.opened = true;
    capture.linkType = pcap_datalink(file);
    capture.snapshotLength = pcap_snapshot(file);
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(file, &header, &data)) == 1) {
        Record record;
        record.nanoseconds = std::int64_t(header->ts.tv_sec) * 1000000000 + header->ts.tv_usec;
        // As Wireshark takes a frame's time (seconds in a double), rounded to whole microseconds.
        const double seconds = static_cast<double>(header->ts.tv_sec)
                               + static_cast<double>(header->ts.tv_usec) / 1e9;
        record.microseconds = static_cast<std::int64_t>(std::floor(seconds * 1000000 + 0.5));
        record.capturedLength = header->caplen;
        record.originalLength = header->len;
        record.bytes.assign(data, data + header->caplen);
        capture.records.push_back(std::move(record));
    }
    capture.complete = status == PCAP_ERROR_BREAK;
    if (!capture.complete)
        capture.error = pcap_geterr(file);
    pcap_close(file);
    return capture;
}

struct Packet
{
    std::string fault; // empty when every check held; else the first that failed
    std::uint32_t source = 0, destination = 0; // host byte order
    std::uint16_t sourcePort = 0, destinationPort = 0;
    Bytes payload;
};

inline std::uint16_t Be16(const Bytes &bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

inline std::uint32_t Be32(const Bytes &bytes, std::size_t at)
{
    return std::uint32_t(Be16(bytes, at)) << 16 | Be16(bytes, at + 2);
}

// The ones'-complement sum of big-endian 16-bit words; 0xFFFF over data whose checksum is right.
inline std::uint16_t OnesComplementSum(const Bytes &bytes)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += std::uint64_t(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// One raw IPv4 packet as Ulmido records it: a 20-byte header, TTL 64, UDP, not fragmented,
// lengths that fit the record, and both checksums right.
inline Packet ParsePacket(const Bytes &bytes)
{
    Packet packet;
    const auto fail = [&packet](const std::string &fault) {
        packet.fault = fault;
        return packet;
    };
    if (bytes.size() < 28)
        return fail("shorter than the IPv4 and UDP headers");
    if (bytes[0] != 0x45)
        return fail("not IPv4 with a 20-byte header");
    if (Be16(bytes, 2) != bytes.size())
        return fail("IPv4 total length " + std::to_string(Be16(bytes, 2)) + " in a record of "
                    + std::to_string(bytes.size()) + " bytes");
    if ((Be16(bytes, 6) & 0x3FFF) != 0)
        return fail("a fragment");
    if (bytes[8] != 64)
        return fail("TTL " + std::to_string(bytes[8]));
    if (bytes[9] != 17)
        return fail("protocol " + std::to_string(bytes[9]));
    if (OnesComplementSum(Bytes(bytes.begin(), bytes.begin() + 20)) != 0xFFFF)
        return fail("wrong IPv4 header checksum");
    const std::size_t udpLength = Be16(bytes, 24);
    if (udpLength != bytes.size() - 20)
        return fail("UDP length " + std::to_string(udpLength) + " in a packet of "
                    + std::to_string(bytes.size()) + " bytes");
    if (Be16(bytes, 26) == 0)
        return fail("no UDP checksum");
    Bytes pseudo(bytes.begin() + 12, bytes.begin() + 20);
    pseudo.insert(pseudo.end(), {0, 17, bytes[24], bytes[25]});
    pseudo.insert(pseudo.end(), bytes.begin() + 20, bytes.end());
    if (OnesComplementSum(pseudo) != 0xFFFF)
        return fail("wrong UDP checksum");
    packet.source = Be32(bytes, 12);
    packet.destination = Be32(bytes, 16);
    packet.sourcePort = Be16(bytes, 20);
    packet.destinationPort = Be16(bytes, 22);
    packet.payload.assign(bytes.begin() + 28, bytes.end());
    return packet;
}

} // namespace readback
