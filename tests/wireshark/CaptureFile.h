// Capture files as a recording holds them: one IPv4/UDP datagram a record, link type
// LINKTYPE_RAW (the IPv4 header first, no link-layer header), written and read with libpcap.
#pragma once

#include "Capture.h"

#include <cstdint>
#include <string>
#include <vector>

// The datagram as LINKTYPE_RAW carries it: a 20-byte IPv4 header (no options, not fragmented,
// TTL 64, header checksum), the 8-byte UDP header (with its checksum over the pseudo-header) and
// the payload. identification goes into the IPv4 header's identification field.
std::vector<std::uint8_t> RawIPv4Udp(const sim::CapturedDatagram &datagram,
                                     std::uint16_t identification);

// An ICMP "port unreachable" from the datagram's destination back to its source, quoting the
// datagram's IPv4 and UDP headers and payload, as a host sends it for a closed port.
std::vector<std::uint8_t> RawIcmpPortUnreachable(const sim::CapturedDatagram &datagram,
                                                 std::uint16_t identification);

struct RawPacket
{
    std::int64_t microseconds = 0; // since 1970
    std::vector<std::uint8_t> bytes; // from the IPv4 header on
};

// Writes the packets, in order, with their times; false with libpcap's reason in error.
bool WriteRawCapture(const std::string &path, const std::vector<RawPacket> &packets,
                     std::string &error);

// One frame of a capture file that holds a UDP datagram.
struct NumberedDatagram
{
    int frame = 0; // counted from 1 over every record of the file, as Wireshark numbers them
    sim::CapturedDatagram datagram;
};

// Every IPv4/UDP datagram of the file (pcap or pcapng, any link type that the capture decoder
// reads) with a source or destination port among ports; total is the number of records in the
// file. False with the reason in error when the file cannot be read.
bool ReadNumberedDatagrams(const std::string &path, const std::vector<std::uint16_t> &ports,
                           std::vector<NumberedDatagram> &datagrams, int &total,
                           std::string &error);
