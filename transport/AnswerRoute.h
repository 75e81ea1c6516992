// Where a channel's sends meet the answers that its set holds back. A channel that belongs to a
// set sends nothing past the answers given before it, and an answer given while a received
// datagram is being handled waits for the set's one flush; the channel knows the set only
// through this, so that the set may drive its channels without the two knowing each other.
#pragma once

#include "AnswerQueue.h"

class AnswerRoute
{
public:
    // Sends every answer held, in the order given.
    virtual void SendQueuedAnswers() = 0;
    // A received datagram is being handled: an answer given now is held.
    virtual bool Handling() const = 0;
    // An answer to fill, its storage reused where the route has some.
    virtual Outgoing FreshAnswer() = 0;
    // Holds a filled answer until it leaves with the others.
    virtual void QueueAnswer(Outgoing answer) = 0;

protected:
    AnswerRoute() = default;
    ~AnswerRoute() = default;
    AnswerRoute(const AnswerRoute &) = delete;
    AnswerRoute &operator=(const AnswerRoute &) = delete;
};
