/*
 * Turns the command line into the program's options and leaves every argument it does not know,
 * led by the program name, in rest for a later parser. Parsing stops at the first error. Two
 * combinations are refused: a value option with no value, and both capture options given together.
 * The file also builds the start-time stem for capture file names and the usage text.
 */
#include "Options.h"

#include <cstdio>
#include <cstring>

namespace {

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
        // The option is the last argument. True is still returned, so the caller does not also
        // report it as unknown.
        if (i + 1 >= argc) {
            error = std::string("option ") + name + " needs a value";
            return true;
        }
        // The next argument is taken whatever it is, so "--address --help" makes "--help" the
        // address.
        value = argv[++i];
    } else {
        return false;
    }
    // "--address=" or an empty next argument is reported like a missing value.
    if (value.empty())
        error = std::string("option ") + name + " needs a value";
    return true;
}

} // namespace

OptionsResult ParseOptions(int argc, const char *const argv[], const std::string &defaultAddress)
{
    OptionsResult result;
    result.options.address = defaultAddress;
    // The program name stays first, so rest has the shape of argv for the next parser.
    if (argc > 0)
        result.rest.emplace_back(argv[0]);
    // Stops at the first error, which is the only one reported.
    for (int i = 1; i < argc && result.error.empty(); ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            result.options.help = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            result.options.version = true;
        } else if (TakeValue("--address", argc, argv, i, result.options.address, result.error)
                   || TakeValue("--capture-dir", argc, argv, i, result.options.captureDir,
                                result.error)
                   || TakeValue("--capture", argc, argv, i, result.options.captureFile,
                                result.error)) {
        } else if (std::strncmp(argument, "--", 2) == 0) {
            // Only "--" arguments are refused here; single-dash ones such as "-platform" go to
            // rest.
            result.error = std::string("unknown option: ") + argument;
        } else {
            result.rest.emplace_back(argument);
        }
    }
    // Checked after the loop, because either option may come first.
    if (result.error.empty() && !result.options.captureFile.empty()
        && !result.options.captureDir.empty())
        result.error = "give either --capture or --capture-dir, not both";
    return result;
}

std::string CaptureFileStem(const LocalDateTime &start)
{
    char stem[64];
    // Each field is zero-padded to its width, e.g. hour 9 becomes "09", so names sort by time.
    std::snprintf(stem, sizeof stem, "ulmido-%04d%02d%02d-%02d%02d%02d", start.year, start.month,
                  start.day, start.hour, start.minute, start.second);
    return stem;
}

std::string UsageText(const std::string &program)
{
    return "Usage: " + program
           + " [OPTION]...\n"
             "Exercise a terminal of an alarm-monitoring system over UDP.\n"
             "\n"
             "  --address ADDR     the terminal address both channels start with\n"
             "                     (default 192.0.2.1)\n"
             "  --capture FILE     record every datagram sent and received to the pcap FILE\n"
             "                     (an existing FILE is replaced)\n"
             "  --capture-dir DIR  record to a new file DIR/ulmido-YYYYMMDD-HHMMSS.pcap named\n"
             "                     by the start time (-2, -3 ... added when that name is\n"
             "                     taken); DIR is made when missing\n"
             "  --help             show this help and exit\n"
             "  --version          show the version and exit\n";
}
