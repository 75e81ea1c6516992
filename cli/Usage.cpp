#include "Commands.h"

#include "Protocol.h"

namespace cli {

std::string UsageText()
{
    const std::string gprs = std::to_string(GprsPort);
    const std::string ethernet = std::to_string(EthernetPort);
    return R"(Usage:
  ulmido-cli send [OPTION]... HOST:PORT LINE             send a data line, as "Wyślij"
  ulmido-cli order [OPTION]... HOST:PORT NUMBER ENTRY    send a command frame, as "Wyślij rozkaz"
  ulmido-cli listen [OPTION]...                          answer and print what arrives
  ulmido-cli decode [--gprs] [--json] HEX...             decode one datagram
  ulmido-cli --help | --version

Ulmido's side of the exchange with a terminal, without a window: what it sends, answers and
prints is what the window would send, answer and show.

send and order:
  HOST:PORT        the terminal: an IPv4 address (as "Adres IP terminala" takes it) or a host
                   name, and a port from 1 to 65535
  LINE             a data line as "Dane" takes it: without a double quote its characters, with
                   one a comma-separated list of hex bytes and "quoted text" ("AT",0D,0A);
                   only its first 64 characters count
  NUMBER           the terminal number, as "Numer terminala" takes it
  ENTRY            a command-list entry: its first two characters are the code in hex, as in
                   rozkazy.txt ("A0", "05 Odczyt stanu wejść"); A0 and A1 carry the date and
                   time now
  --counter N      the frame counter, 0 to 255 (default 0)
  --gprs           the GPRS terminal: marker X (default the Ethernet terminal, Y); with
                   --wait also the selected type for the notices
  --from PORT      send from this local port (default one the system chooses)
  --wait MS        then, for MS milliseconds, handle every datagram that reaches the socket as
                   the window would: print it (its line, and its dump line below it) and answer
                   it at the sender's address and PORT
  --json           with --wait, one JSON object a datagram
Where the window sends nothing (a line that gives no byte, a NUMBER that is no integer or
is -1, an ENTRY whose code reads as -1), nothing is sent and the reason is told: status 2.

listen:
  --port P         bind UDP port P on every address; again for more ports (default )"
           + gprs + " and " + ethernet + R"(,
                   the window's two channels); 0 takes a free port. Each port bound is told
                   on standard error: "ulmido-cli: listening on 0.0.0.0:P"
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
It also ends at SIGINT, SIGTERM or SIGHUP, with every answer sent and the recording written.

Each datagram is printed as "TIME FROM PORT LINE": the time the system received it, the
sender ADDRESS:PORT, the local port and the decoded line as the left pane shows it. A JSON
object has the keys time, time_ns, from, port, bytes, dump, line, kind, object, from_self,
answer, answer_to, answer_refused, notice. The notice about the other terminal type
("vGPRS w Ethernet", "Ethernet w vGPRS") goes to standard error. Datagrams of 65 bytes or
more are neither printed nor answered (told on standard error); a datagram from ulmido-cli's
own ports on this host is printed but not answered.

decode HEX...: the dump line and the decoded line of one datagram given as hex digits
("0C 01 05 ..." or "0C0105..."), as the panes would show it; --json prints its object.

Text is Windows-1250 on the wire and the locale's encoding on the terminal. A control character
in a line is printed as its control picture (a line feed as U+240A, as the panes show it), a
character the locale cannot show as "?".

Exit status: 0 done; 1 a port that cannot be bound, a send or an answer the system refused, a
recording that failed, or a listen whose --count or --until was not met; 2 a usage error, an
unknown host, or an input from which the window would send nothing.
)";
}

int UsageError(Output &output, const std::string &message)
{
    output.Message(message + " (see ulmido-cli --help)");
    return ExitUsage;
}

bool ReadCommandLine(const std::vector<std::string> &args, std::initializer_list<OptionRule> rules,
                     Output &output, Arguments &parsed, int &status)
{
    std::string error;
    if (!ParseArguments(args, rules, parsed, error)) {
        status = UsageError(output, error);
        return false;
    }
    if (parsed.help) {
        output.Add(UsageText());
        status = output.Flush() ? 0 : ExitFailed;
        return false;
    }
    return true;
}

int Refusal(Output &output, const std::string &message)
{
    output.Message(message);
    return ExitUsage;
}

} // namespace cli
