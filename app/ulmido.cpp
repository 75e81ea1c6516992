// Ulmido: exercises a terminal of the alarm-monitoring system over UDP.

#include "EndSignals.h"
#include "Look.h"
#include "Main.h"
#include "Memo.h"
#include "Options.h"
#include "Recorder.h"
#include "Vcl.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int UsageError = 2;

int Refuse(const std::string &program, const std::string &error)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                 error.c_str(), program.c_str());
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
    QApplication application(qtCount, qtArguments.data());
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
    } catch (const std::exception &e) {
        dialogs.ShowException(QString::fromUtf8(e.what()));
    }
    return 0;
}
