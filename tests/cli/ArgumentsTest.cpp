/*
 * Checks cli::ParseArguments and cli::ParseDecimal against tables of cases. Every command line is
 * parsed with the same three option rules into a fresh Arguments and error string. Each case then
 * compares the option pairs in their order, the positionals, and the help and version flags, or
 * the exact error text when parsing is refused. One parsed line checks the Last, All and Has
 * accessors.
 */
#include "Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --port and --until take a value and --json takes none. Rule names include their two dashes, so a
// one-dash spelling such as -port matches no rule.
const std::initializer_list<cli::OptionRule> Specs
    = {{"--port", true}, {"--json", false}, {"--until", true}};

TEST(Arguments, TakesOptionsAndPositionalsInAnyOrder)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> options;
        std::vector<std::string> positionals;
        bool help;
    };
    // Options come back as name and value pairs in the order given, with repeats kept. A flag and
    // an empty value after = both pair with an empty string. An option that takes a value consumes
    // the next argument even if it starts with a dash, and -h or --help sets help without being
    // stored.
    const std::vector<Case> cases = {
        {"value as the next argument", {"--port", "8024"}, {{"--port", "8024"}}, {}, false},
        {"value after =", {"--port=8024"}, {{"--port", "8024"}}, {}, false},
        {"an empty value after =", {"--until="}, {{"--until", ""}}, {}, false},
        {"a value that begins with a dash", {"--until", "-x"}, {{"--until", "-x"}}, {}, false},
        {"repeated", {"--port", "1", "--port", "2"}, {{"--port", "1"}, {"--port", "2"}}, {}, false},
        {"between positionals", {"a:1", "--json", "b"}, {{"--json", ""}}, {"a:1", "b"}, false},
        {"a negative number is positional", {"h:1", "-1", "41"}, {}, {"h:1", "-1", "41"}, false},
        {"a lone dash is positional", {"-"}, {}, {"-"}, false},
        {"after --, options are positional", {"--", "--json", "-x"}, {}, {"--json", "-x"}, false},
        {"help anywhere", {"a", "-h"}, {}, {"a"}, true},
        {"long help", {"--help", "--json"}, {{"--json", ""}}, {}, true},
    };
    // SCOPED_TRACE labels each failure with the case name. The ASSERT inside the loop ends the
    // whole test at the first refused case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cli::Arguments parsed;
        std::string error;
        ASSERT_TRUE(cli::ParseArguments(c.args, Specs, parsed, error)) << error;
        EXPECT_EQ(parsed.options, c.options);
        EXPECT_EQ(parsed.positionals, c.positionals);
        EXPECT_EQ(parsed.help, c.help);
    }
}

TEST(Arguments, RefusesWhatItDoesNotKnow)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        std::string error;
    };
    // Error texts are compared exactly. For --bogus=1 only the name before = appears in the
    // message.
    const std::vector<Case> cases = {
        {"unknown long option", {"--bogus"}, "unknown option --bogus"},
        {"unknown long option with a value", {"--bogus=1"}, "unknown option --bogus"},
        {"one dash", {"-x"}, "unknown option -x"},
        {"a known option with one dash", {"-port", "1"}, "unknown option -port"},
        {"value missing", {"--port"}, "--port needs a value"},
        {"value to an option that takes none", {"--json=yes"}, "--json takes no value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cli::Arguments parsed;
        std::string error;
        EXPECT_FALSE(cli::ParseArguments(c.args, Specs, parsed, error));
        EXPECT_EQ(error, c.error);
    }
}

// --help and --version are taken anywhere among the options, as the other programs take them.
TEST(Arguments, HelpAndVersionAnywhere)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        bool help;
        bool version;
        std::vector<std::string> positionals;
    };
    // -- ends option parsing, so a --version after it is a positional and version stays false.
    const std::vector<Case> cases = {
        {"version alone", {"--version"}, false, true, {}},
        {"version after an argument", {"a:1", "--version"}, false, true, {"a:1"}},
        {"both", {"-h", "--version"}, true, true, {}},
        {"version after --", {"--", "--version"}, false, false, {"--version"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cli::Arguments parsed;
        std::string error;
        ASSERT_TRUE(cli::ParseArguments(c.args, Specs, parsed, error)) << error;
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.positionals, c.positionals);
    }
}

TEST(Arguments, LastAndAllValues)
{
    cli::Arguments parsed;
    std::string error;
    // Both the separate form and the = form count as occurrences, and Last returns the latest one.
    // An option never given also yields an empty string from Last, the same as a flag, so only Has
    // tells the two apart.
    ASSERT_TRUE(cli::ParseArguments({"--port", "1", "--port=2", "--json"}, Specs, parsed, error));
    EXPECT_EQ(parsed.Last("--port"), "2");
    EXPECT_EQ(parsed.All("--port"), std::vector<std::string>({"1", "2"}));
    EXPECT_TRUE(parsed.Has("--json"));
    EXPECT_FALSE(parsed.Has("--until"));
    EXPECT_EQ(parsed.Last("--until"), "");
}

TEST(Arguments, DecimalNumbersInTheirRange)
{
    struct Case
    {
        const char *text;
        bool taken;
        long long value;
    };
    // Only plain decimal digits within 0 to 255 are accepted, leading zeros included. A sign,
    // spaces, hex, a fraction, an empty string or a number too large for the range are all
    // refused.
    const std::vector<Case> cases = {
        {"0", true, 0},     {"255", true, 255}, {"0255", true, 255},
        {"256", false, 0},  {"", false, 0},     {"-1", false, 0},
        {"+1", false, 0},   {" 1", false, 0},   {"1 ", false, 0},
        {"0x10", false, 0}, {"1.5", false, 0},  {"99999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // -7 only marks the start value. It is compared only for accepted cases, so what a refused
        // call leaves in value is not tested.
        long long value = -7;
        EXPECT_EQ(cli::ParseDecimal(c.text, 0, 255, value), c.taken);
        if (c.taken) {
            EXPECT_EQ(value, c.value);
        }
    }
}

} // namespace
