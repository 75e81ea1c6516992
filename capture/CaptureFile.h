// A capture brought back from site, read: the UDP datagrams on the terminal ports in file order,
// and the ICMP errors that quote one, from a pcap or pcapng file of any of the usual link types.
#pragma once

#include "Acknowledgement.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace capture {

// The ICMP error that quoted a datagram: who sent it, and what it said.
struct IcmpError
{
    std::uint32_t reporter = 0; // IPv4, host byte order
    std::uint8_t type = 0, code = 0;
};

struct CapturedDatagram
{
    std::int64_t nanoseconds = 0; // since 1970
    std::uint32_t source = 0, destination = 0; // IPv4, host byte order
    std::uint16_t sourcePort = 0, destinationPort = 0;
    Bytes payload;
    // The record's number in its file, counted from 1 over every record as Wireshark numbers
    // frames; 0 for a datagram not read from a file.
    int frame = 0;
    // Set: not a datagram that travelled but the one an ICMP error quotes (its addresses and
    // ports, and its payload as far as the error holds it). length is the datagram's whole
    // length, from its UDP header.
    std::optional<IcmpError> quotedBy;
    std::size_t length = 0;
};

// The link types read, as libpcap's DLT_ values: Ethernet (with 802.1Q tags), Linux cooked (v1
// and v2), raw IP (as Ulmido records), IPv4, BSD loopback. A frame is read when it is one whole
// unfragmented IPv4/UDP datagram, or an ICMP error (destination unreachable, source quench,
// redirect, time exceeded, parameter problem) that quotes the IPv4 and UDP headers of one;
// anything else is skipped: false.
bool ParseFrame(int linkType, const std::uint8_t *frame, std::size_t length,
                CapturedDatagram &datagram);

// Every UDP datagram of the capture file (pcap or pcapng) with a source or destination port in
// ports, and every ICMP error quoting one, in file order; false with the reason in error (without
// the file's name) when the file cannot be read. records, when given, gets the number of records in
// the file, of every kind.
bool ReadCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                 std::vector<CapturedDatagram> &datagrams, std::string &error,
                 int *records = nullptr);

} // namespace capture
