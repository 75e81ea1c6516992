// The command line: what ParseOptions takes for Ulmido, what it leaves for Qt, and what it
// refuses.

#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Default is passed to ParseOptions as the fallback address, so every accepted row without
// --address expects it back unchanged, and refused rows expect nothing.
const std::string Default = "192.0.2.1";

// One row of the table: the arguments given and the outcome expected from ParseOptions. Refused
// rows still fill every field, with empty strings and false, but TableOfCommandLines stops
// comparing after the error.
struct OptionsCase
{
    const char *name;
    // Parse puts "ulmido" before these, so a row never writes the program name itself.
    std::vector<std::string> arguments; // after the program name
    // Expected when accepted (error empty); only error is compared when refused.
    std::string address;
    std::string captureFile;
    std::string captureDir;
    bool help;
    bool version;
    // The test puts "ulmido" before this list before comparing, because the parsed rest keeps the
    // program name as its first entry.
    std::vector<std::string> rest; // after the program name
    // An empty error marks the row as accepted; any other text must equal the parser's message
    // exactly.
    std::string error;
};

// Every option that QApplication and QGuiApplication document for this platform, each with a
// value where it takes one: all of them are left for Qt as they stand.
std::vector<std::string> EveryQtOption()
{
    // The two-column layout does not match the pairs. Read in order, -widgetcount and -reverse
    // take no value, and every other option is followed by its own value. For example,
    // -widgetcount is followed directly by -platform xcb. The row that uses this list expects the
    // same list back as rest, in this order.
    return {"-style",       "Fusion",
            "-stylesheet",  "look.qss",
            "-widgetcount", "-platform",
            "xcb",          "-platformpluginpath",
            "/opt/plugins", "-platformtheme",
            "gtk3",         "-plugin",
            "tslib",        "-qmljsdebugger",
            "port:1234",    "-qwindowgeometry",
            "600x400",      "-qwindowicon",
            "ulmido.png",   "-qwindowtitle",
            "Ulmido",       "-reverse",
            "-session",     "s1",
            "-display",     ":1",
            "-geometry",    "600x400+10+10"};
}

// The table is built once, at the first call, as a function-local static. EveryQtOption therefore
// runs only then, and the returned reference stays valid for the whole test.
const std::vector<OptionsCase> &Cases()
{
    // Rows fall into groups: accepted ones of ours, Qt's options passed through, and refusals.
    // Some rows pin down less obvious rules. A later --address overrides an earlier one. --help
    // does not stop parsing, so an unknown option after it is still refused. The argument after an
    // option of ours is taken as its value even when it starts with a dash. "--" alone is
    // accepted, but any argument after it is refused. Of Qt's options, -style, -stylesheet and
    // -qmljsdebugger are accepted with =value, while -platform=offscreen is not.
    static const std::vector<OptionsCase> cases = {
        {"nothing", {}, Default, "", "", false, false, {}, ""},

        // Values as the next argument and after "=".
        {"address as the next argument",
         {"--address", "10.0.0.5"},
         "10.0.0.5",
         "",
         "",
         false,
         false,
         {},
         ""},
        {"address after =", {"--address=10.0.0.5"}, "10.0.0.5", "", "", false, false, {}, ""},
        {"host name",
         {"--address", "terminal.example"},
         "terminal.example",
         "",
         "",
         false,
         false,
         {},
         ""},
        {"value with = inside", {"--address=a=b"}, "a=b", "", "", false, false, {}, ""},
        {"last address wins",
         {"--address", "10.0.0.5", "--address=10.0.0.6"},
         "10.0.0.6",
         "",
         "",
         false,
         false,
         {},
         ""},
        {"capture file", {"--capture", "run.pcap"}, Default, "run.pcap", "", false, false, {}, ""},
        {"capture file after =",
         {"--capture=run.pcap"},
         Default,
         "run.pcap",
         "",
         false,
         false,
         {},
         ""},
        {"capture folder",
         {"--capture-dir", "/tmp/x"},
         Default,
         "",
         "/tmp/x",
         false,
         false,
         {},
         ""},
        {"capture folder after =",
         {"--capture-dir=/tmp/x"},
         Default,
         "",
         "/tmp/x",
         false,
         false,
         {},
         ""},
        {"help", {"--help"}, Default, "", "", true, false, {}, ""},
        {"short help", {"-h"}, Default, "", "", true, false, {}, ""},
        {"version", {"--version"}, Default, "", "", false, true, {}, ""},
        {"every option at once",
         {"--capture-dir", "d", "--address=10.0.0.7", "--version", "--help"},
         "10.0.0.7",
         "",
         "d",
         true,
         true,
         {},
         ""},

        // Qt's own one-dash options, with their values, stay for Qt in their order.
        {"Qt's options left for Qt",
         {"-platform", "offscreen", "-style", "Fusion"},
         Default,
         "",
         "",
         false,
         false,
         {"-platform", "offscreen", "-style", "Fusion"},
         ""},
        {"Qt's options between ours",
         {"-platform", "offscreen", "--address", "10.0.0.5", "-reverse"},
         "10.0.0.5",
         "",
         "",
         false,
         false,
         {"-platform", "offscreen", "-reverse"},
         ""},
        {"Qt's option with its value after =",
         {"-style=Fusion", "-stylesheet=look.qss", "-qmljsdebugger=port:1234"},
         Default,
         "",
         "",
         false,
         false,
         {"-style=Fusion", "-stylesheet=look.qss", "-qmljsdebugger=port:1234"},
         ""},
        {"every documented Qt option", EveryQtOption(), Default, "", "", false, false,
         EveryQtOption(), ""},
        {"value of Qt's that begins with a dash",
         {"-qwindowtitle", "-x-"},
         Default,
         "",
         "",
         false,
         false,
         {"-qwindowtitle", "-x-"},
         ""},
        {"one-dash value of an option of ours is ours",
         {"--address", "-x"},
         "-x",
         "",
         "",
         false,
         false,
         {},
         ""},

        // Refused.
        {"missing value at the end",
         {"--address"},
         "",
         "",
         "",
         false,
         false,
         {},
         "option --address needs a value"},
        {"empty value after =",
         {"--address="},
         "",
         "",
         "",
         false,
         false,
         {},
         "option --address needs a value"},
        {"empty value as the next argument",
         {"--address", ""},
         "",
         "",
         "",
         false,
         false,
         {},
         "option --address needs a value"},
        {"missing capture file",
         {"--capture"},
         "",
         "",
         "",
         false,
         false,
         {},
         "option --capture needs a value"},
        {"missing capture folder",
         {"--address", "10.0.0.5", "--capture-dir"},
         "",
         "",
         "",
         false,
         false,
         {},
         "option --capture-dir needs a value"},
        {"unknown long option",
         {"--bogus"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: --bogus"},
        {"unknown option after help",
         {"--help", "--bogus"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: --bogus"},
        {"longer name of ours",
         {"--addresses=10.0.0.5"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: --addresses=10.0.0.5"},
        {"prefix of ours",
         {"--addr", "10.0.0.5"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: --addr"},
        {"flag with a value",
         {"--help=yes"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: --help=yes"},
        {"two dashes alone end the options", {"--"}, Default, "", "", false, false, {}, ""},
        {"an argument after the options' end",
         {"--", "--help"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown argument: --help"},
        {"both capture options",
         {"--capture", "a.pcap", "--capture-dir", "d"},
         "",
         "",
         "",
         false,
         false,
         {},
         "give either --capture or --capture-dir, not both"},
        {"both capture options after =",
         {"--capture-dir=d", "--capture=a.pcap"},
         "",
         "",
         "",
         false,
         false,
         {},
         "give either --capture or --capture-dir, not both"},
        {"capture to standard output",
         {"--capture", "-"},
         "",
         "",
         "",
         false,
         false,
         {},
         "--capture - (standard output) is for ulmido-cli listen; the window records to a file"},
        {"argument of no option",
         {"10.0.0.5"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown argument: 10.0.0.5"},
        {"argument after an option of ours and its value",
         {"--address", "10.0.0.5", "stray"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown argument: stray"},
        {"argument after a value of Qt's",
         {"-platform", "offscreen", "stray"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown argument: stray"},
        {"empty argument", {""}, "", "", "", false, false, {}, "unknown argument: "},
        {"lone dash", {"-"}, "", "", "", false, false, {}, "unknown argument: -"},

        // One dash, not Qt's: refused before Qt starts, display or not.
        {"unknown one-dash option", {"-x"}, "", "", "", false, false, {}, "unknown option: -x"},
        {"unknown one-dash option after Qt's",
         {"-platform", "offscreen", "-notaqtoption"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: -notaqtoption"},
        {"Qt's name as a longer word",
         {"-reversed"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: -reversed"},
        {"Qt's option that takes no = value",
         {"-platform=offscreen"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: -platform=offscreen"},
        {"Qt's flag with a = value",
         {"-reverse=yes"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: -reverse=yes"},
        {"Qt's option with two dashes",
         {"--platform", "offscreen"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: --platform"},
        {"one dash before a name of ours",
         {"-address", "10.0.0.5"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown option: -address"},
        {"argument after a flag of Qt's",
         {"-reverse", "stray"},
         "",
         "",
         "",
         false,
         false,
         {},
         "unknown argument: stray"},
        {"Qt's option without its value",
         {"-platform"},
         "",
         "",
         "",
         false,
         false,
         {},
         "option -platform needs a value"},
        {"Qt's option without its value after ours",
         {"--address", "10.0.0.5", "-style"},
         "",
         "",
         "",
         false,
         false,
         {},
         "option -style needs a value"},
    };
    // A reference to the static, not a copy.
    return cases;
}

OptionsResult Parse(const std::vector<std::string> &arguments)
{
    // The pointers point into the caller's strings, which stay alive for the call because
    // arguments is a reference to the row's own vector.
    std::vector<const char *> argv = {"ulmido"};
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    // Default is given to ParseOptions as the address to use when --address is absent.
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), Default);
}

} // namespace

// Every row runs inside one test, so a failure does not stop the remaining rows.
TEST(ParseOptions, TableOfCommandLines)
{
    for (const OptionsCase &c : Cases()) {
        // Without this trace, a failed expectation in the loop would not say which row it came
        // from.
        SCOPED_TRACE(c.name);
        const OptionsResult result = Parse(c.arguments);
        // The error is compared on every row, so an accepted row that unexpectedly fails shows the
        // parser's message here.
        EXPECT_EQ(result.error, c.error);
        // Once a row is refused, its other fields are not compared: the table does not define what
        // options hold after a refusal.
        if (!c.error.empty())
            continue;
        EXPECT_EQ(result.options.address, c.address);
        EXPECT_EQ(result.options.captureFile, c.captureFile);
        EXPECT_EQ(result.options.captureDir, c.captureDir);
        EXPECT_EQ(result.options.help, c.help);
        EXPECT_EQ(result.options.version, c.version);
        // For example, the row "Qt's options left for Qt" expects {"ulmido", "-platform",
        // "offscreen", "-style", "Fusion"}. That is the argument list, program name included, that
        // remains for Qt.
        std::vector<std::string> rest = {"ulmido"};
        rest.insert(rest.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(result.rest, rest);
    }
}

// --pane-lines: a whole number of lines, from 1 up to a bound that an int still counts.
TEST(ParseOptions, PaneLines)
{
    // Kept separate from OptionsCase because only --pane-lines and its one field, paneLines, are
    // checked here.
    struct PaneLinesCase
    {
        const char *name;
        std::vector<std::string> arguments;
        // long long lets a row state a count beyond an int. Refused rows hold 0, which is never
        // compared. The "not given" row is accepted, so its 0 is compared and stands for the
        // panes' default.
        long long lines; // when accepted
        std::string error;
    };
    // Each refusal ends with the argument exactly as given. For example, " 10" keeps its leading
    // blank in the message.
    const std::string refusal = "option --pane-lines needs a whole number of lines from 1 to "
                                "1000000000: ";
    // The accepted range is 1 to 1000000000 inclusive. The table expects a 20-digit value to be
    // refused, not wrapped around. A sign, a unit suffix or a leading blank is refused, so only
    // plain digits pass. "--pane" is not taken as a short form of --pane-lines.
    const std::vector<PaneLinesCase> cases = {
        {"not given: the panes' default", {}, 0, ""},
        {"as the next argument", {"--pane-lines", "100000"}, 100000, ""},
        {"after =", {"--pane-lines=250"}, 250, ""},
        {"one line", {"--pane-lines", "1"}, 1, ""},
        {"the most", {"--pane-lines", "1000000000"}, 1000000000, ""},
        {"beside the other options",
         {"--capture", "a.pcap", "--pane-lines", "30", "-platform", "offscreen"},
         30,
         ""},
        {"zero", {"--pane-lines", "0"}, 0, refusal + "0"},
        {"more than the most", {"--pane-lines", "1000000001"}, 0, refusal + "1000000001"},
        {"far more than the most",
         {"--pane-lines=99999999999999999999"},
         0,
         refusal + "99999999999999999999"},
        {"negative", {"--pane-lines=-5"}, 0, refusal + "-5"},
        {"with a sign", {"--pane-lines", "+5"}, 0, refusal + "+5"},
        {"not a number", {"--pane-lines", "many"}, 0, refusal + "many"},
        {"with a unit", {"--pane-lines", "10k"}, 0, refusal + "10k"},
        {"with a blank", {"--pane-lines", " 10"}, 0, refusal + " 10"},
        {"missing", {"--pane-lines"}, 0, "option --pane-lines needs a value"},
        {"prefix of it", {"--pane", "10"}, 0, "unknown option: --pane"},
    };
    for (const PaneLinesCase &c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsResult result = Parse(c.arguments);
        EXPECT_EQ(result.error, c.error);
        // paneLines is checked only for accepted rows, including the row where the option is not
        // given.
        if (c.error.empty()) {
            EXPECT_EQ(result.options.paneLines, c.lines);
        }
    }
}

// Covers a start with no argv at all, not even a program name.
TEST(ParseOptions, NoArgumentsAtAll)
{
    // argc 0 with a null argv. The test expects no error, the default address and an empty rest,
    // since there is no program name to keep.
    const OptionsResult result = ParseOptions(0, nullptr, Default);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.options.address, Default);
    EXPECT_TRUE(result.rest.empty());
}

// UsageText receives the program path and the default address as given, and both must appear in
// the text unchanged.
TEST(UsageText, NamesTheProgramEveryOptionAndTheDefaultAddress)
{
    const std::string text = UsageText("/usr/bin/ulmido", "192.0.2.77");
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // the usage line. On failure the whole text is printed.
    EXPECT_EQ(text.rfind("Usage: /usr/bin/ulmido [OPTION]...\n", 0), 0u) << text;
    // Each fragment may appear anywhere in the text. The default address must be the one passed
    // in, and the Qt example "-platform offscreen" must be shown alongside our own options.
    for (const char *option :
         {"--address ADDR", "--capture FILE", "--capture-dir DIR", "--pane-lines N", "-h, --help",
          "--version", "(default 192.0.2.77)", "-platform offscreen"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}
