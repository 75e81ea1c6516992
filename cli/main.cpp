// ulmido-cli: Ulmido's side of the exchange with a terminal, without a window.

#include "Commands.h"

#include <clocale>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    // Arguments come, and lines go out, in the locale's encoding; the system's reasons in its
    // language.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");

    cli::Output output;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Before the subcommand, only the program's own options; "--" ends them.
    if (!args.empty() && args[0] == "--")
        args.erase(args.begin());
    else if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        output.Add(cli::UsageText());
        return output.Flush() ? 0 : cli::ExitFailed;
    } else if (!args.empty() && args[0] == "--version") {
        output.Add(cli::VersionText());
        return output.Flush() ? 0 : cli::ExitFailed;
    } else if (!args.empty() && args[0].size() > 1 && args[0][0] == '-')
        return cli::UsageError(output, "unknown option " + args[0].substr(0, args[0].find('=')));
    if (args.empty())
        return cli::UsageError(output, "no subcommand: send, order, listen or decode");
    const std::string &command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "send")
        return cli::RunSend(rest, output);
    if (command == "order")
        return cli::RunOrder(rest, output);
    if (command == "listen")
        return cli::RunListen(rest, output);
    if (command == "decode")
        return cli::RunDecode(rest, output);
    return cli::UsageError(output, "unknown subcommand " + command);
}
