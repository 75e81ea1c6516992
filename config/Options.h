// The command line: the few settings an operator may give for one run.
#pragma once

#include "LocalDateTime.h"

#include <string>
#include <vector>

struct Options
{
    // Where both channels send until the operator types a terminal's address.
    std::string address;
    // Record every datagram to this pcap file, or to a new file in this folder; both empty:
    // nothing is recorded.
    std::string captureFile;
    std::string captureDir;
    // Each text pane keeps at least this many of its newest lines; 0: the panes' own default.
    long long paneLines = 0;
    bool help = false;
    bool version = false;
};

// The most that --pane-lines takes: more lines than a pane counts with an int would be wrong, and
// at the 129 bytes that a 14-byte frame takes in both panes this is 129 GB already.
constexpr long long MostPaneLines = 1000000000;

struct OptionsResult
{
    Options options;
    // Empty when the arguments were understood; otherwise what was wrong, for standard error.
    std::string error;
    // The program name and every argument that is not ours, in order, for Qt (-platform
    // offscreen, -style and the like); what Qt does not take either is an error too.
    std::vector<std::string> rest;
};

// Reads the command line, program name first. Our options are long ones; a value follows as the
// next argument or after "=": "--address 10.0.0.5", "--address=10.0.0.5". Qt's own one-dash
// options that QApplication and QGuiApplication document ("-platform offscreen", "-style Fusion",
// "-style=Fusion", "-reverse", "-geometry 600x400" ...) are left for Qt with their values. Any
// other option, one dash or two, is an error, and so is an argument that is the value of none; so
// all of them are refused before Qt starts, which without a display would end the program first.
OptionsResult ParseOptions(int argc, const char *const argv[], const std::string &defaultAddress);

// The name of a run's recording in the --capture-dir folder, without ".pcap":
// "ulmido-YYYYMMDD-HHMMSS" by the local time the run started.
std::string CaptureFileStem(const LocalDateTime &start);

// The text of --help, naming the program as invoked and the address both channels start with
// when --address is not given.
std::string UsageText(const std::string &program, const std::string &defaultAddress);
