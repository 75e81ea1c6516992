// A subcommand's arguments: long options with a value as the next argument or after "="
// ("--port 8024", "--port=8024"), options that take none, and positional arguments, in any
// order. "--" ends the options; an argument that begins with a dash and a digit ("-1") is a
// positional argument, not an option.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct OptionRule
{
    const char *name; // "--port"
    bool takesValue;
};

struct Arguments
{
    // Each option given, in order, with its value (empty for one that takes none).
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positionals;
    bool help = false; // -h or --help among them
    bool version = false; // --version among them

    bool Has(const std::string &name) const;
    // The last value given for name; empty when none.
    std::string Last(const std::string &name) const;
    // Every value given for name, in order.
    std::vector<std::string> All(const std::string &name) const;
};

// False with error set (for standard error, without the program's name) for an unknown option, an
// option without its value, or a value given to an option that takes none.
bool ParseArguments(const std::vector<std::string> &args, std::initializer_list<OptionRule> rules,
                    Arguments &parsed, std::string &error);

// A decimal number from min to max, digits only (no sign, no blanks).
bool ParseDecimal(const std::string &text, long long min, long long max, long long &value);

} // namespace cli
