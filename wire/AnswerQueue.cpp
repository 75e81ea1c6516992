#include "AnswerQueue.h"

#include "WireDatagram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// The most datagrams that one sendmmsg takes.
constexpr std::size_t MostPerSend = 1024;

bool IsMomentaryShortage(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

} // namespace

bool WaitForRoom(int fd, int error, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!IsMomentaryShortage(error) || left.count() <= 0)
        return false;
    // ENOBUFS leaves the socket writable, so poll would not wait for it: pause a little.
    pollfd room {fd, POLLOUT, 0};
    if (error == ENOBUFS)
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    else
        ::poll(&room, 1, static_cast<int>(left.count()));
    return true;
}

Outgoing AnswerQueue::Fresh()
{
    Outgoing answer;
    if (!m_spareBytes.empty()) {
        answer.bytes = std::move(m_spareBytes.back());
        m_spareBytes.pop_back();
    }
    return answer;
}

void AnswerQueue::Push(Outgoing answer)
{
    m_answers.push_back(std::move(answer));
}

void AnswerQueue::Send(const Outcome &outcome, const PendingReport &pendingReport)
{
    if (m_answers.empty())
        return;
    // Taken out whole: an outcome may queue or send more.
    std::vector<Outgoing> batch;
    batch.swap(m_answers);
    Messages messages = std::move(m_messages);
    messages.refused.assign(batch.size(), 0);
    const timespec at = WireTimeNow();
    transmit(batch, messages, pendingReport);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (outcome)
            outcome(batch[i], messages.refused[i], at);
    }
    m_messages = std::move(messages);
    for (Outgoing &answer : batch)
        m_spareBytes.push_back(std::move(answer.bytes));
    batch.clear();
    if (m_answers.empty())
        m_answers.swap(batch);
}

void AnswerQueue::transmit(std::vector<Outgoing> &batch, Messages &messages,
                           const PendingReport &pendingReport)
{
    const std::size_t count = batch.size();
    std::vector<int> &refused = messages.refused;
    net::MessageBatch &headers = messages.batch;
    headers.Reserve(static_cast<unsigned>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const auto message = static_cast<unsigned>(i);
        headers.Point(message, batch[i].bytes.data(), batch[i].size);
        headers.SetPeer(message, {ntohl(batch[i].address), batch[i].port});
        if (batch[i].source != 0) {
            in_pktinfo info {};
            info.ipi_spec_dst.s_addr = batch[i].source;
            headers.SetControl(message, IPPROTO_IP, IP_PKTINFO, info);
        } else {
            headers.ClearControl(message);
        }
    }

    // One wait for room for the whole batch; what still finds none after it counts as refused.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (std::size_t done = 0; done < count;) {
        // The run of answers from the same socket that starts here.
        std::size_t run = 1;
        while (done + run < count && run < MostPerSend && batch[done + run].fd == batch[done].fd)
            ++run;
        const int accepted = headers.Send(batch[done].fd, static_cast<unsigned>(run), MSG_DONTWAIT,
                                          static_cast<unsigned>(done));
        if (accepted > 0) {
            done += static_cast<std::size_t>(accepted);
            continue;
        }
        // The system refused the first of those left; the rest are tried after it.
        const int error = accepted < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (pendingReport && pendingReport(batch[done]))
            continue;
        if (!deadline)
            deadline = std::chrono::steady_clock::now() + SendRoomWait;
        if (WaitForRoom(batch[done].fd, error, *deadline))
            continue;
        refused[done] = error;
        ++done;
    }
}
