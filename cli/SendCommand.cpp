// send and order: one datagram to the terminal, exactly as the window's "Wyślij" and
// "Wyślij rozkaz" would send it, and with --wait what comes back, handled as the window would.

#include "Arguments.h"
#include "Commands.h"
#include "ComposeDatagram.h"
#include "Endpoint.h"
#include "Listener.h"
#include "LocaleText.h"
#include "OrderFields.h"
#include "OrderFrame.h"
#include "ReceiveLoop.h"
#include "Signals.h"
#include "SystemText.h"
#include "Target.h"
#include "UdpBatch.h"
#include "UdpSocket.h"
#include "WireText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace cli {

namespace {

// What send and order share: where to, from where, and what to do after.
struct Sending
{
    Target target;
    std::uint16_t from = 0;
    std::optional<long long> waitMs;
    bool json = false;
    bool gprs = false;
};

// The options of both, read into sending; false with error set when one is wrong.
bool ReadSendingOptions(const Arguments &parsed, Sending &sending, std::string &error)
{
    long long value = 0;
    if (parsed.Has("--from")) {
        if (!ParseDecimal(parsed.Last("--from"), 0, 65535, value)) {
            error = "--from is a port from 0 to 65535";
            return false;
        }
        sending.from = static_cast<std::uint16_t>(value);
    }
    if (parsed.Has("--wait")) {
        if (!ParseDecimal(parsed.Last("--wait"), 0, 86400000, value)) {
            error = "--wait is a number of milliseconds from 0 to 86400000";
            return false;
        }
        sending.waitMs = value;
    }
    sending.json = parsed.Has("--json");
    if (sending.json && !sending.waitMs) {
        error = "--json prints what comes back: give --wait too";
        return false;
    }
    sending.gprs = parsed.Has("--gprs");
    return ParseTarget(parsed.positionals[0], sending.target, error);
}

// An argument in Windows-1250, or a usage error that names it.
bool ArgumentText(const std::string &what, const std::string &text, std::string &win1250,
                  std::string &error)
{
    std::size_t bad = 0;
    if (Win1250FromLocale(text, win1250, bad))
        return true;
    error = what + " is not text in the locale's encoding (" + LocaleEncoding() + "): byte "
            + std::to_string(bad + 1) + " begins no character";
    return false;
}

// The ICMP errors queued on fd, told in line ("127.0.0.1:9: port unreachable"); true when one is
// for the datagram sent to to, whose bytes it quotes, which ends the wait. An error for an answer
// is told ("answer to 127.0.0.1:9: port unreachable"), and the wait goes on. error: the failed
// receive's, told when the queue holds nothing.
bool TellErrors(int fd, const net::Endpoint &to, const std::vector<std::uint8_t> &sent, int error,
                std::string &line)
{
    bool forSent = false;
    std::vector<std::string> told;
    ReadErrorQueue(fd, 0, [&](const WireDatagram &report) {
        const net::Endpoint destination {report.remoteAddress, report.remotePort};
        const bool quotesSent
            = destination == to && report.size <= sent.size()
              && std::equal(report.bytes, report.bytes + report.size, sent.begin());
        std::string text = (quotesSent ? "" : "answer to ") + net::EndpointText(destination) + ": "
                           + IcmpErrorText(report.icmpType, report.icmpCode);
        if (report.reporter != 0 && report.reporter != report.remoteAddress)
            text += " (reported by " + net::DottedAddress(report.reporter) + ")";
        told.push_back(std::move(text));
        forSent = forSent || quotesSent;
    });
    if (told.empty()) {
        line = net::EndpointText(to) + ": " + Reason(error);
        return true;
    }
    line = told[0];
    for (std::size_t i = 1; i < told.size(); ++i)
        line += "; " + told[i];
    return forSent;
}

// Looks the host up, binds, sends bytes and, with --wait, handles what comes back.
int SendAndWait(const Sending &sending, const std::vector<std::uint8_t> &bytes, Output &output)
{
    std::uint32_t address = 0;
    std::string reason;
    switch (LookUp(sending.target.host, address, reason)) {
    case LookupResult::Found:
        break;
    case LookupResult::Unknown:
        return Refusal(output, "unknown host " + sending.target.host + ": " + reason);
    case LookupResult::Failed:
        output.Message("cannot look up " + sending.target.host + ": " + reason);
        return ExitFailed;
    }
    if (address == net::AnyAddress)
        return Refusal(output,
                       "cannot send to " + sending.target.host + ": it names no host (0.0.0.0)");
    const net::Endpoint to {address, sending.target.port};

    const int signals = sending.waitMs ? EndSignals() : -1;
    net::UdpSocket socket;
    try {
        socket
            = net::UdpSocket({net::AnyAddress, sending.from}, net::UdpSocket::Waiting::NonBlocking);
    } catch (const std::system_error &failure) {
        output.Message("cannot bind port " + std::to_string(sending.from) + ": "
                       + Reason(failure.code().value()));
        return ExitFailed;
    }

    // What the system hears back about the datagram (an ICMP error) is asked for before it leaves.
    if (sending.waitMs)
        ReportErrors(socket.Fd(), true);
    const auto deadline = std::chrono::steady_clock::now() + SendRoomWait;
    while (socket.SendTo(bytes.data(), bytes.size(), to) < 0) {
        const int error = errno;
        if (error == EINTR || WaitForRoom(socket.Fd(), error, deadline))
            continue;
        output.Message("cannot send to " + net::EndpointText(to) + ": " + Reason(error));
        return ExitFailed;
    }
    if (!sending.waitMs)
        return 0;

    // Answers go where the window's channel sends once this target is applied: the sender's
    // address at the target's port.
    ListenSettings settings;
    settings.selectedType = sending.gprs ? 0 : 1;
    settings.answerPort = sending.target.port;
    settings.json = sending.json;
    settings.dumpLines = !sending.json;
    settings.awaitedFrom = to;
    const std::uint16_t port = socket.Local().port;
    // An ICMP error fails the socket's next receive once; the errors are then in its queue.
    bool answerBounced = false;
    settings.receiveFailed = [&](std::size_t, int error, std::string &line) {
        const bool forSent = TellErrors(socket.Fd(), to, bytes, error, line);
        answerBounced = answerBounced || !forSent;
        return forSent;
    };
    ReceiveLoop loop({socket.Fd()}, {port});
    const ListenOutcome outcome = Listen(
        loop, {port}, settings, output,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(*sending.waitMs), signals);
    if (outcome.failed)
        return ExitFailed;
    if (outcome.fromAwaited == 0 && !outcome.outputClosed) {
        output.Message("nothing came back from " + net::EndpointText(to)
                       + (outcome.end == ReceiveLoop::End::Signalled
                              ? " before a signal ended the wait"
                              : " within " + std::to_string(*sending.waitMs) + " ms"));
        return ExitFailed;
    }
    return outcome.refusedAnswers > 0 || answerBounced || outcome.outputClosed ? ExitFailed : 0;
}

} // namespace

int RunSend(const std::vector<std::string> &args, Output &output)
{
    Arguments parsed;
    int status = 0;
    if (!ReadCommandLine("send", args,
                         {{"--from", true}, {"--wait", true}, {"--json", false}, {"--gprs", false}},
                         output, parsed, status))
        return status;
    if (parsed.positionals.size() != 2)
        return UsageError(output, "send takes HOST:PORT and LINE");
    Sending sending;
    std::string error;
    std::string line;
    if (!ReadSendingOptions(parsed, sending, error)
        || !ArgumentText("LINE", parsed.positionals[1], line, error))
        return UsageError(output, error);

    // The composer takes the first 64 characters, as the window does.
    const Datagram datagram = ComposeDatagram(line);
    if (datagram.length == 0)
        return Refusal(output, "LINE gives no byte to send; nothing sent");
    return SendAndWait(sending, {datagram.bytes.begin(), datagram.bytes.begin() + datagram.length},
                       output);
}

int RunOrder(const std::vector<std::string> &args, Output &output)
{
    Arguments parsed;
    int status = 0;
    if (!ReadCommandLine("order", args,
                         {{"--from", true},
                          {"--wait", true},
                          {"--json", false},
                          {"--gprs", false},
                          {"--counter", true}},
                         output, parsed, status))
        return status;
    if (parsed.positionals.size() != 3)
        return UsageError(output, "order takes HOST:PORT, NUMBER and ENTRY");
    Sending sending;
    std::string error;
    std::string number;
    std::string entry;
    if (!ReadSendingOptions(parsed, sending, error)
        || !ArgumentText("NUMBER", parsed.positionals[1], number, error)
        || !ArgumentText("ENTRY", parsed.positionals[2], entry, error))
        return UsageError(output, error);
    long long counter = 0;
    if (parsed.Has("--counter") && !ParseDecimal(parsed.Last("--counter"), 0, 255, counter))
        return UsageError(output, "--counter is a number from 0 to 255");

    OrderFields fields;
    std::string rule;
    switch (ReadOrderFields(number, entry, fields, rule)) {
    case OrderFieldsRead::Taken:
        break;
    case OrderFieldsRead::NumberRefused:
        return Refusal(output,
                       "NUMBER \"" + parsed.positionals[1] + "\" " + rule + "; nothing sent");
    case OrderFieldsRead::EntryRefused:
        return Refusal(output,
                       "ENTRY \"" + parsed.positionals[2] + "\" " + rule + "; nothing sent");
    }
    // A0 and A1, of either case, carry the date and time now.
    const OrderFrame frame = BuildOrderFrame(
        fields.terminal, fields.code, static_cast<std::uint8_t>(counter),
        sending.gprs ? TerminalType::GPRS : TerminalType::Ethernet, CurrentLocalDateTime());
    return SendAndWait(sending, {frame.begin(), frame.end()}, output);
}

} // namespace cli
