/*
 * Renders a read capture as text. MatchCapture pairs the datagrams first, giving one finding per
 * datagram, and the loop then prints each datagram in turn. An ICMP error gets its quote and the
 * datagram it concerns. Any other datagram gets a header line, its hex and decoded pane lines, and
 * then what pairing said about it.
 */
#include "CaptureText.h"

#include "Endpoint.h"
#include "Pairing.h"
#include "PaneLines.h"
#include "Win1250.h"
#include "WireText.h"

#include <cstdio>
#include <cstdlib>

namespace capture {

std::string IcmpErrorText(const IcmpError &error)
{
    return ::IcmpErrorText(error.type, error.code);
}

std::string Milliseconds(std::int64_t nanoseconds)
{
    // The sign is printed apart and the digits come from the magnitude, so -2500 ns reads
    // "-0.002500 ms" rather than putting a minus inside the fraction.
    const char *sign = nanoseconds < 0 ? "-" : "";
    const long long magnitude = std::llabs(nanoseconds);
    char text[48];
    if (magnitude % 1000 == 0)
        std::snprintf(text, sizeof text, "%s%lld.%03lld ms", sign, magnitude / 1000000,
                      magnitude / 1000 % 1000);
    else
        std::snprintf(text, sizeof text, "%s%lld.%06lld ms", sign, magnitude / 1000000,
                      magnitude % 1000000);
    return text;
}

std::string FormatCapture(const std::vector<CapturedDatagram> &datagrams, int selectedType)
{
    // Findings are indexed like datagrams; their index fields name other datagrams of the same
    // vector, negative for none.
    const std::vector<Finding> findings = MatchCapture(datagrams);
    const auto timeOf
        = [&](int i) { return WireTimeText(datagrams[static_cast<std::size_t>(i)].nanoseconds); };
    // "ICMP port unreachable from 192.0.2.2 at TIME"
    const auto icmpOf = [&](int e) {
        const CapturedDatagram &error = datagrams[static_cast<std::size_t>(e)];
        return "ICMP " + IcmpErrorText(*error.quotedBy) + " from "
               + net::DottedAddress(error.quotedBy->reporter) + " at " + timeOf(e);
    };
    // "answer sent to port 8024, report came from port 9000"
    const auto wrongPort = [&](int answer, int report) {
        return "answer sent to port "
               + std::to_string(datagrams[static_cast<std::size_t>(answer)].destinationPort)
               + ", report came from port "
               + std::to_string(datagrams[static_cast<std::size_t>(report)].sourcePort);
    };
    std::string out;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const CapturedDatagram &d = datagrams[k];
        const Finding &f = findings[k];
        const std::string time = WireTimeText(d.nanoseconds);
        // Follow-up lines start two columns past the width of the time, so they line up under the
        // route.
        const std::string indent(time.size() + 2, ' ');
        const std::string route = net::EndpointText({d.source, d.sourcePort}) + " -> "
                                  + net::EndpointText({d.destination, d.destinationPort});
        if (d.quotedBy) {
            // An ICMP record runs from the reporter to the quoted datagram's source, the sender
            // the error goes back to; the byte count is the quoted datagram's whole UDP payload
            // length, not what the error holds.
            out += time + "  " + net::DottedAddress(d.quotedBy->reporter) + " -> "
                   + net::DottedAddress(d.source) + "  ICMP " + IcmpErrorText(*d.quotedBy)
                   + " quoting " + route + ", " + std::to_string(d.length) + " B\n";
            out += indent + "=> "
                   + (f.quotes >= 0 ? "about the datagram at " + timeOf(f.quotes)
                                    : std::string("about no datagram in the capture"))
                   + "\n";
            continue;
        }
        // The payload is decoded with its source address and selectedType, giving the hex line and
        // the decoded line printed below it.
        const PaneLines lines
            = DecodeForPanes(d.payload, net::DottedAddress(d.source), selectedType);
        out += time + "  " + route + "  " + std::to_string(d.payload.size()) + " B  "
               + DirectionWord(f.direction) + "\n";
        out += indent + Win1250ToTerminalUtf8(lines.hex) + "\n";
        out += indent + DecodedText(lines) + "\n";
        if (f.report) {
            // A report gets one of four verdicts: acknowledged with its delay, an answer that an
            // ICMP error stopped, an answer sent to a port other than the one the report came
            // from, or no answer at all.
            if (Acknowledged(findings, static_cast<int>(k))) {
                const Finding &answer = findings[static_cast<std::size_t>(f.answer)];
                out += indent
                       + (answer.mismatches.empty()
                              ? "=> acknowledged after "
                              : "=> WRONG acknowledgement (bytes differ) after ")
                       + Milliseconds(answer.responseTime) + "\n";
            } else if (f.answer >= 0) {
                out += indent + "=> NOT ACKNOWLEDGED: the answer at " + timeOf(f.answer)
                       + " was not delivered: "
                       + icmpOf(findings[static_cast<std::size_t>(f.answer)].icmpIn) + "\n";
            } else if (f.wrongPortIn >= 0) {
                // The wrong-port answer's own ICMP error, when there is one, is appended.
                const int icmp = findings[static_cast<std::size_t>(f.wrongPortIn)].icmpIn;
                out += indent
                       + "=> NOT ACKNOWLEDGED: " + wrongPort(f.wrongPortIn, static_cast<int>(k))
                       + " (answer at " + timeOf(f.wrongPortIn) + ")"
                       + (icmp >= 0 ? "; " + icmpOf(icmp) : std::string()) + "\n";
            } else {
                out += indent + "=> NOT ACKNOWLEDGED: no answer in the capture\n";
            }
            if (f.retransmissionOf >= 0)
                out += indent + "=> retransmission of the report at " + timeOf(f.retransmissionOf)
                       + "\n";
        } else if (f.answers >= 0 && f.icmpIn >= 0) {
            // An answer that never arrived acknowledges nothing.
            out += indent + "=> answer to the datagram at " + timeOf(f.answers)
                   + ", not delivered: " + icmpOf(f.icmpIn) + "\n";
        } else if (f.answers >= 0) {
            out += indent + "=> acknowledgement of the datagram at " + timeOf(f.answers) + "\n";
        } else if (f.wrongPortOf >= 0) {
            out += indent + "=> " + wrongPort(static_cast<int>(k), f.wrongPortOf) + " (report at "
                   + timeOf(f.wrongPortOf) + ")\n";
        }
        // Datagrams that are neither report nor answer still get their ICMP error; for an answer
        // it was already told in the branch above.
        if (f.icmpIn >= 0 && !f.report && f.answers < 0)
            out += indent + "=> not delivered: " + icmpOf(f.icmpIn) + "\n";
    }
    return out;
}

} // namespace capture
