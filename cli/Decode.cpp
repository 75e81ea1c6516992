// decode: one datagram given as hex digits, as the panes would show it.

#include "Arguments.h"
#include "Commands.h"
#include "Conventions.h"
#include "HandleDatagram.h"
#include "LocaleText.h"
#include "Protocol.h"
#include "Report.h"

namespace cli {

namespace {

// Hex digits, two a byte, in groups separated by blanks ("0C 01 05", "0C0105", "0c 0105"); false
// for any other character or a group of an odd number of digits.
bool ParseHex(const std::vector<std::string> &texts, std::vector<std::uint8_t> &bytes)
{
    for (const std::string &text : texts) {
        std::size_t at = 0;
        while (at < text.size()) {
            if (text[at] == ' ' || text[at] == '\t') {
                ++at;
                continue;
            }
            const int high = HexDigitValue(text[at]);
            const int low = at + 1 < text.size() ? HexDigitValue(text[at + 1]) : -1;
            if (high < 0 || low < 0)
                return false;
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
            at += 2;
        }
    }
    return true;
}

} // namespace

int RunDecode(const std::vector<std::string> &args, Output &output)
{
    Arguments parsed;
    int status = 0;
    if (!ReadCommandLine(args, {{"--json", false}, {"--gprs", false}}, output, parsed, status))
        return status;
    if (parsed.positionals.empty())
        return UsageError(output,
                          "decode takes the datagram as hex digits (\"\" for an empty one)");
    Report report;
    if (!ParseHex(parsed.positionals, report.bytes))
        return UsageError(output, "not hex digits, two a byte: " + parsed.positionals[0]);

    const int count = static_cast<int>(report.bytes.size());
    // Not from the program itself, and no address: the answer is what the window would send.
    report.handling = HandleDatagram(report.bytes.data(), count, {"0.0.0.0", 0, false},
                                     parsed.Has("--gprs") ? 0 : 1, {false, 0});
    if (!report.handling.shown) {
        output.Message(std::to_string(count)
                       + " bytes: 65 bytes or more, left without a trace as the window leaves it");
        return 0;
    }
    if (parsed.Has("--json")) {
        output.Add(JsonObject(report) + '\n');
    } else {
        output.Add(Printed(DumpLine(report.handling)).bytes + '\n');
        output.Add(Printed(DecodedLine(report.handling)).bytes + '\n');
    }
    const std::string notice = Notice(report.handling);
    if (!notice.empty())
        output.Message(Printed(notice).bytes);
    return output.Flush() ? 0 : ExitFailed;
}

} // namespace cli
