#include "MessageBatch.h"

namespace net {

namespace {

std::size_t RoundUp(std::size_t size, std::size_t step)
{
    return (size + step - 1) / step * step;
}

} // namespace

MessageBatch::MessageBatch(unsigned capacity, std::size_t controlSpace)
    : m_messages(capacity)
    , m_peers(capacity)
    , m_buffers(capacity)
    , m_controlSpace(RoundUp(controlSpace, sizeof(Aligned)))
    , m_control(capacity * m_controlSpace / sizeof(Aligned))
{
    for (unsigned i = 0; i < capacity; ++i)
        Point(i, nullptr, 0);
}

void MessageBatch::Reserve(unsigned capacity)
{
    if (capacity <= Capacity())
        return;
    // The headers point into the other vectors, which move as they grow.
    m_messages.resize(capacity);
    m_peers.resize(capacity);
    m_buffers.resize(capacity);
    m_control.resize(capacity * m_controlSpace / sizeof(Aligned));
    for (unsigned i = 0; i < capacity; ++i)
        Point(i, nullptr, 0);
}

const void *MessageBatch::controlData(unsigned i, int level, int type, std::size_t size) const
{
    // The system's macros take the header as writable; nothing is written through it here.
    auto &header = const_cast<msghdr &>(m_messages[i].msg_hdr);
    for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == level && item->cmsg_type == type
            && item->cmsg_len >= CMSG_LEN(size))
            return CMSG_DATA(item);
    }
    return nullptr;
}

} // namespace net
