// One handled datagram as ulmido-cli prints it: a line of text, or a JSON object.
//
//   TIME FROM PORT LINE
//   2026-03-14 09:30:05.123456789 127.0.0.1:9000 8024 ABCD 42
//
// TIME is the system's receive time of the datagram in local time, as ulmido-terminal prints the
// times of a capture (six digits after the second, nine where the time is no whole microsecond);
// FROM the sender; PORT the local port it arrived on; LINE the decoded line as the left pane shows
// it, printed (LocaleText). The JSON object, on one line, has the keys time (RFC 3339), time_ns,
// from, port, bytes, dump, line, kind, object, from_self, answer, answer_to, answer_refused, notice
// and skipped: null, or why the panes skip the datagram (65 bytes or more), when dump, line, kind,
// object and answer are null too.
#pragma once

#include "Endpoint.h"
#include "HandleDatagram.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Where and when a datagram arrived.
struct Arrival
{
    std::int64_t timeNs = 0; // the system's receive time, since 1970
    net::Endpoint from;
    std::uint16_t port = 0; // the local port it arrived on
};

struct Report
{
    std::optional<Arrival> arrival; // none for a datagram given as hex digits
    // The datagram: at most 64 bytes, or more for one the panes skip (decode --json).
    std::vector<std::uint8_t> bytes;
    bool fromSelf = false;
    DatagramHandling handling;
    // The system refused to send the answer, in its words; empty when it took it.
    std::string refusal;
};

// The dump line, the decoded line (Windows-1250) and the notice of a handled datagram; the notice
// is empty when there is none.
std::string DumpLine(const DatagramHandling &handling);
std::string DecodedLine(const DatagramHandling &handling);
std::string Notice(const DatagramHandling &handling);

// As ulmido-terminal prints the time of a captured datagram.
std::string TimeText(std::int64_t nanoseconds);

// The same time as RFC 3339 for the JSON objects: local time with nine digits after the second
// and the zone's offset, "2026-12-18T01:02:03.123456789+01:00".
std::string Rfc3339Time(std::int64_t nanoseconds);

// "text_report", "event_report", "terminal_report", "command_acknowledgement", "command", "other".
const char *KindName(DatagramKind kind);

// "TIME FROM PORT " of a datagram that arrived, for the line that follows.
std::string ArrivalPrefix(const Arrival &arrival);

// The JSON object of the report, one line, without its line feed.
std::string JsonObject(const Report &report);

} // namespace cli
