// ulmido-cli's subcommands, each in its own file (SendCommand.cpp for send and order,
// ListenCommand.cpp, DecodeCommand.cpp). Each takes the arguments after its name and gives the
// exit status: 0 done, 1 a failure at run time (a port that cannot be bound, a send the system
// refused, an ICMP error for it or nothing back within --wait, a lookup that could not be made, a
// recording that failed, a listen whose --count or --until was not met, a line of standard input
// that is not hex digits); 2 a usage error (a bad option or argument, an unknown host, an input
// that would not be sent as written). Every message is one line on standard error; nothing is
// sent unless everything before it succeeded.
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

// The text of --help: every subcommand's usage.
std::string UsageText();
// The text of SUBCOMMAND --help: that subcommand's usage alone.
std::string SubcommandUsage(const std::string &subcommand);
// The text of --version.
std::string VersionText();

// "ulmido-cli: MESSAGE (see ulmido-cli --help)" on standard error, for a command line not
// understood; ExitUsage.
int UsageError(Output &output, const std::string &message);
// "ulmido-cli: MESSAGE" on standard error, for arguments understood but refused; ExitUsage.
int Refusal(Output &output, const std::string &message);

// A subcommand's arguments into parsed; false, with the exit status, when the run ends here: the
// subcommand's usage printed for --help, or the version for --version (0), or an option not
// understood (ExitUsage).
bool ReadCommandLine(const std::string &subcommand, const std::vector<std::string> &args,
                     std::initializer_list<OptionRule> rules, Output &output, Arguments &parsed,
                     int &status);

} // namespace cli
