/*
 * Builds a datagram's two pane lines by running the decoder and keeping the text of its dump step
 * and its decoded-line step. DecodedText turns the result into terminal text.
 */
#include "PaneLines.h"

#include "Conventions.h"
#include "DecodeDatagram.h"
#include "Protocol.h"
#include "Win1250.h"

namespace capture {

PaneLines DecodeForPanes(const std::vector<std::uint8_t> &datagram, const std::string &fromIP,
                         int selectedType)
{
    PaneLines lines;
    // An oversize datagram is never decoded: only its hex is kept, and shown is false.
    if (datagram.size() > MaxDatagramSize) {
        lines.hex = HexLine(datagram.data(), datagram.size());
        lines.shown = false;
        return lines;
    }
    const std::vector<DecodeStep> steps
        = DecodeDatagram(datagram.data(), static_cast<int>(datagram.size()), fromIP, selectedType);
    // When the decoder gives several steps of one kind, the later text overwrites the earlier.
    for (const DecodeStep &step : steps) {
        if (step.kind == DecodeStep::AddHexLine)
            lines.hex = step.text;
        else if (step.kind == DecodeStep::AddLine)
            lines.decoded = step.text;
    }
    return lines;
}

std::string DecodedText(const PaneLines &lines)
{
    if (lines.shown)
        return Win1250ToTerminalUtf8(lines.decoded);
    // The note names MaxDatagramSize + 1, the smallest size that is ignored.
    return "(" + std::to_string(MaxDatagramSize + 1)
           + " bytes or more: the program leaves it without a trace)";
}

} // namespace capture
