/*
 * Builds the help, version and usage-error text of ulmido-cli and reads each subcommand's command
 * line. The help is made of fixed blocks of whole lines: UsageText joins them all for the
 * top-level --help, and SubcommandUsage joins only those that concern one subcommand.
 * ReadCommandLine runs ParseArguments with the subcommand's option rules and handles --help and
 * --version itself. When it returns false the caller stops and returns the status it set.
 * UsageError and Refusal both give ExitUsage, but only UsageError points the user at --help.
 */
#include "Commands.h"

#include "Protocol.h"

namespace cli {

namespace {

// The pieces of the help, each a block of whole lines: the whole help holds them all, a
// subcommand's help those that concern it.

const char *const Synopsis = R"(Usage:
  ulmido-cli send [OPTION]... HOST:PORT LINE             send a data line, as "Wyślij"
  ulmido-cli order [OPTION]... HOST:PORT NUMBER ENTRY    send a command frame, as "Wyślij rozkaz"
  ulmido-cli listen [OPTION]...                          answer and print what arrives
  ulmido-cli decode [--gprs] [--json] [HEX...]           decode datagrams
  ulmido-cli SUBCOMMAND --help | --help | --version
)";

// Synopsis ends with a newline and About begins with one, so a blank line separates them;
// OutputText, TextText and ExitText also begin with a newline for the same reason.
const char *const About = R"(
Ulmido's side of the exchange with a terminal, without a window: what it sends, answers and
prints is what the window would send, answer and show.
)";

// Option blocks are joined with no separator, so each one ends in a newline, and continuation
// lines are indented to the column where the descriptions start.
const char *const TargetText
    = R"(  HOST:PORT        the terminal: an IPv4 address (as "Adres IP terminala" takes it) or a host
                   name, and a port from 1 to 65535; terminals are reached over IPv4, and an
                   IPv6 address ([::1]:9000) is refused
)";

const char *const LineText
    = R"(  LINE             a data line as "Dane" takes it: without a double quote its characters, with
                   one a comma-separated list of hex bytes and "quoted text" ("AT",0D,0A);
                   only its first 64 characters count
)";

const char *const OrderText
    = R"(  NUMBER           the terminal number, 0 to 9999: decimal, or hexadecimal after $, x or 0x
  ENTRY            a command-list entry as in rozkazy.txt: the code as two hex digits, then
                   its end or a blank and any text ("A0", "05 Odczyt stanu wejść"); A0 and A1
                   (a0, a1) carry the date and time now
  --counter N      the frame counter, 0 to 255 (default 0)
)";

// Shared by send and order, and placed after each one's own argument blocks.
const char *const SendingOptions
    = R"(  --gprs           the GPRS terminal: marker X (default the Ethernet terminal, Y); with
                   --wait also the selected type for the notices
  --from PORT      send from this local port (default one the system chooses)
  --wait MS        then, for MS milliseconds, handle every datagram that reaches the socket as
                   the window would: print it (its line, and its dump line below it) and answer
                   it at the sender's address and PORT. An ICMP error for what was sent ends the
                   wait at once, told as "127.0.0.1:9: port unreachable"; status 1 then, and
                   when nothing came back from HOST:PORT within MS
  --json           with --wait, one JSON object a datagram (as listen --json prints)
)";

// Has no leading blank line because it directly follows the last option block, in the full help
// and in send's own help alike.
const char *const LineRefusal
    = R"(Nothing is sent where the window would send nothing: a LINE that gives no byte. The reason is
told, status 2.
)";

const char *const OrderRefusal
    = R"(Nothing is sent that the command line cannot send as written, where the window sends what it
can make of its fields: a NUMBER that is no integer or outside 0 to 9999, an ENTRY that does not
begin with two hex digits. One line names the rule, status 2.
)";

// UsageText never adds this line; only a subcommand's help, and listen's through ListenText(true),
// lists -h among its options.
const char *const HelpText
    = R"(  -h, --help       show this help and exit; --version shows the version
)";

// help: with the line of -h and --help, for listen's own help.
std::string ListenText(bool help)
{
    // The default ports come from the protocol's constants when the text is built, so the help
    // always names the ports that listen really binds by default.
    const std::string gprs = std::to_string(GprsPort);
    const std::string ethernet = std::to_string(EthernetPort);
    // With help set, the -h line comes after --json and before the closing paragraph about signals
    // and exit status 1.
    return R"(  --port P         bind UDP port P on every address; again for more ports, each once (default
                   )"
           + gprs + " and " + ethernet + R"(, the window's two channels); 0 takes a free port, as
                   often as given. Each port bound is told on standard error:
                   "ulmido-cli: listening on 0.0.0.0:P"
  --answer-port P  answer at port P of the sender's address (default: at the port the datagram
                   arrived on, as the window's channels answer with their default settings)
  --answer-port sender
                   answer at the sender's own address and port (terminals behind NAT)
  --gprs           GPRS selected, for the notice about the other terminal type (default
                   Ethernet, as the window starts)
  --count N        end after N datagrams
  --until TEXT     end at the first decoded line that contains TEXT, as printed
  --timeout S      end after S seconds (such as 10 or 2.5)
  --capture FILE   record the exchange to the pcap FILE, as ulmido --capture does
  --json           one JSON object a datagram instead of a line
)" + (help ? HelpText : "")
           + R"(It also ends at SIGINT, SIGTERM or SIGHUP, with every answer sent and the recording written.
When it ends before --count or --until was met, one line on standard error says which: status 1.
)";
}

// Serves send and order (their --wait output) as well as listen, so it names no subcommand.
const char *const OutputText = R"(
Each datagram is printed as "TIME FROM PORT LINE": the time the system received it, the
sender ADDRESS:PORT, the local port and the decoded line as the left pane shows it. A JSON
object has the keys time (RFC 3339, with the zone's offset), time_ns, from, port, bytes, dump,
line, kind, object, from_self, answer, answer_to, answer_refused, notice and skipped. The notice
about the other terminal type ("vGPRS w Ethernet", "Ethernet w vGPRS") goes to standard error.
Datagrams of 65 bytes or more are neither printed nor answered (told on standard error); a
datagram from ulmido-cli's own ports on this host is printed but not answered.
)";

// Has no leading newline: in the full help a heading line comes before it, and in decode's own
// help the usage line does.
const char *const DecodeText
    = R"(The dump line and the decoded line of a datagram given as hex digits, two a byte, with or
without blanks, colons or dashes between the bytes ("0C 01 05 ...", "0C0105...", "0c:01:05:...",
"0c-01-05-..."), as the panes would show it; "" is the empty datagram. Without HEX, each line of
standard input is one datagram; a line that is not hex digits is told with its number and
skipped, status 1 at the end. --json prints each datagram's object instead, with time, from,
port and answer_to null; a datagram of 65 bytes or more, which the panes skip, gets an object
too, whose "skipped" says so.
)";

const char *const TextText = R"(
Text is Windows-1250 on the wire and the locale's encoding on the terminal. A control character
in a line is printed as its control picture (a line feed as U+240A, as the panes show it), a
character the locale cannot show as "?".
)";

const char *const ExitText = R"(
Exit status: 0 done; 1 a failure at run time: a port that cannot be bound, a send or an answer
the system refused, an ICMP error for what was sent or nothing back within --wait, a recording
that failed, a listen whose --count or --until was not met, a line of standard input that is not
hex digits; 2 a usage error: an unknown option, a --port given twice, a bad option or argument,
an unknown host or an IPv6 address, an input that would not be sent as written.
)";

} // namespace

std::string UsageText()
{
    // The order is synopsis, description, the send and order blocks, listen, the output format,
    // decode, text encoding and exit status. ListenText(false) keeps the -h line out, because the
    // synopsis already shows --help.
    return std::string(Synopsis) + About + "\nsend and order:\n" + TargetText + LineText + OrderText
           + SendingOptions + LineRefusal + OrderRefusal + "\nlisten:\n" + ListenText(false)
           + OutputText + "\ndecode [--gprs] [--json] [HEX...]:\n" + DecodeText + TextText
           + ExitText;
}

std::string SubcommandUsage(const std::string &subcommand)
{
    // Each subcommand gets a one-line usage and a description, then its argument and option
    // blocks, then the -h line, then the shared trailing blocks.
    if (subcommand == "send")
        return std::string("Usage: ulmido-cli send [OPTION]... HOST:PORT LINE\n"
                           "Send a data line to the terminal, as \"Wyślij\" sends it.\n\n")
               + TargetText + LineText + SendingOptions + HelpText + LineRefusal + OutputText
               + TextText + ExitText;
    if (subcommand == "order")
        return std::string(
                   "Usage: ulmido-cli order [OPTION]... HOST:PORT NUMBER ENTRY\n"
                   "Send a command frame to the terminal, as \"Wyślij rozkaz\" sends it.\n\n")
               + TargetText + OrderText + SendingOptions + HelpText + OrderRefusal + OutputText
               + TextText + ExitText;
    if (subcommand == "listen")
        return "Usage: ulmido-cli listen [OPTION]...\n"
               "Answer and print every datagram that arrives, as the window does.\n\n"
               + ListenText(true) + OutputText + TextText + ExitText;
    // Any name other than send, order or listen falls through to decode's help. Decode's two
    // options are written inline because no other text shares them.
    return std::string("Usage: ulmido-cli decode [--gprs] [--json] [HEX...]\n") + DecodeText
           + "  --gprs           GPRS selected, for the notice about the other terminal type\n"
             "  --json           one JSON object a datagram instead of its two lines\n"
           + HelpText + TextText + ExitText;
}

// Adds the hint to read --help to the message; Output::Message decides where and in what form the
// line appears.
int UsageError(Output &output, const std::string &message)
{
    output.Message(message + " (see ulmido-cli --help)");
    return ExitUsage;
}

// Returns true only when the arguments parsed and neither --help nor --version was given; parsed
// is then ready to use. Otherwise status holds the exit code to return.
bool ReadCommandLine(const std::string &subcommand, const std::vector<std::string> &args,
                     std::initializer_list<OptionRule> rules, Output &output, Arguments &parsed,
                     int &status)
{
    std::string error;
    if (!ParseArguments(args, rules, parsed, error)) {
        status = UsageError(output, error);
        return false;
    }
    // When both flags are given, the help wins over the version.
    if (parsed.help || parsed.version) {
        output.Add(parsed.help ? SubcommandUsage(subcommand) : VersionText());
        // Status is 0 once the text is written, or ExitFailed if Flush reports failure, for
        // example when standard output cannot be written.
        status = output.Flush() ? 0 : ExitFailed;
        return false;
    }
    return true;
}

std::string VersionText()
{
    // ULMIDO_VERSION must be defined as a string literal when the program is built.
    return std::string("ulmido-cli ") + ULMIDO_VERSION + "\n";
}

// Has the same status as UsageError but adds no --help hint, because the message itself names the
// rule that the input broke.
int Refusal(Output &output, const std::string &message)
{
    output.Message(message);
    return ExitUsage;
}

} // namespace cli
