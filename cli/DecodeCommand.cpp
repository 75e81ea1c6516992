// decode: datagrams given as hex digits, as the panes would show them.

#include "Arguments.h"
#include "Commands.h"
#include "Conventions.h"
#include "HandleDatagram.h"
#include "LocaleText.h"
#include "Protocol.h"
#include "Report.h"

#include <iostream>

namespace cli {

namespace {

// Hex digits, two a byte, in groups separated by blanks, colons or dashes ("0C 01 05", "0C0105",
// "0c:01:05", "0c-01-05", "0c 0105"); false for any other character or a group of an odd number
// of digits.
bool ParseHex(const std::vector<std::string> &texts, std::vector<std::uint8_t> &bytes)
{
    for (const std::string &text : texts) {
        std::size_t at = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == ' ' || c == '\t' || c == ':' || c == '-') {
                ++at;
                continue;
            }
            const int high = HexDigitValue(c);
            const int low = at + 1 < text.size() ? HexDigitValue(text[at + 1]) : -1;
            if (high < 0 || low < 0)
                return false;
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
            at += 2;
        }
    }
    return true;
}

// One datagram decoded as the panes would show it: its two lines (or its object) on standard
// output, the notice on standard error. where: "" for the arguments, "line N: " for standard
// input, before what standard error tells.
void Decode(Report &report, bool json, int selectedType, const std::string &where, Output &output)
{
    const int count = static_cast<int>(report.bytes.size());
    // Not from the program itself, and no address: the answer is what the window would send.
    report.handling = HandleDatagram(report.bytes.data(), count, {"0.0.0.0", 0, false},
                                     selectedType, {false, 0});
    if (json) {
        output.Add(JsonObject(report) + '\n');
    } else if (!report.handling.shown) {
        output.Message(where + std::to_string(count)
                       + " bytes: 65 bytes or more, left without a trace as the window leaves it");
        return;
    } else {
        output.Add(Printed(DumpLine(report.handling)).bytes + '\n');
        output.Add(Printed(DecodedLine(report.handling)).bytes + '\n');
    }
    const std::string notice = Notice(report.handling);
    if (!notice.empty())
        output.Message(where + Printed(notice).bytes);
}

} // namespace

int RunDecode(const std::vector<std::string> &args, Output &output)
{
    Arguments parsed;
    int status = 0;
    if (!ReadCommandLine("decode", args, {{"--json", false}, {"--gprs", false}}, output, parsed,
                         status))
        return status;
    const bool json = parsed.Has("--json");
    const int selectedType = parsed.Has("--gprs") ? 0 : 1;
    Report report;

    if (!parsed.positionals.empty()) {
        if (!ParseHex(parsed.positionals, report.bytes))
            return UsageError(output, "not hex digits, two a byte: " + parsed.positionals[0]);
        Decode(report, json, selectedType, "", output);
        return output.Flush() ? 0 : ExitFailed;
    }

    // One datagram a line of standard input, as tshark -T fields -e data writes them.
    bool allRead = true;
    std::string line;
    for (long long number = 1; std::getline(std::cin, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = "line " + std::to_string(number) + ": ";
        report.bytes.clear();
        if (!ParseHex({line}, report.bytes)) {
            output.Message(where + "not hex digits, two a byte: " + line);
            allRead = false;
            continue;
        }
        Decode(report, json, selectedType, where, output);
        // Each datagram's lines leave as it is read: decode can follow a live stream.
        if (!output.Flush())
            return ExitFailed;
    }
    if (std::cin.bad()) {
        output.Message("cannot read standard input");
        return ExitFailed;
    }
    return allRead ? 0 : ExitFailed;
}

} // namespace cli
