// Ulmido: exercises a terminal of the alarm-monitoring system over UDP.

#include "EndSignals.h"
#include "Look.h"
#include "Main.h"
#include "Memo.h"
#include "Options.h"
#include "Recorder.h"
#include "SystemReason.h"
#include "Vcl.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int Failed = 1;
constexpr int UsageError = 2;

// The descriptors the window needs open at once: the three standard ones, Qt's event descriptor
// and the plugin it loads, the two channels' sockets and the recording's file. With fewer, Qt
// ends the program with an abort when its platform plugin cannot be opened, or a channel has no
// socket.
constexpr rlim_t LeastDescriptors = 8;

int Refuse(const std::string &program, const std::string &error)
{
    // One line, as every program of Ulmido's says a usage error.
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program.c_str(), error.c_str(),
                 program.c_str());
    return UsageError;
}

// The recording the options ask for, opened (or with the reason why it could not be); none
// when they ask for none.
std::unique_ptr<Recorder> OpenRecording(const Options &options, const LocalDateTime &start)
{
    if (options.captureFile.empty() && options.captureDir.empty())
        return nullptr;
    auto recorder = std::make_unique<Recorder>();
    if (!options.captureFile.empty())
        recorder->Open(options.captureFile);
    else
        recorder->OpenNew(options.captureDir, CaptureFileStem(start));
    return recorder;
}

// The platform Qt is asked for: the value of -platform among Qt's arguments, else
// QT_QPA_PLATFORM; empty when neither names one.
std::string AskedPlatform(const std::vector<std::string> &qtArguments)
{
    for (std::size_t i = 1; i < qtArguments.size(); ++i) {
        const std::string &argument = qtArguments[i];
        if (argument == "-platform" && i + 1 < qtArguments.size())
            return qtArguments[i + 1];
        if (argument.rfind("-platform=", 0) == 0)
            return argument.substr(10);
    }
    const char *variable = std::getenv("QT_QPA_PLATFORM");
    return variable ? variable : "";
}

bool Set(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

// The display that the platform needs and does not have, as the line that says so; empty when
// there is one, or when the platform needs none (offscreen, vnc, eglfs ...). Qt itself would end
// the program with an abort there, far from the operator's words. The platform may be a list
// tried in order ("wayland;xcb"), each with options after a colon ("xcb:nomultiprocess").
std::string MissingDisplay(const std::string &platform)
{
    bool x11 = platform.empty();
    bool wayland = platform.empty();
    std::size_t from = 0;
    while (from <= platform.size()) {
        std::size_t end = platform.find(';', from);
        if (end == std::string::npos)
            end = platform.size();
        const std::string entry = platform.substr(from, end - from);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb")
            x11 = true;
        else if (name.rfind("wayland", 0) == 0)
            wayland = true;
        else if (!name.empty())
            return ""; // a platform that needs no display of the operator's
        from = end + 1;
    }
    if ((x11 && Set("DISPLAY")) || (wayland && Set("WAYLAND_DISPLAY")))
        return "";
    const std::string unset = x11 && wayland ? "zmienne DISPLAY i WAYLAND_DISPLAY nie są ustawione"
                              : x11          ? "zmienna DISPLAY nie jest ustawiona"
                                             : "zmienna WAYLAND_DISPLAY nie jest ustawiona";
    return "Brak ekranu dla okna (" + unset + "); bez okna działa ulmido-cli";
}

// The line that says the process may not open the descriptors the window needs; empty when it
// may.
std::string TooFewDescriptors()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= LeastDescriptors)
        return "";
    // Raised where the hard limit allows it, as far as the window needs.
    if (limit.rlim_max >= LeastDescriptors) {
        limit.rlim_cur = LeastDescriptors;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            return "";
    }
    return "Za mało deskryptorów plików: wolno otworzyć " + std::to_string(limit.rlim_cur)
           + ", okno potrzebuje " + std::to_string(LeastDescriptors) + " (ulimit -n)";
}

// Why the window could not start, in the operator's words: the memory or the descriptors that
// the system would not give, or the failure's own text.
QString StartFailure(const std::exception &failure)
{
    if (dynamic_cast<const std::bad_alloc *>(&failure))
        return QStringLiteral("Za mało pamięci na bufory programu: ")
               + QString::fromUtf8(SystemReason(ENOMEM));
    if (const auto *system = dynamic_cast<const std::system_error *>(&failure))
        return QString::fromUtf8(SystemReason(system->code().value()));
    return QString::fromUtf8(failure.what());
}

// The window, once Qt has started, to its end: 0 when the operator left; 1 when it could not
// start, told in the exception box and on standard error.
int Run(const std::string &program, const OptionsResult &parsed, const LocalDateTime &start,
        int qtCount, const std::vector<char *> &qtArguments)
{
    if (qtCount > 1)
        return Refuse(program, std::string("unknown argument: ") + qtArguments[1]);
    // Only the name: a display name would be added to every window's caption.
    QApplication::setApplicationName(QStringLiteral("Ulmido"));

    // Both windows in one font, in which every label of either fits its place.
    UseWindowFont(WindowFontFor({TForm1::LabelPlaces(), TForm2::LabelPlaces()}));

    QtDialogs dialogs;
    try {
        TForm1 window(dialogs, GprsPort, EthernetPort, parsed.options.address);
        if (parsed.options.paneLines > 0) {
            window.Memo1->SetLineLimit(parsed.options.paneLines);
            window.Memo2->SetLineLimit(parsed.options.paneLines);
        }
        std::unique_ptr<WriteOutOnEndSignals> writeOut;
        if (std::unique_ptr<Recorder> recorder = OpenRecording(parsed.options, start)) {
            window.StartRecording(std::move(recorder));
            writeOut
                = std::make_unique<WriteOutOnEndSignals>([&window] { window.FlushRecording(); });
        }
        window.show();
        QApplication::exec();
    } catch (const std::exception &failure) {
        const QString reason = StartFailure(failure);
        TellOnStandardError(QStringLiteral("Nie można uruchomić programu: ") + reason);
        try {
            dialogs.ShowException(reason);
        } catch (...) {
            // The box itself failed (out of memory); standard error has said it.
        }
        return Failed;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string program = argc > 0 ? argv[0] : "ulmido";
    const LocalDateTime start = CurrentLocalDateTime();
    const OptionsResult parsed = ParseOptions(argc, argv, TForm1::DefaultTerminalAddress);
    if (!parsed.error.empty())
        return Refuse(program, parsed.error);
    // Answered without a display: neither needs the window system.
    if (parsed.options.help) {
        std::fputs(UsageText(program, TForm1::DefaultTerminalAddress).c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("ulmido %s\n", ULMIDO_VERSION);
        return 0;
    }

    // Qt takes its own arguments (-platform and the like) out of what is left.
    std::vector<char *> qtArguments;
    for (const std::string &argument : parsed.rest)
        qtArguments.push_back(const_cast<char *>(argument.c_str()));
    qtArguments.push_back(nullptr);
    int qtCount = static_cast<int>(parsed.rest.size());
    for (const std::string &lacking :
         {MissingDisplay(AskedPlatform(parsed.rest)), TooFewDescriptors()}) {
        if (!lacking.empty()) {
            std::fprintf(stderr, "ulmido: %s\n", lacking.c_str());
            return Failed;
        }
    }
    try {
        QApplication application(qtCount, qtArguments.data());
        return Run(program, parsed, start, qtCount, qtArguments);
    } catch (const std::exception &failure) {
        // Before the window system could show a box: standard error alone.
        try {
            TellOnStandardError(QStringLiteral("Nie można uruchomić programu: ")
                                + StartFailure(failure));
        } catch (...) {
            std::fputs("ulmido: Nie można uruchomić programu\n", stderr);
        }
        return Failed;
    }
}
