#include "HandleDatagram.h"

#include "Protocol.h"

#include <algorithm>
#include <utility>

DatagramHandling HandleDatagram(const std::uint8_t *bytes, int count, const DatagramSender &sender,
                                int selectedType, const AnswerPort &answerPort)
{
    DatagramHandling handling;
    if (count < 0 || count > MaxDatagramSize)
        return handling;
    handling.shown = true;
    handling.steps = DecodeDatagram(bytes, count, sender.address, selectedType);
    const auto reply
        = std::find_if(handling.steps.begin(), handling.steps.end(),
                       [](const DecodeStep &step) { return step.kind == DecodeStep::SendReply; });
    if (reply == handling.steps.end())
        return handling;
    if (!sender.self) {
        const std::int32_t port = answerPort.sendersOwn ? sender.port : answerPort.port;
        handling.answer = DatagramAnswer {std::move(reply->bytes), sender.address,
                                          static_cast<std::uint16_t>(port & 0xFFFF)};
    }
    handling.steps.erase(reply);
    return handling;
}
