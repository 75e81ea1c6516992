// Decoding of a received datagram into the effects the main window carries out in order.
//
// Bytes in, an ordered list of plain steps out: the hex line, the reply, the decoded line, the
// terminal fields and the notice. The decoder keeps no state from one datagram to the next and
// reads only the received bytes; a position beyond them reads as zero.
#pragma once

#include <cstdint>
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
