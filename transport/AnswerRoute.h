// Where a channel's sends meet the answers that its set holds back. A channel that belongs to a
// set sends nothing past the answers given before it, an answer given while a received datagram
// is being handled waits for the set's one flush, and the set's observer (the recorder) sees the
// channel's own sends and the system's reports for them; the channel knows the set only through
// this, so that the set may drive its channels without the two knowing each other.
#pragma once

#include "WireDatagram.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class TNMUDP;

class AnswerRoute
{
public:
    // Sends every answer held, in the order given.
    virtual void SendQueuedAnswers() = 0;
    // A received datagram is being handled: an answer given now is held.
    virtual bool Handling() const = 0;
    // Answers the datagram being handled: size bytes from channel to address:port (host byte
    // order), held until it leaves with the others.
    virtual void Answer(const TNMUDP &channel, const std::uint8_t *bytes, std::size_t size,
                        std::uint32_t address, std::uint16_t port)
        = 0;
    // Told of every datagram that passes, both ways, and of the system's reports; empty while
    // no one records.
    virtual const std::function<void(const WireDatagram &)> &Observer() const = 0;

protected:
    AnswerRoute() = default;
    ~AnswerRoute() = default;
    AnswerRoute(const AnswerRoute &) = delete;
    AnswerRoute &operator=(const AnswerRoute &) = delete;
};
