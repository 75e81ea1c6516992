/*
 * Keeps the options as name and value pairs in the order given, so Has, Last and All are linear
 * scans. ParseArguments fills them against the subcommand's rules, and ParseDecimal checks numeric
 * values.
 */
#include "Arguments.h"

#include <algorithm>

namespace cli {

bool Arguments::Has(const std::string &name) const
{
    return std::any_of(options.begin(), options.end(),
                       [&name](const auto &option) { return option.first == name; });
}

// Scans every option, so the last one wins: "--port 1 --port 2" gives "2".
std::string Arguments::Last(const std::string &name) const
{
    std::string value;
    for (const auto &option : options) {
        if (option.first == name)
            value = option.second;
    }
    return value;
}

std::vector<std::string> Arguments::All(const std::string &name) const
{
    std::vector<std::string> values;
    for (const auto &option : options) {
        if (option.first == name)
            values.push_back(option.second);
    }
    return values;
}

bool ParseArguments(const std::vector<std::string> &args, std::initializer_list<OptionRule> rules,
                    Arguments &parsed, std::string &error)
{
    // parsed is reset first. A failed parse leaves in it only what was read before the error.
    parsed = Arguments();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" and a dash with a digit, like "-1", count as positionals.
        const bool looksLikeOption
            = arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
        if (optionsEnded || !looksLikeOption) {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        if (arg == "--version") {
            parsed.version = true;
            continue;
        }
        // The name is everything before the first "=", so "--port=8024" looks up "--port" with the
        // value "8024".
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&name](const OptionRule &s) { return name == s.name; });
        if (rule == rules.end() || arg.rfind("--", 0) != 0) {
            error = "unknown option " + name;
            return false;
        }
        if (!rule->takesValue) {
            if (equals != std::string::npos) {
                error = name + " takes no value";
                return false;
            }
            parsed.options.emplace_back(name, std::string());
            continue;
        }
        if (equals != std::string::npos) {
            parsed.options.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is the value even when it begins with a dash: "--until -x" gives
            // "-x".
            parsed.options.emplace_back(name, args[++i]);
        } else {
            error = name + " needs a value";
            return false;
        }
    }
    return true;
}

bool ParseDecimal(const std::string &text, long long min, long long max, long long &value)
{
    // At most 18 digits always fit in long long, so stoll cannot overflow. Leading zeros are
    // allowed: "007" gives 7.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    value = std::stoll(text);
    return value >= min && value <= max;
}

} // namespace cli
