#include "Options.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What follows one of Qt's options: nothing, its value as the next argument, or its value either
// as the next argument or after "=" in the same one.
enum class QtValue { None, Next, NextOrAttached };

struct QtOption
{
    const char *name;
    QtValue value;
};

// The options that QApplication and QGuiApplication document for this platform, as Qt takes
// them: QApplication's, QGuiApplication's, then those of X11.
constexpr QtOption QtOptions[] = {
    {"-style", QtValue::NextOrAttached},
    {"-stylesheet", QtValue::NextOrAttached},
    {"-widgetcount", QtValue::None},
    {"-platform", QtValue::Next},
    {"-platformpluginpath", QtValue::Next},
    {"-platformtheme", QtValue::Next},
    {"-plugin", QtValue::Next},
    {"-qmljsdebugger", QtValue::NextOrAttached},
    {"-qwindowgeometry", QtValue::Next},
    {"-qwindowicon", QtValue::Next},
    {"-qwindowtitle", QtValue::Next},
    {"-reverse", QtValue::None},
    {"-session", QtValue::Next},
    {"-display", QtValue::Next},
    {"-geometry", QtValue::Next},
};

// The Qt option that argument is, with whether its value is still to come as the next argument;
// null when it is none of them.
const QtOption *FindQtOption(const char *argument, bool &valueFollows)
{
    for (const QtOption &option : QtOptions) {
        const std::size_t length = std::strlen(option.name);
        if (std::strncmp(argument, option.name, length) != 0)
            continue;
        if (argument[length] == '\0') {
            valueFollows = option.value != QtValue::None;
            return &option;
        }
        if (argument[length] == '=' && option.value == QtValue::NextOrAttached) {
            valueFollows = false;
            return &option;
        }
    }
    return nullptr;
}

// "--name VALUE" or "--name=VALUE"; true when argument i is this option, with value taken and i
// moved past it. A missing value is an error.
bool TakeValue(const char *name, int argc, const char *const argv[], int &i, std::string &value,
               std::string &error)
{
    const char *argument = argv[i];
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return false;
    if (argument[length] == '=') {
        value = argument + length + 1;
    } else if (argument[length] == '\0') {
        if (i + 1 >= argc) {
            error = std::string("option ") + name + " needs a value";
            return true;
        }
        value = argv[++i];
    } else {
        return false;
    }
    if (value.empty())
        error = std::string("option ") + name + " needs a value";
    return true;
}

// A whole number of lines from 1 to MostPaneLines, written in decimal digits alone.
bool ReadPaneLines(const std::string &text, long long &lines)
{
    if (text.empty() || text.size() > 10)
        return false;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > MostPaneLines)
        return false;
    lines = value;
    return true;
}

} // namespace

OptionsResult ParseOptions(int argc, const char *const argv[], const std::string &defaultAddress)
{
    OptionsResult result;
    result.options.address = defaultAddress;
    if (argc > 0)
        result.rest.emplace_back(argv[0]);
    std::string paneLines;
    bool optionsEnded = false;
    for (int i = 1; i < argc && result.error.empty(); ++i) {
        const char *argument = argv[i];
        bool qtValueFollows = false;
        if (optionsEnded) {
            // The window takes no arguments: what follows "--" is one.
            result.error = std::string("unknown argument: ") + argument;
        } else if (std::strcmp(argument, "--") == 0) {
            // The end of the options, as in the other programs.
            optionsEnded = true;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            result.options.help = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            result.options.version = true;
        } else if (TakeValue("--address", argc, argv, i, result.options.address, result.error)
                   || TakeValue("--capture-dir", argc, argv, i, result.options.captureDir,
                                result.error)
                   || TakeValue("--capture", argc, argv, i, result.options.captureFile,
                                result.error)
                   || TakeValue("--pane-lines", argc, argv, i, paneLines, result.error)) {
        } else if (FindQtOption(argument, qtValueFollows)) {
            result.rest.emplace_back(argument);
            if (qtValueFollows && i + 1 >= argc)
                result.error = std::string("option ") + argument + " needs a value";
            else if (qtValueFollows)
                result.rest.emplace_back(argv[++i]);
        } else if (argument[0] == '-' && argument[1] != '\0') {
            // Refused here, before Qt starts: without a display Qt would end the program with
            // its own message before this one could be given.
            result.error = std::string("unknown option: ") + argument;
        } else {
            result.error = std::string("unknown argument: ") + argument;
        }
    }
    if (result.error.empty() && !paneLines.empty()
        && !ReadPaneLines(paneLines, result.options.paneLines))
        result.error = "option --pane-lines needs a whole number of lines from 1 to "
                       + std::to_string(MostPaneLines) + ": " + paneLines;
    if (result.error.empty() && !result.options.captureFile.empty()
        && !result.options.captureDir.empty())
        result.error = "give either --capture or --capture-dir, not both";
    // The window has no stream to record to: ulmido-cli listen --capture - has.
    if (result.error.empty() && result.options.captureFile == "-")
        result.error = "--capture - (standard output) is for ulmido-cli listen; the window "
                       "records to a file";
    return result;
}

std::string CaptureFileStem(const LocalDateTime &start)
{
    char stem[64];
    std::snprintf(stem, sizeof stem, "ulmido-%04d%02d%02d-%02d%02d%02d", start.year, start.month,
                  start.day, start.hour, start.minute, start.second);
    return stem;
}

std::string UsageText(const std::string &program, const std::string &defaultAddress)
{
    return "Usage: " + program
           + " [OPTION]...\n"
             "Exercise a terminal of an alarm-monitoring system over UDP.\n"
             "\n"
             "  --address ADDR     the terminal address (IPv4 address or host name) both\n"
             "                     channels start with (default "
           + defaultAddress
           + ")\n"
             "  --capture FILE     record every datagram sent and received to the pcap FILE\n"
             "                     (an existing FILE is replaced)\n"
             "  --capture-dir DIR  record to a new file DIR/ulmido-YYYYMMDD-HHMMSS.pcap named\n"
             "                     by the start time (-2, -3 ... added when that name is\n"
             "                     taken); DIR is made when missing\n"
             "  --pane-lines N     keep the newest N lines in each pane; older ones leave in\n"
             "                     blocks (default 10000000, or one line a kilobyte of\n"
             "                     memory on a machine with less than 10 GB); the record\n"
             "                     of --capture stays complete\n"
             "  -h, --help         show this help and exit\n"
             "  --version          show the version and exit\n"
             "  --                 end of the options\n"
             "\n"
             "A value follows its option as the next argument or after '=' (--address=ADDR).\n"
             "Qt's own one-dash options, such as -platform offscreen or -style Fusion, go to\n"
             "Qt.\n"
             "Exit status: 0, or 2 when the command line is not understood.\n";
}
