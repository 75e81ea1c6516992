/*
 * Builds the frames a simulated terminal sends and the answer it gives to a command. The report
 * builders start from Frame, which fills a zeroed FrameSize buffer with start byte, kind, counter,
 * object number, code and the sender's marker. They then pack 12-bit values into bytes 6 onward
 * with PutFromHigh and PutFromLow. Commands come from BuildOrderFrame instead, and text reports
 * have their own length-prefixed layout.
 */
#include "Frames.h"

#include "Acknowledgement.h"
#include "Codec.h"

#include <algorithm>
#include <cstddef>

namespace sim {

namespace {

std::uint8_t At(const Bytes &bytes, std::size_t index)
{
    return index < bytes.size() ? bytes[index] : 0;
}

Bytes Frame(const Sender &from, std::uint8_t kind, int code)
{
    // Unset bytes stay zero.
    Bytes frame(FrameSize, 0);
    frame[0] = FrameStart;
    frame[1] = kind;
    frame[2] = from.counter;
    IntToBcd(&frame[3], from.object, 1000, 1);
    frame[5] = static_cast<std::uint8_t>(code);
    frame[MarkerAt] = MarkerOf(from.type);
    return frame;
}

// Three nibbles of value, the first in the high nibble of at[0].
void PutFromHigh(std::uint8_t *at, int value)
{
    // Value 0xABC gives at[0] = 0xAB and the high nibble C in at[1]; the low nibble of at[1] is
    // kept.
    at[0] = static_cast<std::uint8_t>((value >> 4) & 0xFF);
    at[1] = static_cast<std::uint8_t>((at[1] & 0x0F) | ((value & 0x0F) << 4));
}

// Three nibbles of value, the first in the low nibble of at[0].
void PutFromLow(std::uint8_t *at, int value)
{
    // Value 0xABC gives the low nibble A in at[0] and at[1] = 0xBC; the high nibble of at[0] is
    // kept. The two writers share byte 7 without overwriting each other.
    at[0] = static_cast<std::uint8_t>((at[0] & 0xF0) | ((value >> 8) & 0x0F));
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

Bytes EventReport(const Sender &from, int subsystem, int eventCode, int sector)
{
    Bytes frame = Frame(from, EventKind, subsystem);
    // The event code fills byte 6 and the high half of 7; the sector fills the low half of 7 and
    // byte 8.
    PutFromHigh(&frame[6], eventCode);
    PutFromLow(&frame[7], sector);
    return frame;
}

Bytes TextReport(const Sender &from, const std::string &text)
{
    // n counts the text, one zero byte and two object bytes. The frame adds the length byte and
    // the marker. For "ABCD", n = 7: text in 1-4, zero in 5, object in 6-7, marker in 8.
    if (text.size() != 4 && text.size() != 5)
        return {};
    const std::size_t n = text.size() + 3;
    Bytes frame(n + 2, 0);
    frame[0] = static_cast<std::uint8_t>(n);
    std::copy(text.begin(), text.end(), frame.begin() + 1);
    IntToBcd(&frame[n - 1], from.object, 1000, 1);
    frame[n + 1] = MarkerOf(from.type);
    return frame;
}

Bytes MeasurementReport(const Sender &from, int code, const std::array<int, 4> &values)
{
    Bytes frame = Frame(from, TerminalReportKind, code);
    // The four values fill bytes 6-8 and 9-11, two values to each three bytes.
    PutFromHigh(&frame[6], values[0]);
    PutFromLow(&frame[7], values[1]);
    PutFromHigh(&frame[9], values[2]);
    PutFromLow(&frame[10], values[3]);
    return frame;
}

Bytes TerminalReport(const Sender &from, int code, const Params &data)
{
    Bytes frame = Frame(from, TerminalReportKind, code);
    // Overwrites the zeroed data bytes from byte 6.
    std::copy(data.begin(), data.end(), frame.begin() + 6);
    return frame;
}

Bytes CommandFrame(const Sender &from, int kind, int code, const Params *params,
                   const LocalDateTime &now)
{
    const OrderFrame order = BuildOrderFrame(from.object, code, from.counter, from.type, now);
    Bytes frame(order.begin(), order.end());
    // BuildOrderFrame sets the frame's layout, then the requested kind replaces byte 1.
    frame[1] = static_cast<std::uint8_t>(kind);
    if (params)
        std::copy(params->begin(), params->end(), frame.begin() + 6);
    return frame;
}

Bytes AnswerToCommand(const Bytes &datagram)
{
    const std::uint8_t kind = At(datagram, 1);
    // Text reports, kinds other than the two command kinds, and frames without a marker at
    // MarkerAt get no answer.
    if (capture::IsTextReport(datagram) || (kind != CommandKind && kind != ParamCommandKind)
        || !IsMarker(At(datagram, MarkerAt)))
        return {};
    Bytes answer = datagram;
    answer[1] = capture::AcknowledgementKind(kind);
    return answer;
}

} // namespace sim
