// ulmido-cli: Ulmido's side of the exchange with a terminal, without a window.

#include "Commands.h"
#include "SystemText.h"

#include <cerrno>
#include <clocale>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

int Run(const std::vector<std::string> &arguments, cli::Output &output)
{
    std::vector<std::string> args = arguments;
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

// A failure that ends the run from deep inside it (a buffer, a descriptor or a mapping that the
// system would not give) in one line. The line is made with what little memory is left; when even
// that fails, a fixed one is written.
int Tell(cli::Output &output, const char *what, int error) noexcept
{
    try {
        output.Message(error != 0 ? std::string(what) + ": " + cli::Reason(error) : what);
    } catch (...) {
        static const char fixed[] = "ulmido-cli: out of memory\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, fixed, sizeof fixed - 1);
    }
    return cli::ExitFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    // Arguments come, and lines go out, in the locale's encoding; the system's reasons in its
    // language.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");

    cli::Output output;
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc), output);
    } catch (const std::bad_alloc &) {
        return Tell(output, "not enough memory for its buffers", ENOMEM);
    } catch (const std::exception &failure) {
        // A std::system_error's text names what could not be had, with the system's reason.
        return Tell(output, failure.what(), 0);
    }
}
