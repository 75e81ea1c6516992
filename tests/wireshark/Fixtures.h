// The fixture captures: every kind of datagram that Ulmido decodes, on both of its ports, in both
// directions, and reports with a right, a wrong and no acknowledgement.
#pragma once

#include "ExpectedRows.h"

#include <string>
#include <vector>

// What a datagram of a fixture is meant to be in the pairing of reports and acknowledgements.
enum class Meant {
    Plain,
    Acknowledged,
    Unacknowledged,
    RightAcknowledgement,
    WrongAcknowledgement
};

struct FixtureDatagram
{
    std::string name;
    Meant meant = Meant::Plain;
    sim::CapturedDatagram datagram;
    // Not the datagram itself but the ICMP "port unreachable" that quotes it, sent back by its
    // destination; the Info column is then ICMP's own.
    bool bounced = false;
};

struct FixtureCapture
{
    std::string name; // also the file name, without ".pcap"
    std::vector<FixtureDatagram> datagrams;
};

std::vector<FixtureCapture> FixtureCaptures();

// Writes dir/NAME.pcap and its expected rows dir/NAME.json for every fixture capture, after
// checking that the capture decoder pairs each datagram as it is meant; false with the reason.
bool WriteFixtures(const std::string &dir, std::vector<std::string> &names, std::string &error);
