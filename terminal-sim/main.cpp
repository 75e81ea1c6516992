// ulmido-terminal: plays one terminal against Ulmido, or decodes a capture offline.

#include "CaptureFile.h"
#include "CaptureText.h"
#include "Display.h"
#include "FileDescriptor.h"
#include "HostName.h"
#include "Pairing.h"
#include "Protocol.h"
#include "Script.h"
#include "SystemReason.h"
#include "Terminal.h"
#include "UdpSocket.h"
#include "Win1250.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

namespace {

// Status 1 is a run that failed or a datagram that did not end as expected; status 2 is a
// command-line or script error, or a capture that cannot be read.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The --ports default is built from GprsPort and EthernetPort so the text always matches those
// constants; both the main and the decode help include it.
std::string DecodeOptionsText()
{
    return "  --ports LIST        UDP ports to show, comma-separated (default "
           + std::to_string(GprsPort) + "," + std::to_string(EthernetPort)
           + ")\n"
             "  --hex               read datagrams as hex lines from the arguments, or from stdin";
}

// The default ports in the --to line are spliced in from the same constants instead of being
// written into the raw strings.
std::string UsageText()
{
    const std::string gprs = std::to_string(GprsPort);
    const std::string ethernet = std::to_string(EthernetPort);
    return R"(Usage:
  ulmido-terminal [OPTIONS] ACTION [ARGUMENTS...]    carry out one action
  ulmido-terminal [OPTIONS] --script FILE            carry out the actions of FILE, one a line
  ulmido-terminal decode [--ports LIST] FILE...      decode a capture (pcap or pcapng)
  ulmido-terminal decode --hex [DATAGRAM...]         decode hex datagrams (or stdin lines)
  ulmido-terminal -h | --help | --version

Plays one terminal of the alarm-monitoring system: sends reports and commands to Ulmido, waits
for each acknowledgement like a real terminal (retransmitting after a timeout), answers the
commands Ulmido sends ("Wyślij rozkaz": kind 2 answered with 0x20, kind 3 with 0x30), and prints
every datagram with its time, direction (>> sent, << received), peer, the hex line and the
decoded line as Ulmido's panes show them.

Options:
  --type X|Y          the terminal: X GPRS, Y Ethernet (default Y)
  --object N          object number 0-9999, packed decimal in bytes 3-4 (default 1)
  --to HOST:PORT      where Ulmido listens: an IPv4 address, or a host name and its first IPv4
                      address (default 127.0.0.1:)"
           + ethernet + " for Y, 127.0.0.1:" + gprs + R"( for X)
  --listen ADDR:PORT  the terminal's own address and port: it sends from there, and Ulmido's
                      answers must arrive there (default 0.0.0.0:9000)
  --timeout MS        wait this long for an acknowledgement before resending (default 1000)
  --retries N         resend at most N times (default 2)
  --script FILE       read the actions from FILE ("-" for stdin)
  -h, --help          print this help and exit
  --version           print the version and exit
  --                  end of the options: what follows is the action

Actions (numbers in hexadecimal unless said otherwise):
  event SS EEE SSS        event report: subsystem, event code, sector
                          (event 03 130 102 shows "Podsystem: 03   Zdarzenie: 130   Sektor: 102")
  text ABCD               text report of 4 characters (n = 7) or 5 characters (n = 8)
  measure 0|1 V V V V     terminal report with four 12-bit measurements (L0-L3, or L4-L7)
  report CC [B B B B B B B]   terminal report with code CC and the data bytes 6-12
  command 2|3 CC [P P P P P P P]   command of kind 2 or 3 with code CC and parameter bytes 6-12
                          (kind 2 with code A0 or A1 and no parameters carries the date and time)
  raw LINE                a data line in Ulmido's notation: "AT",0D,0A (quote it in the shell)
  hex BYTES               any bytes, "0C 01 05 ..." or "0C0105...", up to 2048
  unanswered ACTION       send as ACTION does; passes only when nothing comes back
  wait MS                 wait, answering commands meanwhile (decimal milliseconds)
  listen SECONDS          only answer commands for that long (decimal seconds)

In a script, blank lines and lines beginning with # are skipped. Text is UTF-8 and is sent as
Windows-1250; a line that is not valid UTF-8 (a comment too) stops the run before anything is
sent, with status 2. Control characters in decoded lines are printed as their control pictures.

Each sent datagram ends in one result line:
  OK   ... acknowledged in N ms       the right acknowledgement (kind x 16, or a text report
                                      returned unchanged; every other byte the same)
  OK   ... late                       acknowledged only after a retransmission
  FAIL ... wrong                      a reply of the right kind and counter with other bytes
                                      changed (the differing byte positions are listed)
  FAIL ... never acknowledged         nothing after every retransmission
A datagram that is no report or command (raw, hex) expects no acknowledgement.

Decoding a capture:
)" + DecodeOptionsText()
           + R"(
Reads Ethernet, Linux cooked and raw IPv4 captures (Ulmido's own recordings are raw IPv4);
shows every IPv4/UDP datagram to or from one of the ports with its time, source, destination,
what it does (Report, Answer, Command, Text), hex line and decoded line, and every ICMP error
quoting one. A report is answered by a datagram coming back from the address and port it went
to, to the address and port it came from (kind x 16, the same counter). Each report or command
is marked with its acknowledgement and the delay, or NOT ACKNOWLEDGED and why: no answer, an
answer to another port (both named), an answer an ICMP error says was not delivered.

Exit status: 0 all went as expected; 1 some datagram was not acknowledged (or wrongly, or
answered when it should not be), or the run failed (a socket error, a script that cannot be
read, a host name that cannot be looked up, too little memory); 2 a usage error (an unknown
option, a bad value, an unknown host, a script with a bad line) or a capture that cannot be read.
decode: 0 every report in the capture acknowledged right, 1 some report not acknowledged or
acknowledged wrongly, or no datagram on the ports (said on standard error, with the ports and the
packets read), 2 a usage error or a capture that cannot be read.
)";
}

std::string DecodeUsageText()
{
    return R"(Usage:
  ulmido-terminal decode [--ports LIST] [--] FILE...  decode a capture (pcap or pcapng)
  ulmido-terminal decode --hex [DATAGRAM...]          decode hex datagrams (or stdin lines)

Options:
)" + DecodeOptionsText()
           + R"(
  -h, --help          print this help and exit
  --                  end of the options: what follows is a file
)";
}

// Command-line settings of a run, filled by Run's option loop on top of the defaults given here.
struct Options
{
    TerminalType type = TerminalType::Ethernet;
    int object = 1;
    // Stays zero unless --to sets it; toGiven tells Run whether to fill in the default for the
    // chosen type after the loop.
    net::Endpoint to {};
    bool toGiven = false;
    // By default the socket binds any local address on port 9000.
    net::Endpoint listen {net::AnyAddress, 9000};
    int timeoutMs = 1000;
    int retries = 2;
    // Empty means no --script was given, and the action comes from the remaining arguments.
    std::string script;
};

int UsageError(const std::string &message)
{
    // One line, as every program of Ulmido's says a usage error.
    std::cerr << "ulmido-terminal: " << message << " (see ulmido-terminal --help)\n";
    return ExitUsage;
}

// A failure of the run, not of its command line: one line, status 1.
int Failure(const std::string &message)
{
    std::cerr << "ulmido-terminal: " << message << "\n";
    return ExitFailed;
}

// An option, as opposed to an action or a file: a dash and something after it.
bool IsOption(const std::string &argument)
{
    // A lone "-" is not an option, so it ends Run's option loop and becomes a file name in Decode;
    // "--" does count as an option, and both loops check for it.
    return argument.size() > 1 && argument[0] == '-';
}

// "HOST:PORT" of --to into to, HOST taken as ulmido-cli takes it: an address the system's parser
// reads, or a name whose first IPv4 address the resolver gives. 0 when taken, else the exit
// status, the reason said.
int ReadTarget(const std::string &text, net::Endpoint &to)
{
    // The port is the text after the last colon; a colon at position 0 leaves an empty host and is
    // refused, as is port 0.
    const std::size_t colon = text.rfind(':');
    std::uint16_t port = 0;
    if (colon == std::string::npos || colon == 0
        || !net::ParsePort(std::string_view(text).substr(colon + 1), port) || port == 0)
        return UsageError("--to is HOST:PORT, such as 127.0.0.1:" + std::to_string(EthernetPort)
                          + " or localhost:" + std::to_string(EthernetPort));
    const std::string host = text.substr(0, colon);
    std::uint32_t address = 0;
    // A host that parses as an address skips the resolver entirely.
    if (!net::ParseHostAddress(host, address)) {
        std::optional<std::uint32_t> found;
        const int status = net::ResolveIPv4(host, found);
        // EAI_AGAIN and EAI_SYSTEM mean the lookup could not be done, a run failure with status 1;
        // any other resolver error means the name is unknown, a usage error with status 2.
        if (status == EAI_AGAIN || status == EAI_SYSTEM)
            return Failure("cannot look up " + host + ": " + ::gai_strerror(status));
        if (status != 0)
            return UsageError("unknown host " + host + ": " + ::gai_strerror(status));
        // A lookup can succeed and still give no IPv4 address, which is reported as an unknown
        // host too.
        if (!found)
            return UsageError("unknown host " + host + ": no IPv4 address");
        address = *found;
    }
    to = {address, port};
    return 0;
}

// Decimal digits only, at most nine, so stoi cannot overflow an int; value is written even when it
// exceeds max, and the caller then gets false, e.g. "70000" with max 65535 stores 70000 and
// returns false.
bool Number(const std::string &text, int max, int &value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    value = std::stoi(text);
    return value <= max;
}

// The whole of path ("-": standard input) into text; false with the system's reason in reason.
bool ReadFile(const std::string &path, std::string &text, std::string &reason)
{
    // dup gives "-" a descriptor of its own, so standard input and a named file go through the
    // same reading code.
    const net::FileDescriptor file(path == "-" ? ::dup(STDIN_FILENO)
                                               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        // errno is read right after the failed open or dup, before anything else can change it.
        reason = SystemText(errno);
        return false;
    }
    // Reads in 64 KiB chunks, appending each until read returns 0 at end of file; EINTR repeats
    // the same read.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = SystemText(errno);
            return false;
        }
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

int Decode(const std::vector<std::string> &args)
{
    // Both default ports are shown unless --ports is given, whose list replaces them rather than
    // adding to them.
    std::set<std::uint16_t> ports {GprsPort, EthernetPort};
    bool hex = false;
    std::vector<std::string> rest;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // After "--", and for any argument that is not an option, the argument is a file name or a
        // hex line.
        if (!options || !IsOption(args[i])) {
            rest.push_back(args[i]);
        } else if (args[i] == "--") {
            options = false;
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::cout << DecodeUsageText();
            return 0;
        } else if (args[i] == "--hex") {
            hex = true;
        } else if (args[i] == "--ports" && i + 1 >= args.size()) {
            return UsageError("--ports needs a value");
        } else if (args[i] == "--ports") {
            ports.clear();
            std::istringstream list(args[++i]);
            std::string item;
            int port = 0;
            // Items are split on commas; an empty item, as in the middle of "1,,2", fails Number
            // and is refused.
            while (std::getline(list, item, ',')) {
                if (!Number(item, 65535, port))
                    return UsageError("not a port: " + item);
                ports.insert(static_cast<std::uint16_t>(port));
            }
        } else {
            return UsageError("unknown option: " + args[i]);
        }
    }

    if (hex) {
        // Hex lines come from the arguments, or from standard input, one per line, when there are
        // none.
        std::vector<std::string> lines = rest;
        if (lines.empty()) {
            std::string line;
            while (std::getline(std::cin, line))
                lines.push_back(line);
        }
        for (const std::string &line : lines) {
            // Lines of only spaces, tabs and carriage returns are skipped.
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            sim::Action action;
            std::string error;
            // Prefixing "hex " reuses the action parser, so the same byte forms and the same size
            // limit apply as in a script.
            if (!sim::ParseAction("hex " + line, action, error))
                return UsageError("not a hex datagram: " + line);
            const capture::PaneLines pane = capture::DecodeForPanes(action.bytes, "0.0.0.0", 1);
            std::cout << Win1250ToTerminalUtf8(pane.hex) << "\n  " << capture::DecodedText(pane)
                      << "\n";
        }
        return 0;
    }

    if (rest.empty())
        return UsageError("decode needs a capture file");
    int status = 0;
    for (const std::string &path : rest) {
        std::vector<capture::CapturedDatagram> datagrams;
        std::string error;
        int packets = 0;
        // One unreadable capture ends the whole decode with status 2, even after earlier files
        // were printed.
        if (!capture::ReadCapture(path, ports, datagrams, error, &packets)) {
            std::cerr << "ulmido-terminal: " << path << ": " << error << "\n";
            return ExitUsage;
        }
        // The file-name header appears only when several captures are decoded.
        if (rest.size() > 1)
            std::cout << "== " << path << "\n";
        // A capture with no datagram on the ports sets status 1, but the remaining files are still
        // decoded.
        if (datagrams.empty()) {
            std::string list;
            for (const std::uint16_t port : ports)
                list += (list.empty() ? "" : ",") + std::to_string(port);
            std::cerr << "ulmido-terminal: " << path << ": no datagram on UDP port"
                      << (ports.size() == 1 ? " " : "s ") << list << " among the " << packets
                      << " packet" << (packets == 1 ? "" : "s") << " read\n";
            status = ExitFailed;
            continue;
        }
        std::cout << capture::FormatCapture(datagrams, 1);
        // Status 1 when any report in this file was not acknowledged right; decoding still goes on
        // with the next file.
        if (capture::NotAcknowledgedRight(capture::MatchCapture(datagrams)) > 0)
            status = ExitFailed;
    }
    return status;
}

int Run(const std::vector<std::string> &args)
{
    // "decode" counts only as the first argument; after any option it is read as an action word.
    if (!args.empty() && args[0] == "decode")
        return Decode({args.begin() + 1, args.end()});

    Options options;
    std::size_t i = 0;
    // Options end at the first argument that is not one, or just after "--"; from i on, every
    // argument belongs to the action.
    for (; i < args.size() && IsOption(args[i]); ++i) {
        const std::string &option = args[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "-h" || option == "--help") {
            std::cout << UsageText();
            return 0;
        }
        if (option == "--version") {
            std::cout << "ulmido-terminal " << ULMIDO_VERSION << "\n";
            return 0;
        }
        // Every option other than help and version takes the next argument as its value, even one
        // that begins with a dash.
        static const char *const WithValue[]
            = {"--type", "--object", "--to", "--listen", "--timeout", "--retries", "--script"};
        if (std::find(std::begin(WithValue), std::end(WithValue), option) == std::end(WithValue))
            return UsageError("unknown option: " + option);
        if (i + 1 >= args.size())
            return UsageError(option + " needs a value");
        const std::string &value = args[++i];
        if (option == "--type") {
            if (value != "X" && value != "Y")
                return UsageError("--type is X (GPRS) or Y (Ethernet)");
            options.type = value == "X" ? TerminalType::GPRS : TerminalType::Ethernet;
        } else if (option == "--object") {
            if (!Number(value, 9999, options.object))
                return UsageError("--object is a number from 0 to 9999");
        } else if (option == "--to") {
            // ReadTarget has already printed the reason, so its nonzero status is returned as it
            // is.
            if (const int status = ReadTarget(value, options.to))
                return status;
            options.toGiven = true;
        } else if (option == "--listen") {
            if (!net::ParseEndpoint(value, options.listen))
                return UsageError("--listen is ADDRESS:PORT, such as 0.0.0.0:9000");
        } else if (option == "--timeout") {
            // Number accepts 0, so a zero timeout is refused separately.
            if (!Number(value, 600000, options.timeoutMs) || options.timeoutMs == 0)
                return UsageError("--timeout is a number of milliseconds, 1 to 600000");
        } else if (option == "--retries") {
            if (!Number(value, 100, options.retries))
                return UsageError("--retries is a number from 0 to 100");
        } else {
            options.script = value;
        }
    }
    // Filled after the loop, so --type counts wherever it stands among the options.
    if (!options.toGiven)
        options.to = {net::LoopbackAddress, std::uint16_t(PortOf(options.type))};

    std::vector<sim::Action> actions;
    std::string error;
    if (!options.script.empty()) {
        // A script and an action on the command line exclude each other.
        if (i < args.size())
            return UsageError("give either --script or an action, not both");
        std::string text;
        // A script that cannot be read fails with status 1; a script with a bad line is a usage
        // error with status 2, and since the whole script is parsed before the socket is made,
        // nothing has been sent.
        if (!ReadFile(options.script, text, error))
            return Failure("cannot read " + options.script + ": " + error);
        if (!sim::ParseScript(text, actions, error))
            return UsageError(options.script + ": " + error);
    } else {
        if (i >= args.size())
            return UsageError("no action given");
        std::string line;
        // The arguments are joined with single spaces into one line, so "text AB CD" given as
        // three arguments parses as the line "text AB CD".
        for (; i < args.size(); ++i)
            line += (line.empty() ? "" : " ") + args[i];
        sim::Action action;
        if (!sim::ParseAction(line, action, error))
            return UsageError(error);
        actions.push_back(action);
    }

    // 0 for X and 1 for Y: the type index DecodeForPanes takes.
    const int selectedType = options.type == TerminalType::GPRS ? 0 : 1;
    // A socket that cannot be made or bound throws, and main turns that into one line and status
    // 1.
    const net::UdpSocket socket(options.listen);
    // Sent datagrams are decoded as coming from the --listen address, received ones from the
    // peer's address.
    const std::string self = net::DottedAddress(options.listen.address);
    sim::TerminalOptions terminalOptions;
    terminalOptions.peer = options.to;
    terminalOptions.timeout = std::chrono::milliseconds(options.timeoutMs);
    terminalOptions.retransmissions = options.retries;
    std::cout << "Terminal " << (selectedType == 0 ? "X (GPRS)" : "Y (Ethernet)") << ", object "
              << options.object << ", at " << net::EndpointText(socket.Local()) << ", sending to "
              << net::EndpointText(options.to) << "\n";
    sim::Terminal terminal(
        socket, terminalOptions,
        [&](bool sent, const net::Endpoint &peer, const sim::Bytes &datagram) {
            const std::string fromIP = sent ? self : net::DottedAddress(peer.address);
            std::cout << sim::FormatDatagram(
                sim::ClockText(std::chrono::system_clock::now()), sent, net::EndpointText(peer),
                capture::DecodeForPanes(datagram, fromIP, selectedType))
                      << std::flush;
        });
    // Each datagram that did not end as expected counts once, and any such count gives status 1.
    const int failures
        = sim::RunActions(actions, terminal, options.type, options.object, std::cout);
    if (terminal.CommandsAnswered() > 0)
        std::cout << "Commands answered: " << terminal.CommandsAnswered() << "\n";
    if (failures > 0) {
        std::cout << "FAILED: " << failures
                  << " datagram(s) did not end as expected (see the FAIL lines)\n";
        return ExitFailed;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Whatever the system would not give (memory, a socket, a descriptor) ends the run in one
    // line, never in an abort.
    try {
        // argv[0] is dropped, so Run sees only the arguments.
        return Run({argv + 1, argv + argc});
    } catch (const std::bad_alloc &) {
        // Written with one write call from a static buffer, needing no further memory; sizeof line
        // - 1 leaves out the terminating zero.
        static const char line[] = "ulmido-terminal: not enough memory for its buffers\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        return ExitFailed;
    } catch (const std::exception &e) {
        // Any other exception, such as a socket or send failure, ends the run in one line on
        // standard error with status 1.
        std::cerr << "ulmido-terminal: " << e.what() << "\n";
        return ExitFailed;
    }
}
