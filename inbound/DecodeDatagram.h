// Decoding of a received datagram into the effects the main window carries out in order.
//
// Bytes in, an ordered list of plain steps out: the hex line, the reply, the decoded line, the
// terminal fields and the notice. The decoder keeps no state from one datagram to the next and
// reads only the received bytes; a position beyond them reads as zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DecodeStep
{
    enum Kind {
        AddHexLine, // text: one line for the dump pane
        SendReply, // bytes: sent back to the sender through the receiving channel
        AddLine, // text: one line for the decoded pane
        SetTerminalNumber, // text: the terminal-number field
        SetTerminalAddress, // text: the terminal-address field (the sender's address)
        ShowNotice, // text: a modal notice; the following steps wait for it
    };

    Kind kind;
    std::string text; // Windows-1250
    std::vector<std::uint8_t> bytes;
};

// bytes: the received datagram, 0 to 64 bytes; fromIP: the sender's dotted address;
// selectedType: the item selected in the terminal-type group (0 GPRS, 1 Ethernet).
std::vector<DecodeStep> DecodeDatagram(const std::uint8_t *bytes, int count,
                                       const std::string &fromIP, int selectedType);
// The same into steps, whose room (the list's, and each step's text and bytes) is used again: a
// caller that decodes datagram after datagram into one list allocates next to nothing.
void DecodeDatagram(const std::uint8_t *bytes, int count, const std::string &fromIP,
                    int selectedType, std::vector<DecodeStep> &steps);

// The kinds of datagram, tested in this order; the first that matches is taken.
enum class DatagramKind {
    TextReport, // byte 0 is 7 or 8 and a marker stands right after the text and number
    EventReport, // byte 1 is 0x01, a marker at byte 13
    TerminalReport, // byte 1 is 0x04, a marker at byte 13
    CommandAcknowledgement, // byte 1 is 0x20, a marker at byte 13
    Command, // byte 1 is 0x02 or 0x03, a marker at byte 13
    Other, // none of the above: "Komunikat: "
};

// The kind that DecodeDatagram finds for the same bytes (0 to 64 of them).
DatagramKind KindOf(const std::uint8_t *bytes, int count);

// The object number that the decoded line shows, for every kind but Other.
std::optional<std::int32_t> ObjectNumberOf(const std::uint8_t *bytes, int count);
