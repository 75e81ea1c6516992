// The fixture captures: every kind of datagram that Ulmido decodes, on both of its ports, in both
// directions; reports with a right, a wrong and no answer, answers to the wrong port,
// retransmissions, terminals behind one address, ICMP errors about answers; and datagrams on the
// ports that are not Ulmido's.
#pragma once

#include "ExpectedRows.h"

#include <optional>
#include <string>
#include <vector>

// What a datagram of a fixture is meant to be in the pairing of reports and answers.
enum class Meant {
    Plain,
    Acknowledged,
    Unacknowledged,
    RightAcknowledgement,
    WrongAcknowledgement,
    WrongPortAnswer,
    Quoted, // the datagram quoted by an ICMP error
};

// Why a report is meant to stay unacknowledged.
enum class Why { Nothing, NoAnswer, WrongPort, NotDelivered };

struct FixtureDatagram
{
    std::string name;
    Meant meant = Meant::Plain;
    Why why = Why::Nothing;
    bool retransmission = false;
    bool undelivered = false; // an ICMP error quotes it
    capture::CapturedDatagram datagram;
    // The Info column of a datagram on the ports that Wireshark's own dissector takes (DNS).
    std::optional<QString> foreignInfo;
};

struct FixtureCapture
{
    std::string name; // also the file name, without ".pcap"
    std::vector<FixtureDatagram> datagrams;
};

std::vector<FixtureCapture> FixtureCaptures();

// Writes dir/NAME.pcap and its expected rows and statistics dir/NAME.json for every fixture
// capture, after checking that the capture decoder pairs each datagram as it is meant and that
// the shipped `ulmido-terminal decode` gives each report the verdict meant, with the exit status
// that goes with them; false with the reason.
bool WriteFixtures(const std::string &dir, std::vector<std::string> &names, std::string &error);
