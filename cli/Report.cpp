/*
 * Turns a handled datagram into the text ulmido-cli prints. It gathers the step texts of its
 * handling, local-time stamps in two forms and a kind's name, and JsonObject joins these with the
 * report's bytes, arrival and refusal into one JSON line. TimeText and Rfc3339Time each keep the
 * formatted part of the last second in function statics. Calls within the same second then only
 * write the fraction digits, and every caller shares that cache.
 */
#include "Report.h"

#include "Conventions.h"
#include "LocaleText.h"
#include "WireText.h"

#include <cstdio>
#include <ctime>

namespace cli {

namespace {

// Gives the text of the first step of that kind, or an empty string when the handling has none;
// this is how Notice comes out empty.
std::string StepText(const DatagramHandling &handling, DecodeStep::Kind kind)
{
    for (const DecodeStep &step : handling.steps) {
        if (step.kind == kind)
            return step.text;
    }
    return std::string();
}

// Drops every space from HexLine's text, leaving two digits a byte, the form the JSON bytes and
// answer values carry.
std::string HexDigitsOf(const std::vector<std::uint8_t> &bytes)
{
    std::string line = HexLine(bytes.data(), bytes.size());
    std::string digits;
    digits.reserve(bytes.size() * 2);
    for (const char c : line) {
        if (c != ' ')
            digits += c;
    }
    return digits;
}

} // namespace

std::string DumpLine(const DatagramHandling &handling)
{
    return StepText(handling, DecodeStep::AddHexLine);
}

std::string DecodedLine(const DatagramHandling &handling)
{
    return StepText(handling, DecodeStep::AddLine);
}

std::string Notice(const DatagramHandling &handling)
{
    return StepText(handling, DecodeStep::ShowNotice);
}

std::string TimeText(std::int64_t nanoseconds)
{
    // The date and the time to the second as ulmido-terminal writes them, made once a second:
    // the local time's conversion and its formatting cost as much as the rest of a datagram.
    static std::int64_t second = -1;
    static std::string upToTheSecond;
    const std::int64_t seconds = nanoseconds / 1000000000;
    // The cached part is remade when the second changes, and on every call for a time before 1970.
    if (seconds != second || nanoseconds < 0) {
        const std::string whole = WireTimeText(seconds * 1000000000);
        // The cut takes six characters off the end of the whole-second text, where the six zero
        // fraction digits stand.
        upToTheSecond = whole.substr(0, whole.size() - 6); // without "000000"
        second = seconds;
    }
    const std::int64_t fraction = nanoseconds % 1000000000;
    // Six digits, or nine where the time is no whole microsecond, as in WireTimeText.
    const bool micro = fraction % 1000 == 0;
    std::int64_t value = micro ? fraction / 1000 : fraction;
    std::string text = upToTheSecond;
    text.resize(upToTheSecond.size() + (micro ? 6 : 9));
    // Digits go in from the right, and the loop runs once for every place, so leading zeros come
    // from value reaching 0. For fraction 123456000 the value 123456 fills six places; for
    // 123456789 all nine are filled.
    for (std::size_t at = text.size(); at > upToTheSecond.size(); value /= 10)
        text[--at] = static_cast<char>('0' + value % 10);
    return text;
}

std::string Rfc3339Time(std::int64_t nanoseconds)
{
    // Made once a second, as TimeText is: "2026-12-18T01:02:03" and "+01:00" around the fraction.
    static std::int64_t second = -1;
    static std::string date;
    static std::string zone;
    // Rounds down to the earlier second so the fraction stays positive: for -1 ns, seconds is -1
    // and the fraction is 999999999.
    const std::int64_t seconds = nanoseconds / 1000000000 - (nanoseconds % 1000000000 < 0 ? 1 : 0);
    if (seconds != second) {
        const std::time_t whole = static_cast<std::time_t>(seconds);
        std::tm local {};
        localtime_r(&whole, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        date = text;
        // tm_gmtoff is the zone's offset east of UTC in seconds: 3600 gives +01:00, and -16200
        // gives 270 minutes, so -04:30.
        const long offset = local.tm_gmtoff;
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
        zone = text;
        second = seconds;
    }
    std::int64_t value = nanoseconds - seconds * 1000000000;
    std::string text = date + ".000000000" + zone;
    // Overwrites the nine zeros after the point, last digit first: a fraction of 5 reads
    // .000000005.
    for (std::size_t at = date.size() + 10; at > date.size() + 1; value /= 10)
        text[--at] = static_cast<char>('0' + value % 10);
    return text;
}

const char *KindName(DatagramKind kind)
{
    switch (kind) {
    case DatagramKind::TextReport:
        return "text_report";
    case DatagramKind::EventReport:
        return "event_report";
    case DatagramKind::TerminalReport:
        return "terminal_report";
    case DatagramKind::CommandAcknowledgement:
        return "command_acknowledgement";
    case DatagramKind::Command:
        return "command";
    case DatagramKind::Other:
        break;
    }
    // Other, and any value the switch does not name, comes out as other.
    return "other";
}

std::string ArrivalPrefix(const Arrival &arrival)
{
    // The trailing space lets the decoded line follow directly.
    return TimeText(arrival.timeNs) + ' ' + net::EndpointText(arrival.from) + ' '
           + std::to_string(arrival.port) + ' ';
}

std::string JsonObject(const Report &report)
{
    const DatagramHandling &handling = report.handling;
    const int count = static_cast<int>(report.bytes.size());
    const std::optional<std::int32_t> object = ObjectNumberOf(report.bytes.data(), count);
    const std::string notice = Notice(handling);
    // An answer counts only when the system took it. A refusal leaves answer and answer_to null
    // and fills answer_refused instead.
    const bool answered = handling.answer && report.refusal.empty();
    const std::string null = "null";

    std::string json = "{\"time\":";
    if (report.arrival) {
        const Arrival &arrival = *report.arrival;
        json += JsonAscii(Rfc3339Time(arrival.timeNs));
        json += ",\"time_ns\":" + std::to_string(arrival.timeNs);
        json += ",\"from\":" + JsonAscii(net::EndpointText(arrival.from));
        json += ",\"port\":" + std::to_string(arrival.port);
    } else {
        json += "null,\"time_ns\":null,\"from\":null,\"port\":null";
    }
    json += ",\"bytes\":" + JsonAscii(HexDigitsOf(report.bytes));
    // The skipped branch still writes every key, so each object carries the same keys.
    if (!handling.shown) {
        // The panes show nothing of it: no line, no kind, no answer.
        json += ",\"dump\":null,\"line\":null,\"kind\":null,\"object\":null,\"from_self\":";
        json += std::string(report.fromSelf ? "true" : "false");
        json += ",\"answer\":null,\"answer_to\":null,\"answer_refused\":null,\"notice\":null";
        json += ",\"skipped\":"
                + JsonAscii(std::to_string(count)
                            + " bytes: 65 bytes or more, "
                              "which the panes skip and nothing answers");
        return json + '}';
    }
    json += ",\"dump\":" + JsonString(DumpLine(handling));
    json += ",\"line\":" + JsonString(DecodedLine(handling));
    json += ",\"kind\":" + JsonAscii(KindName(KindOf(report.bytes.data(), count)));
    json += ",\"object\":" + (object ? std::to_string(*object) : null);
    json += std::string(",\"from_self\":") + (report.fromSelf ? "true" : "false");
    json += ",\"answer\":" + (answered ? JsonAscii(HexDigitsOf(handling.answer->bytes)) : null);
    json += ",\"answer_to\":";
    // answer_to needs an arrival for the sender's address. A datagram given as hex digits has
    // none, so answer_to stays null.
    if (answered && report.arrival) {
        // The answer goes to the sender's address.
        json += JsonAscii(net::EndpointText({report.arrival->from.address, handling.answer->port}));
    } else {
        json += null;
    }
    json += ",\"answer_refused\":" + (report.refusal.empty() ? null : JsonAscii(report.refusal));
    json += ",\"notice\":" + (notice.empty() ? null : JsonString(notice));
    json += ",\"skipped\":null}";
    return json;
}

} // namespace cli
