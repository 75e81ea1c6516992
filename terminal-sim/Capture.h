// Offline decoding of a capture brought back from site: the UDP datagrams on the terminal ports,
// each with its pane lines, and for every report or command whether and how fast its
// acknowledgement followed.
#pragma once

#include "Frames.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct CapturedDatagram
{
    std::int64_t microseconds = 0; // since 1970
    std::uint32_t source = 0, destination = 0; // IPv4, host byte order
    std::uint16_t sourcePort = 0, destinationPort = 0;
    Bytes payload;
    // The record's number in its file, counted from 1 over every record as Wireshark numbers
    // frames; 0 for a datagram not read from a file.
    int frame = 0;
};

// The link types read, as libpcap's DLT_ values: Ethernet (with 802.1Q tags), Linux cooked (v1
// and v2), raw IP (as Ulmido records), IPv4, BSD loopback. Anything else, or a frame that is not
// one whole unfragmented IPv4/UDP datagram, is skipped: false.
bool ParseFrame(int linkType, const std::uint8_t *frame, std::size_t length,
                CapturedDatagram &datagram);

// Every UDP datagram of the capture file (pcap or pcapng) with a source or destination port in
// ports, in file order; false with the reason in error when the file cannot be read. records,
// when given, gets the number of records in the file, of every kind.
bool ReadCapture(const std::string &path, const std::set<std::uint16_t> &ports,
                 std::vector<CapturedDatagram> &datagrams, std::string &error,
                 int *records = nullptr);

struct AckFinding
{
    enum Role { Plain, Report, Reply };
    Role role = Plain;
    int other = -1; // Report: the index of its reply; Reply: of the (first) report it answers
    AckMatch match = AckMatch::Unrelated; // Report: Right or Wrong when a reply was found
    std::int64_t delay = 0; // Report: microseconds to the reply
};

// One finding per datagram. A report or command (a datagram that expects an acknowledgement) is
// matched to the first later datagram going the other way between the same two addresses that
// replies to it (kind x 16 and the same counter, or a text report returned); retransmissions of
// one report all match the same reply.
std::vector<AckFinding> MatchCapture(const std::vector<CapturedDatagram> &datagrams);

// The printout: per datagram its time, source, destination and the two pane lines, then the
// finding; selectedType is used for decoding (0 GPRS, 1 Ethernet).
std::string FormatCapture(const std::vector<CapturedDatagram> &datagrams, int selectedType);

} // namespace sim
