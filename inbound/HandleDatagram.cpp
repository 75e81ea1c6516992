/*
 * Turns one received datagram into the steps to carry out and the answer to send. The reusing
 * overload rejects an out-of-range count, decodes into the caller's steps, then moves the first
 * SendReply's bytes into answer, addressed to the sender, unless the sender is the program itself.
 * The returning overload runs it on a fresh handling, then drops the SendReply steps it left
 * empty.
 */
#include "HandleDatagram.h"

#include "Protocol.h"

#include <algorithm>
#include <utility>

DatagramHandling HandleDatagram(const std::uint8_t *bytes, int count, const DatagramSender &sender,
                                int selectedType, const AnswerPort &answerPort)
{
    DatagramHandling handling;
    HandleDatagram(bytes, count, sender, selectedType, answerPort, handling);
    handling.steps.erase(
        std::remove_if(handling.steps.begin(), handling.steps.end(),
                       [](const DecodeStep &step) { return step.kind == DecodeStep::SendReply; }),
        handling.steps.end());
    return handling;
}

void HandleDatagram(const std::uint8_t *bytes, int count, const DatagramSender &sender,
                    int selectedType, const AnswerPort &answerPort, DatagramHandling &handling)
{
    handling.shown = false;
    // A failed receive (negative count) or an oversized datagram clears whatever an earlier
    // datagram left here, so none of it is carried out.
    if (count < 0 || count > MaxDatagramSize) {
        handling.steps.clear();
        handling.answer.reset();
        return;
    }
    handling.shown = true;
    DecodeDatagram(bytes, count, sender.address, selectedType, handling.steps);
    const auto reply
        = std::find_if(handling.steps.begin(), handling.steps.end(),
                       [](const DecodeStep &step) { return step.kind == DecodeStep::SendReply; });
    if (reply == handling.steps.end() || sender.self) {
        handling.answer.reset();
        if (reply != handling.steps.end())
            reply->bytes.clear();
        return;
    }
    if (!handling.answer)
        handling.answer.emplace();
    DatagramAnswer &answer = *handling.answer;
    // Exchanged, not moved: the step keeps the answer's former room for the next reply.
    answer.bytes.swap(reply->bytes);
    reply->bytes.clear();
    answer.host = sender.address;
    const std::int32_t port = answerPort.sendersOwn ? sender.port : answerPort.port;
    // Only the low 16 bits are kept: a setting of 70000 gives port 4464.
    answer.port = static_cast<std::uint16_t>(port & 0xFFFF);
}
