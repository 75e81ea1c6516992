/*
 * Reads test scripts of one action per line and plays them on a simulated terminal. ParseScript
 * splits the text into lines, drops blank and # lines, and passes each remaining line to
 * ParseAction, which fills an Action and stops at the first error. RunActions then goes through
 * the list: a wait listens, and any other action has BuildFrame turn it into bytes and the
 * terminal exchange them. Frame counters come from the terminal as each frame is built, not while
 * parsing.
 */
#include "Script.h"

#include "ComposeDatagram.h"
#include "Conventions.h"
#include "Win1250.h"

#include <cstdint>
#include <ctime>
#include <sstream>

namespace sim {

namespace {

// Limits the bytes of one "hex" action.
constexpr std::size_t MaxHexBytes = 2048;
// One day, the longest wait or listen.
constexpr int MaxWaitMs = 24 * 3600 * 1000;

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The text after the first word and one run of blanks.
std::string Rest(const std::string &line)
{
    // Leading blanks and the first word are skipped, then one run of blanks. Later blanks,
    // trailing ones too, stay part of the text: "text  AB C " gives "AB C ".
    std::size_t at = line.find_first_not_of(" \t");
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos)
        return {};
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

// Script text is UTF-8 and goes out as Windows-1250; a byte that begins no UTF-8 character
// (a file saved in another code, a cut-off character) would otherwise vanish into a '?' or take
// the next character with it, so the line is refused instead.
bool WellFormed(const std::string &line, std::string &error)
{
    const std::size_t bad = FirstInvalidUtf8(line);
    if (bad == std::string::npos)
        return true;
    // The position is shown counted from 1.
    error = "not valid UTF-8 at byte " + std::to_string(bad + 1) + " (0x"
            + IntToHex(static_cast<unsigned char>(line[bad]), 2) + ")";
    return false;
}

bool HexNumber(const std::string &word, int max, int &value)
{
    // Eight digits at most, so the 32-bit value cannot overflow before the range check.
    if (word.empty() || word.size() > 8)
        return false;
    std::uint32_t parsed = 0;
    for (char c : word) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        parsed = parsed << 4 | static_cast<std::uint32_t>(digit);
    }
    if (parsed > static_cast<std::uint32_t>(max))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool DecimalNumber(const std::string &word, int max, int &value)
{
    // Digits only and nine at most, so stol neither throws nor overflows.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != word.npos)
        return false;
    const long parsed = std::stol(word);
    if (parsed > max)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool HexBytes(const std::string &text, Bytes &bytes)
{
    std::vector<std::uint8_t> digits;
    for (char c : text) {
        // Separators may stand anywhere, even inside a byte: digits are paired only after they are
        // removed, so "0c:01 05" and "0 c01 05" both give 0C 01 05.
        if (c == ' ' || c == '\t' || c == ':' || c == ',')
            continue;
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        digits.push_back(static_cast<std::uint8_t>(digit));
    }
    if (digits.size() % 2 != 0 || digits.size() / 2 > MaxHexBytes)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digits[i] << 4 | digits[i + 1]));
    return true;
}

// Seven hexadecimal bytes from words[from...], or none at all.
bool OptionalParams(const std::vector<std::string> &words, std::size_t from,
                    std::optional<Params> &params, std::string &error)
{
    // With no words left, params stays empty.
    if (words.size() == from)
        return true;
    if (words.size() != from + 7) {
        error = "give all seven data bytes or none";
        return false;
    }
    Params bytes {};
    for (std::size_t i = 0; i < 7; ++i) {
        int value = 0;
        if (!HexNumber(words[from + i], 0xFF, value)) {
            error = "not a hexadecimal byte: " + words[from + i];
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    params = bytes;
    return true;
}

// Argument at (words[at]) as a hexadecimal number up to max.
bool HexArgument(const std::vector<std::string> &words, std::size_t at, int max, int &value,
                 std::string &error)
{
    if (at < words.size() && HexNumber(words[at], max, value))
        return true;
    error = "expected a hexadecimal number up to " + std::to_string(max) + " as argument "
            + std::to_string(at);
    return false;
}

} // namespace

bool ParseAction(const std::string &line, Action &action, std::string &error)
{
    // Reset first, so nothing from an earlier parse survives a failure.
    action = Action();
    action.source = line;
    if (!WellFormed(line, error))
        return false;
    std::vector<std::string> words = Words(line);
    if (words.empty()) {
        error = "empty action";
        return false;
    }
    if (words[0] == "unanswered") {
        const std::string inner = Rest(line);
        // The rest of the line is parsed as its own action; a wait is refused because it sends
        // nothing to stay unanswered.
        if (!ParseAction(inner, action, error))
            return false;
        if (action.kind == Action::Wait) {
            error = "unanswered needs an action that sends";
            return false;
        }
        action.expectSilence = true;
        // The inner parse stored only the inner text, so the whole line is put back.
        action.source = line;
        return true;
    }

    const std::string &verb = words[0];
    if (verb == "event") {
        action.kind = Action::Event;
        Action::EventFields &event = action.event;
        // The arguments are checked before the count, so a bad or missing number gets its own
        // message and extra words are caught after.
        if (!HexArgument(words, 1, 0xFF, event.subsystem, error)
            || !HexArgument(words, 2, 0xFFF, event.eventCode, error)
            || !HexArgument(words, 3, 0xFFF, event.sector, error))
            return false;
        if (words.size() != 4) {
            error = "event takes three numbers";
            return false;
        }
        return true;
    }
    if (verb == "text") {
        action.kind = Action::Text;
        // Converted before counting, so every character counts as one byte: "Łódź" is four.
        action.text = Win1250FromUtf8(Rest(line));
        if (action.text.size() != 4 && action.text.size() != 5) {
            error = "a text report holds 4 or 5 characters";
            return false;
        }
        return true;
    }
    if (verb == "measure") {
        action.kind = Action::Measure;
        Action::MeasureFields &measure = action.measure;
        // The code may be only 0 or 1.
        if (!HexArgument(words, 1, 1, measure.code, error))
            return false;
        for (std::size_t i = 0; i < measure.values.size(); ++i) {
            if (!HexArgument(words, 2 + i, 0xFFF, measure.values[i], error))
                return false;
        }
        if (words.size() != 6) {
            error = "measure takes the code 0 or 1 and four values";
            return false;
        }
        return true;
    }
    if (verb == "report") {
        action.kind = Action::Report;
        return HexArgument(words, 1, 0xFF, action.report.code, error)
               && OptionalParams(words, 2, action.report.data, error);
    }
    if (verb == "command") {
        action.kind = Action::Command;
        // The kind must be exactly the word "2" or "3", so "02" is refused.
        if (words.size() < 3 || (words[1] != "2" && words[1] != "3")) {
            error = "command takes the kind 2 or 3 and a code";
            return false;
        }
        action.command.kind = words[1][0] - '0';
        if (!HexNumber(words[2], 0xFF, action.command.code)) {
            error = "not a hexadecimal code: " + words[2];
            return false;
        }
        return OptionalParams(words, 3, action.command.params, error);
    }
    if (verb == "raw") {
        action.kind = Action::Raw;
        action.text = Win1250FromUtf8(Rest(line));
        // Composed once here, so a line giving no bytes fails when parsed rather than when run.
        if (ComposeDatagram(action.text).length == 0) {
            error = "the line gives no byte";
            return false;
        }
        return true;
    }
    if (verb == "hex") {
        action.kind = Action::Hex;
        if (!HexBytes(Rest(line), action.bytes) || action.bytes.empty()) {
            error = "expected 1 to " + std::to_string(MaxHexBytes)
                    + " bytes as pairs of hexadecimal digits";
            return false;
        }
        return true;
    }
    if (verb == "wait" || verb == "listen") {
        action.kind = Action::Wait;
        const bool seconds = verb == "listen";
        int value = 0;
        if (words.size() != 2
            || !DecimalNumber(words[1], seconds ? MaxWaitMs / 1000 : MaxWaitMs, value)) {
            error = verb + " takes one number of " + (seconds ? "seconds" : "milliseconds");
            return false;
        }
        action.milliseconds = seconds ? value * 1000 : value;
        return true;
    }
    error = "unknown action: " + verb;
    return false;
}

bool ParseScript(const std::string &text, std::vector<Action> &actions, std::string &error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Every line is counted, blank and comment ones too, so numbers in errors match the file.
    while (std::getline(in, line)) {
        ++number;
        // Drops the carriage return of CRLF files.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        // Comments are checked too: a line that is not UTF-8 says the file is not, whatever the
        // line holds.
        const bool skipped = first == std::string::npos || line[first] == '#';
        Action action;
        // Every line is checked for UTF-8; comment and blank lines are never parsed.
        if (!WellFormed(line, error) || (!skipped && !ParseAction(line, action, error))) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
        if (!skipped)
            actions.push_back(action);
    }
    return true;
}

Bytes BuildFrame(const Action &action, Terminal &terminal, TerminalType type, int object)
{
    // The counter starts at 0 and is drawn from the terminal only for frames that carry one. Text,
    // raw and hex actions use none.
    Sender from {type, object, 0};
    switch (action.kind) {
    case Action::Event:
        from.counter = terminal.NextCounter();
        return EventReport(from, action.event.subsystem, action.event.eventCode,
                           action.event.sector);
    case Action::Text:
        return TextReport(from, action.text);
    case Action::Measure:
        from.counter = terminal.NextCounter();
        return MeasurementReport(from, action.measure.code, action.measure.values);
    case Action::Report:
        from.counter = terminal.NextCounter();
        // A report without data bytes sends seven zeros.
        return TerminalReport(from, action.report.code, action.report.data.value_or(Params {}));
    case Action::Command:
        from.counter = terminal.NextCounter();
        return CommandFrame(from, action.command.kind, action.command.code,
                            action.command.params ? &*action.command.params : nullptr,
                            CurrentLocalDateTime());
    case Action::Raw: {
        const Datagram datagram = ComposeDatagram(action.text);
        // Only the first length bytes of the composed buffer are sent.
        return Bytes(datagram.bytes.begin(), datagram.bytes.begin() + datagram.length);
    }
    case Action::Hex:
        return action.bytes;
    case Action::Wait:
        break;
    }
    return {};
}

int RunActions(const std::vector<Action> &actions, Terminal &terminal, TerminalType type,
               int object, std::ostream &out)
{
    int failures = 0;
    for (const Action &action : actions) {
        if (action.kind == Action::Wait) {
            // Waits print nothing and never count as failures.
            terminal.Listen(std::chrono::milliseconds(action.milliseconds));
            continue;
        }
        // Flushed before the exchange, so the action's line shows up before anything printed while
        // the exchange runs.
        out << "== " << action.source << "\n" << std::flush;
        const ExchangeResult result
            = terminal.Exchange(BuildFrame(action, terminal, type, object), action.expectSilence);
        const bool success = IsSuccess(result.outcome);
        if (!success)
            ++failures;
        out << (success ? "OK   " : "FAIL ") << action.source << ": " << DescribeResult(result)
            << "\n"
            << std::flush;
    }
    // The number of failed exchanges; 0 when every action succeeded.
    return failures;
}

} // namespace sim
