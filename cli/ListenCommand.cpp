// listen: Ulmido's channels without the window.

#include "Arguments.h"
#include "Commands.h"
#include "Endpoint.h"
#include "Listener.h"
#include "LocaleText.h"
#include "Protocol.h"
#include "ReceiveLoop.h"
#include "Recorder.h"
#include "Signals.h"
#include "SystemText.h"
#include "UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// As much as the kernel allows: a terminal bench may send thousands of reports at once.
constexpr int ReceiveBufferBytes = 4 << 20;

// "2.5" seconds as nanoseconds: digits, and at most nine after a point; more than 0, at most a
// million seconds.
bool ParseSeconds(const std::string &text, std::chrono::nanoseconds &time)
{
    // Splits at the first point. A second point stays in the fraction and fails its digit check.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    long long seconds = 0;
    long long part = 0;
    // ".5" passes. "2." fails because its empty fraction fails ParseDecimal, and "." fails because
    // both sides are empty.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 9
        || (!whole.empty() && !ParseDecimal(whole, 0, 1000000, seconds))
        || (point != std::string::npos && !ParseDecimal(fraction, 0, 999999999, part)))
        return false;
    // Scales the fraction by its digit count: "2.5" gives part 500000000, so 2500000000 ns in all.
    for (std::size_t i = fraction.size(); i < 9; ++i)
        part *= 10;
    time = std::chrono::seconds(seconds) + std::chrono::nanoseconds(part);
    // Rejects zero ("0", "0.000") and caps at a million seconds, so "1000000.1" fails although
    // each part parsed.
    return time.count() > 0 && time <= std::chrono::seconds(1000000);
}

// Why the recorder refused a file, in the program's words: the system's reason, or the two
// refusals of its own (not a regular file; locked by another recording).
std::string RecordingRefusal(const RecordingFailure &failure)
{
    // A writer that could not start is named first. Otherwise a system error number, when set,
    // gives the reason.
    if (failure.cause == RecordingFailure::WriterFailed)
        return "cannot start the record writer (ulmido-record-writer): " + Reason(failure.error);
    if (failure.error != 0)
        return Reason(failure.error);
    // With no error number, the path is examined. A file that is not regular gets its kind named;
    // a regular one, or one stat cannot see, is taken as locked by another recording.
    struct stat status
    { };
    if (::stat(failure.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (S_ISFIFO(status.st_mode))
            return "a named pipe, not a regular file";
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
            return "a device, not a regular file";
        if (S_ISSOCK(status.st_mode))
            return "a socket, not a regular file";
        return "not a regular file";
    }
    return "another program records to it";
}

// Why a recording ended while it wrote, in the program's words, with the records it lost.
std::string RecordingEnd(const RecordingFailure &failure)
{
    std::string reason;
    switch (failure.cause) {
    case RecordingFailure::SystemError:
        reason = Reason(failure.error);
        break;
    case RecordingFailure::FileRemoved:
        reason = "the file was removed or moved away while recording";
        break;
    case RecordingFailure::FileReplaced:
        reason = "another file now has its name";
        break;
    case RecordingFailure::WriterKilled:
        reason = "the record writer (ulmido-record-writer) was ended by signal "
                 + std::to_string(failure.signal) + " (" + ::strsignal(failure.signal) + ")";
        break;
    case RecordingFailure::WriterFailed:
        reason = "the record writer (ulmido-record-writer) ended unexpectedly with status "
                 + std::to_string(failure.status);
        break;
    }
    // The lost count is appended only when it is above zero.
    if (failure.lost > 0)
        reason += "; " + std::to_string(failure.lost) + " records are not in the file";
    return reason;
}

// What was awaited and not met, and what ended the run first, in one line: "--until "Zdarzenie:
// 999" not met (no line contained it) when --timeout 1 ended the run".
std::string Unmet(const Arguments &parsed, const ListenOutcome &outcome)
{
    // Uses the last --count and --until values as given, joined by " and ". Called only when one
    // of them was awaited.
    std::string line;
    if (parsed.Has("--count"))
        line = "--count " + parsed.Last("--count") + " not met (" + std::to_string(outcome.handled)
               + (outcome.handled == 1 ? " datagram)" : " datagrams)");
    if (parsed.Has("--until"))
        line += std::string(line.empty() ? "" : " and ") + "--until \"" + parsed.Last("--until")
                + "\" not met (no line contained it)";
    // A timeout or a signal names itself. A plain stop names standard output closing when that was
    // the cause.
    switch (outcome.end) {
    case ReceiveLoop::End::TimedOut:
        return line + " when --timeout " + parsed.Last("--timeout") + " ended the run";
    case ReceiveLoop::End::Signalled:
        return line + " when a signal ended the run";
    case ReceiveLoop::End::Stopped:
        break;
    }
    return line + (outcome.outputClosed ? " when standard output closed" : " when the run ended");
}

} // namespace

int RunListen(const std::vector<std::string> &args, Output &output)
{
    Arguments parsed;
    int status = 0;
    if (!ReadCommandLine("listen", args,
                         {{"--port", true},
                          {"--count", true},
                          {"--until", true},
                          {"--timeout", true},
                          {"--capture", true},
                          {"--json", false},
                          {"--gprs", false},
                          {"--answer-port", true}},
                         output, parsed, status))
        return status;
    // Any positional argument is refused; everything is given by options.
    if (!parsed.positionals.empty())
        return UsageError(output, "listen takes no argument " + parsed.positionals[0]);

    std::vector<std::uint16_t> ports;
    for (const std::string &text : parsed.All("--port")) {
        long long port = 0;
        if (!ParseDecimal(text, 0, 65535, port))
            return UsageError(output, "--port is a port from 0 to 65535, not " + text);
        // Port 0 takes a free port each time; any other can be bound only once.
        if (port != 0 && std::find(ports.begin(), ports.end(), port) != ports.end())
            return UsageError(output, "--port " + std::to_string(port) + " is given twice");
        ports.push_back(static_cast<std::uint16_t>(port));
    }
    // With no --port, the two default channel ports are bound.
    if (ports.empty())
        ports = {GprsPort, EthernetPort};

    ListenSettings settings;
    settings.selectedType = parsed.Has("--gprs") ? 0 : 1;
    settings.json = parsed.Has("--json");
    // "sender" answers to each sender's own port. A number fixes one answer port, and unlike
    // --port it must not be 0.
    if (parsed.Has("--answer-port")) {
        const std::string text = parsed.Last("--answer-port");
        long long port = 0;
        if (text == "sender")
            settings.answerToSendersPort = true;
        else if (ParseDecimal(text, 1, 65535, port))
            settings.answerPort = static_cast<std::uint16_t>(port);
        else
            return UsageError(output, "--answer-port is a port from 1 to 65535, or sender");
    }
    if (parsed.Has("--count")) {
        long long count = 0;
        // --count runs from 1 up to 10^12 datagrams.
        if (!ParseDecimal(parsed.Last("--count"), 1, 1000000000000LL, count))
            return UsageError(output, "--count is a number of datagrams, 1 or more");
        settings.count = count;
    }
    if (parsed.Has("--until")) {
        std::wstring text;
        std::size_t bad = 0;
        // The text is made wide in the locale's encoding. bad is the zero-based offset of the
        // first byte that begins no character, told one-based.
        if (!WideFromLocale(parsed.Last("--until"), text, bad))
            return UsageError(output, "--until is not text in the locale's encoding ("
                                          + LocaleEncoding() + "): byte " + std::to_string(bad + 1)
                                          + " begins no character");
        settings.until = text;
    }
    std::optional<std::chrono::nanoseconds> timeout;
    if (parsed.Has("--timeout")) {
        std::chrono::nanoseconds time {};
        if (!ParseSeconds(parsed.Last("--timeout"), time))
            return UsageError(output, "--timeout is a number of seconds, such as 10 or 2.5, "
                                      "more than 0 and at most 1000000");
        timeout = time;
    }

    // From here on a signal ends the run in order.
    const int signals = EndSignals();
    std::vector<net::UdpSocket> sockets;
    std::vector<int> fds;
    std::vector<std::uint16_t> bound;
    for (const std::uint16_t port : ports) {
        // Sockets that block: a single one is waited on in its receive (ReceiveLoop).
        try {
            // A bind failure ends the run with ExitFailed before any recording is opened.
            sockets.emplace_back(net::Endpoint {net::AnyAddress, port},
                                 net::UdpSocket::Waiting::Blocking);
        } catch (const std::system_error &failure) {
            output.Message("cannot bind port " + std::to_string(port) + ": "
                           + Reason(failure.code().value()));
            return ExitFailed;
        }
        // Asks for a 4 MiB receive buffer (4 << 20 bytes).
        sockets.back().SetOption(SOL_SOCKET, SO_RCVBUF, ReceiveBufferBytes);
        fds.push_back(sockets.back().Fd());
        // The port bound is read back, so a --port 0 entry is listened on and printed as the free
        // port the system chose.
        bound.push_back(sockets.back().Local().port);
    }

    std::unique_ptr<Recorder> recorder;
    bool recordingFailed = false;
    if (parsed.Has("--capture")) {
        recorder = std::make_unique<Recorder>();
        // "-": the recording streams to standard output (tshark -r -, wireshark -k -i -), and
        // the lines go to standard error.
        const bool stream = parsed.Last("--capture") == "-";
        // Lines move to standard error before the stream opens, so standard output carries only
        // the recording.
        if (stream)
            output.LinesToStandardError();
        if (!(stream ? recorder->OpenStream(STDOUT_FILENO, "-")
                     : recorder->Open(parsed.Last("--capture")))) {
            output.Message("cannot record to " + parsed.Last("--capture") + ": "
                           + RecordingRefusal(recorder->Failure()));
            return ExitFailed;
        }
        // A write failure is only noted and told; listening goes on, and the run's status becomes
        // ExitFailed at the end.
        recorder->OnFailure = [&output, &recordingFailed](const RecordingFailure &failure) {
            recordingFailed = true;
            output.Message("cannot write the recording " + failure.path + ": "
                           + RecordingEnd(failure) + "; going on without recording");
        };
        // The path is copied into the callback. The dropped count passed in is not used in the
        // message.
        recorder->OnDropped = [&output, path = recorder->Path()](std::uint64_t) {
            output.Message("recording " + path
                           + ": the disk does not keep up; dropping records until it does");
        };
    }

    // Descriptors and their bound ports are passed in matching order.
    ReceiveLoop loop(fds, bound);
    if (recorder)
        loop.Record(*recorder);
    for (const std::uint16_t port : bound)
        output.Message("listening on " + net::EndpointText({net::AnyAddress, port}));

    // The deadline is fixed on the steady clock after the sockets are bound and the recording is
    // opened, so that setup does not count against --timeout.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout)
        deadline = std::chrono::steady_clock::now()
                   + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout);
    const ListenOutcome outcome = Listen(loop, bound, settings, output, deadline, signals);
    loop.Finish();
    if (recorder && recorder->Dropped() > 0) {
        recordingFailed = true;
        output.Message("recording " + recorder->Path()
                       + " is incomplete: " + std::to_string(recorder->Dropped())
                       + " records dropped because the disk did not keep up");
    }
    if (recorder) {
        // Each way the recording falls short sets recordingFailed: records dropped, and records
        // the writer still holds after WriteOutWait.
        recorder->WriteOut();
        if (recorder->Unwritten() > 0) {
            recordingFailed = true;
            output.Message("recording " + recorder->Path() + " is not complete yet: the disk took "
                           + "no more within " + std::to_string(Recorder::WriteOutWait.count())
                           + " s; the record " + "writer (ulmido-record-writer) writes the last "
                           + std::to_string(recorder->Unwritten())
                           + " records on its own when the disk lets it");
        }
    }
    // The recorder goes here, while output and recordingFailed, which its callbacks hold by
    // reference, still exist.
    recorder.reset();

    // When --count or --until was given, the run fails unless Listen met it, and the message names
    // what was missing.
    const bool awaited = settings.count || settings.until;
    if (awaited && !outcome.met) {
        output.Message(Unmet(parsed, outcome));
        return ExitFailed;
    }
    // A run that met its goal or had none still fails when answers were refused or the recording
    // fell short.
    if (outcome.refusedAnswers > 0 || recordingFailed)
        return ExitFailed;
    return 0;
}

} // namespace cli
