// ulmido-cli's side of an exchange: every datagram that reaches its sockets handled as the window
// handles it (HandleDatagram: the same lines, the same answers, the same own-sender rule and the
// same 65-byte limit), its answer sent, and one line (or JSON object) printed for it; until a
// number of datagrams, a line that contains a text, a deadline or a signal.
#pragma once

#include "Endpoint.h"
#include "HandleDatagram.h"
#include "Output.h"
#include "ReceiveLoop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ListenSettings
{
    // The terminal type selected, for the notice rule: 0 GPRS, 1 Ethernet (the window's start).
    int selectedType = 1;
    // Where answers go: the sender's address, at the sender's own port, or at answerPort, or (when
    // neither is given) at the port the datagram arrived on, as the window's channels answer with
    // their default settings.
    bool answerToSendersPort = false;
    std::optional<std::uint16_t> answerPort;
    bool json = false;
    // Each datagram's dump line too, below its line (send and order with --wait).
    bool dumpLines = false;
    std::optional<long long> count;
    // Matched against each decoded line as printed.
    std::optional<std::wstring> until;
    // Datagrams from this sender are counted (ListenOutcome::fromAwaited), shown or not.
    std::optional<net::Endpoint> awaitedFrom;
    // A receive that failed on a socket is told as "cannot receive on port P: REASON" and the run
    // goes on; when this is given, it gives the line to tell instead (told with the lines of the
    // datagrams handled before it), and true to end the run (ListenOutcome::failed).
    std::function<bool(std::size_t socket, int error, std::string &line)> receiveFailed;
};

struct ListenOutcome
{
    ReceiveLoop::End end = ReceiveLoop::End::Stopped;
    long long handled = 0; // datagrams shown
    bool met = false; // the count was reached, or a line contained the text
    int refusedAnswers = 0;
    bool outputClosed = false;
    long long fromAwaited = 0; // datagrams from ListenSettings::awaitedFrom
    bool failed = false; // ended by ListenSettings::receiveFailed
};

// ports: the local port of each of the loop's sockets (the own-sender rule and the default answer
// port).
ListenOutcome Listen(ReceiveLoop &loop, const std::vector<std::uint16_t> &ports,
                     const ListenSettings &settings, Output &output,
                     std::optional<std::chrono::steady_clock::time_point> deadline, int signalFd);

} // namespace cli
