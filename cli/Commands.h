// ulmido-cli's subcommands. Each takes the arguments after its name and gives the exit status:
// 0 done, 1 a failure of the network (a port that cannot be bound, a send the system refused, a
// lookup that could not be made) or of the recording, or a listen whose --count or --until was
// not met; 2 a usage error (a bad option or argument, an unknown host, an input from which the
// window would send nothing). Every message is one line on standard error; nothing is sent
// unless everything before it succeeded.
#pragma once

#include "Arguments.h"
#include "Output.h"

#include <string>
#include <vector>

namespace cli {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

int RunSend(const std::vector<std::string> &args, Output &output);
int RunOrder(const std::vector<std::string> &args, Output &output);
int RunListen(const std::vector<std::string> &args, Output &output);
int RunDecode(const std::vector<std::string> &args, Output &output);

// The text of --help.
std::string UsageText();

// "ulmido-cli: MESSAGE (see ulmido-cli --help)" on standard error, for a command line not
// understood; ExitUsage.
int UsageError(Output &output, const std::string &message);
// "ulmido-cli: MESSAGE" on standard error, for arguments understood but refused; ExitUsage.
int Refusal(Output &output, const std::string &message);

// A subcommand's arguments into parsed; false, with the exit status, when the run ends here: the
// usage printed for --help (0), or an option not understood (ExitUsage).
bool ReadCommandLine(const std::vector<std::string> &args, std::initializer_list<OptionRule> rules,
                     Output &output, Arguments &parsed, int &status);

} // namespace cli
