// What the program does with one datagram that it received, the window and ulmido-cli alike.
//
// A datagram of 65 bytes or more, or a receive that failed, leaves no trace. Any other is decoded
// for the selected terminal type, and the decoder's answer, when it gives one, goes to the
// sender's address at the receiving channel's answer port; a datagram that came from the program
// itself is shown and decoded but never answered, since the answer would come back to it (a text
// report, returned unchanged, for ever). Carrying out the steps and sending the answer are the
// caller's.
#pragma once

#include "DecodeDatagram.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Who sent a datagram.
struct DatagramSender
{
    std::string address; // dotted
    int port = 0;
    // One of the program's own channels, on this host (OwnSender).
    bool self = false;
};

// Where a channel sends its answers: to the sender's address always, at the channel's port
// setting ("Port terminala", of which a send takes the low 16 bits) or at the sender's own port
// (a terminal behind NAT answers only there).
struct AnswerPort
{
    bool sendersOwn = false;
    std::int32_t port = 0;
};

struct DatagramAnswer
{
    std::vector<std::uint8_t> bytes;
    std::string host; // the sender's address
    std::uint16_t port = 0;
};

struct DatagramHandling
{
    // False: the datagram leaves no trace (no line, no answer, no field, no notice).
    bool shown = false;
    // The decoder's steps, in the order they are carried out, but for its SendReply, which is
    // answer. The answer goes first: the terminal waits for it, and no one sees the order of the
    // steps within one datagram.
    std::vector<DecodeStep> steps;
    // The answer due (the decoder's SendReply), and where it goes; none for a datagram from the
    // program itself.
    std::optional<DatagramAnswer> answer;
};

// count: the datagram's size, negative after a failed receive; bytes: its first bytes, at least
// min(count, 64) of them. selectedType: 0 GPRS, 1 Ethernet, for the notice rule.
DatagramHandling HandleDatagram(const std::uint8_t *bytes, int count, const DatagramSender &sender,
                                int selectedType, const AnswerPort &answerPort);
// The same into handling, whose room is used again, for a caller that handles datagram after
// datagram: its steps then keep the decoder's SendReply, in its place and without bytes (they
// are the answer's, or none), so that no step's room is lost.
void HandleDatagram(const std::uint8_t *bytes, int count, const DatagramSender &sender,
                    int selectedType, const AnswerPort &answerPort, DatagramHandling &handling);
