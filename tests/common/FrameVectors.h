// The datagrams that the tests of several parts send, expect or decode, written as the dump pane
// shows them, and Hex(), which turns such a text into bytes. A frame that the decoder, the window,
// the simulator and the Wireshark fixtures all meet is written here once; a table keeps its own
// rows' values where they are what that row checks.
#pragma once

#include "Conventions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// "0C 01 05" -> the bytes 0x0C 0x01 0x05: two upper-case hexadecimal digits a byte, as the dump
// line writes them, blanks between. Any other text is a slip in the test and throws
// std::invalid_argument. Bytes is any sequence of byte-sized values with push_back: a
// std::vector<std::uint8_t>, or a QByteArray in the window tests.
template<typename Bytes = std::vector<std::uint8_t>> Bytes Hex(std::string_view text)
{
    const auto fail = [text](std::size_t at) {
        return std::invalid_argument("not two hexadecimal digits at " + std::to_string(at)
                                     + " of \"" + std::string(text) + "\"");
    };
    const auto digit = [&text, &fail](std::size_t at) {
        const int value = at < text.size() ? HexDigitValue(text[at]) : -1;
        // Upper case only, as the dump line writes it.
        if (value < 0 || text[at] != HexDigits[value])
            throw fail(at);
        return value;
    };
    Bytes bytes;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const int value = digit(at) << 4 | digit(at + 1);
        if (at + 2 < text.size() && text[at + 2] != ' ')
            throw fail(at);
        bytes.push_back(static_cast<typename Bytes::value_type>(value));
        at += 2;
    }
    return bytes;
}

namespace frames {

// An event report (kind 01, counter 05) of object 1234: subsystem 03, event 130, sector 102. From
// an Ethernet terminal (marker 'Y', 59) or a GPRS one ('X', 58); Ulmido acknowledges each with
// its kind times 16. The same bytes without a marker, or one byte short, are no report at all.
inline constexpr char EthernetEvent[] = "0C 01 05 12 34 03 13 01 02 00 00 00 00 59";
inline constexpr char EthernetEventAck[] = "0C 10 05 12 34 03 13 01 02 00 00 00 00 59";
inline constexpr char GprsEvent[] = "0C 01 05 12 34 03 13 01 02 00 00 00 00 58";
inline constexpr char GprsEventAck[] = "0C 10 05 12 34 03 13 01 02 00 00 00 00 58";
inline constexpr char EventWithoutMarker[] = "0C 01 05 12 34 03 13 01 02 00 00 00 00 00";
inline constexpr char EventOneByteShort[] = "0C 01 05 12 34 03 13 01 02 00 00 00 00";
inline constexpr char EventLine[] = "Obiekt: 1234   Podsystem: 03   Zdarzenie: 130   Sektor: 102";

// A terminal report (kind 04, counter 07) of object 42 with the measurements 123, 456, 789 and
// ABC: code 00 gives them as L0-L3, code 01 as L4-L7.
inline constexpr char EthernetMeasurementsL0[] = "0C 04 07 00 42 00 12 34 56 78 9A BC 00 59";
inline constexpr char EthernetMeasurementsL0Ack[] = "0C 40 07 00 42 00 12 34 56 78 9A BC 00 59";
inline constexpr char GprsMeasurementsL0[] = "0C 04 07 00 42 00 12 34 56 78 9A BC 00 58";
inline constexpr char GprsMeasurementsL0Ack[] = "0C 40 07 00 42 00 12 34 56 78 9A BC 00 58";
inline constexpr char EthernetMeasurementsL4[] = "0C 04 07 00 42 01 12 34 56 78 9A BC 00 59";
inline constexpr char MeasurementsL0Line[]
    = "Pomiary z obiektu: 42  L0: 123  L1: 456  L2: 789  L3: ABC";
inline constexpr char MeasurementsL4Line[]
    = "Pomiary z obiektu: 42  L4: 123  L5: 456  L6: 789  L7: ABC";

// A GPRS terminal's acknowledgement of Ulmido's command A0 or A1 (kind 02 times 16): the same
// measurements, as L0-L3 or L4-L7.
inline constexpr char GprsA0Ack[] = "0C 20 07 00 42 A0 12 34 56 78 9A BC 00 58";
inline constexpr char GprsA1Ack[] = "0C 20 07 00 42 A1 12 34 56 78 9A BC 00 58";

// Text reports of object 42 (00 42): "ABCD" (kind 07) and "ABCDE" (kind 08), acknowledged by
// returning them unchanged. A zero byte ends the text; one byte short, it is no report.
inline constexpr char EthernetText[] = "07 41 42 43 44 00 00 42 59";
inline constexpr char GprsText[] = "07 41 42 43 44 00 00 42 58";
inline constexpr char TextLine[] = "ABCD 42";
inline constexpr char EthernetTextOfFive[] = "08 41 42 43 44 45 00 00 42 59";
inline constexpr char TextOfFiveLine[] = "ABCDE 42";
inline constexpr char EthernetTextWithZero[] = "07 41 00 43 44 00 00 42 59";
inline constexpr char TextOneByteShort[] = "07 41 42 43 44 00 00 42";

// A terminal's commands to object 42, number 15, counter 09: kind 3 with the parameters 01-07
// from a GPRS terminal, kind 2 without from an Ethernet one, and the answer each calls for.
inline constexpr char GprsCommandKind3[] = "0C 03 09 00 42 15 01 02 03 04 05 06 07 58";
inline constexpr char GprsCommandKind3Ack[] = "0C 30 09 00 42 15 01 02 03 04 05 06 07 58";
inline constexpr char CommandKind3Line[]
    = "Rozkaz - Typ: 3  Obiekt: 42  Nr: 15  Param: 01020304050607";
inline constexpr char EthernetCommandKind2[] = "0C 02 09 00 42 15 00 00 00 00 00 00 00 59";
inline constexpr char EthernetCommandKind2Ack[] = "0C 20 09 00 42 15 00 00 00 00 00 00 00 59";
inline constexpr char CommandKind2Line[] = "Rozkaz - Typ: 2  Obiekt: 42  Nr: 15";

// Ulmido's command frames ("Wyślij rozkaz"): the clock command A1 to object 1234 with counter 05
// for a GPRS terminal at 2006-03-07 09:05:02, and command 41 to object 7 with counter 255 for an
// Ethernet one, which carries no date.
inline constexpr char GprsClockCommand[] = "0C 02 05 12 34 A1 20 06 03 07 09 05 02 58";
inline constexpr char EthernetCommand41[] = "0C 02 FF 00 07 41 00 00 00 00 00 00 00 59";

// Datagrams that are no report: "Hello!", and "AB", a zero byte and "CDE".
inline constexpr char Hello[] = "48 65 6C 6C 6F 21";
inline constexpr char TextEndingAtZero[] = "41 42 00 43 44 45";

// The data line "AT",0D,0A and the datagram it composes to.
inline constexpr char AtLine[] = "\"AT\",0D,0A";
inline constexpr char AtDatagram[] = "41 54 0D 0A";

// The Ethernet header that a capture on an Ethernet interface puts before each IPv4 packet.
inline constexpr char EthernetLinkHeader[] = "02 00 00 00 00 01 02 00 00 00 00 02 08 00";

} // namespace frames
