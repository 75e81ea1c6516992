// The actions the simulator carries out, from its command line or from a scenario file, one
// action per line:
//
//   event SS EEE SSS          event report: subsystem, event code, sector (hexadecimal)
//   text ABCD | text ABCDE    text report of 4 or 5 characters (UTF-8, sent as Windows-1250)
//   measure 0|1 V V V V       terminal report with four 12-bit measurements (hexadecimal)
//   report CC [B x 7]         terminal report with code CC and data bytes 6-12 (hexadecimal)
//   command 2|3 CC [P x 7]    command of kind 2 or 3 with code CC and parameter bytes 6-12
//   raw LINE                  the data line in the composer's notation ("AT",0D,0A)
//   hex BYTES                 any bytes, "0C 01 05" or "0C0105", up to 2048 of them
//   unanswered ACTION         sends as ACTION does, and passes only when nothing comes back
//   wait MS                   waits, answering commands meanwhile
//   listen SECONDS            the same, in seconds
//
// A script file holds such lines; blank lines and lines whose first non-blank is '#' are skipped.
// Every line, comments included, must be well-formed UTF-8: a line that is not is refused, never
// sent with its stray bytes dropped or replaced.
#pragma once

#include "Frames.h"
#include "Terminal.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

struct Action
{
    enum Kind { Event, Text, Measure, Report, Command, Raw, Hex, Wait };

    struct EventFields
    {
        int subsystem = 0;
        int eventCode = 0;
        int sector = 0;
    };
    struct MeasureFields
    {
        int code = 0; // 0: L0-L3, 1: L4-L7
        std::array<int, 4> values {};
    };
    struct ReportFields
    {
        int code = 0;
        std::optional<Params> data; // bytes 6-12; zero when not given
    };
    struct CommandFields
    {
        int kind = 0; // 2 or 3
        int code = 0;
        std::optional<Params> params; // bytes 6-12
    };

    Kind kind = Wait;
    bool expectSilence = false;
    EventFields event; // event
    MeasureFields measure; // measure
    ReportFields report; // report
    CommandFields command; // command
    std::string text; // text report or raw line, Windows-1250
    Bytes bytes; // hex
    int milliseconds = 0; // wait, listen
    std::string source; // the line as written
};

// Parses one action line; false with a reason in error (a line that is not well-formed UTF-8
// gives "not valid UTF-8 at byte K (0xXX)", K counted from 1).
bool ParseAction(const std::string &line, Action &action, std::string &error);

// Parses a whole script; false with "line N: reason" in error, N counted from 1.
bool ParseScript(const std::string &text, std::vector<Action> &actions, std::string &error);

// The frame an action sends (empty for wait and listen); counted frames take the terminal's next
// counter.
Bytes BuildFrame(const Action &action, Terminal &terminal, TerminalType type, int object);

// Carries out the actions in order and writes one result line per sent datagram to out; gives
// the number of datagrams whose outcome was no success.
int RunActions(const std::vector<Action> &actions, Terminal &terminal, TerminalType type,
               int object, std::ostream &out);

} // namespace sim
