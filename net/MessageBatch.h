// Room for a batch of datagrams that one recvmmsg or sendmmsg moves: for each message its peer's
// address, one buffer of the caller's, and, where the receiver asks the system for them or the
// sender gives them, its control messages (the address a datagram was sent to or leaves from, its
// receive time, an error queued for the socket). The one place where the program, its tools and
// its benchmarks build the system's message arrays and hand them over (Receive, Send).
#pragma once

#include "Endpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace net {

class MessageBatch
{
public:
    // Room for capacity messages, each with controlSpace bytes for control messages: the sum of
    // CMSG_SPACE of each item the socket is asked to add (0: none).
    explicit MessageBatch(unsigned capacity = 0, std::size_t controlSpace = 0);

    unsigned Capacity() const { return static_cast<unsigned>(m_messages.size()); }
    // Room for at least capacity messages; every message pointed anew at nothing when it grows.
    void Reserve(unsigned capacity);

    // recvmmsg and sendmmsg on fd over count messages, from message first on; each message
    // pointed at its buffer first (Point; Renew between receives). As the system answers: the
    // number of messages moved, or -1 with errno set.
    int Receive(int fd, unsigned count, int flags, unsigned first = 0)
    {
        return ::recvmmsg(fd, m_messages.data() + first, count, flags, nullptr);
    }
    int Send(int fd, unsigned count, int flags, unsigned first = 0)
    {
        return ::sendmmsg(fd, m_messages.data() + first, count, flags);
    }

    // Points message i at size bytes at buffer, and makes it whole for the next call: its
    // address room, its control room and its length as new. A receive needs this before each
    // call, since the system writes into all three.
    void Point(unsigned i, void *buffer, std::size_t size)
    {
        msghdr &header = m_messages[i].msg_hdr;
        header = {};
        header.msg_name = &m_peers[i];
        header.msg_namelen = sizeof m_peers[i];
        m_buffers[i] = {buffer, size};
        header.msg_iov = &m_buffers[i];
        header.msg_iovlen = 1;
        if (m_controlSpace != 0) {
            header.msg_control = m_control.data() + i * m_controlSpace / sizeof(Aligned);
            header.msg_controllen = m_controlSpace;
        }
        m_messages[i].msg_len = 0;
    }

    // Makes message i, received into, whole for the next receive into the same buffer: what the
    // system changed (its address room and its control room). Cheaper than Point.
    void Renew(unsigned i)
    {
        msghdr &header = m_messages[i].msg_hdr;
        header.msg_namelen = sizeof m_peers[i];
        header.msg_controllen = header.msg_control != nullptr ? m_controlSpace : 0;
    }

    // Message i, to be sent, carries one control message of level and type with value (IP_PKTINFO
    // with the address it leaves from, say) in its room, which must hold it; or none.
    template<typename T> void SetControl(unsigned i, int level, int type, const T &value)
    {
        msghdr &header = m_messages[i].msg_hdr;
        header.msg_control = m_control.data() + i * m_controlSpace / sizeof(Aligned);
        header.msg_controllen = CMSG_SPACE(sizeof value);
        cmsghdr *const item = CMSG_FIRSTHDR(&header);
        item->cmsg_level = level;
        item->cmsg_type = type;
        item->cmsg_len = CMSG_LEN(sizeof value);
        std::memcpy(CMSG_DATA(item), &value, sizeof value);
    }
    void ClearControl(unsigned i)
    {
        m_messages[i].msg_hdr.msg_control = nullptr;
        m_messages[i].msg_hdr.msg_controllen = 0;
    }

    // Where message i goes (a send).
    void SetPeer(unsigned i, const Endpoint &peer)
    {
        m_peers[i] = {};
        m_peers[i].sin_family = AF_INET;
        m_peers[i].sin_addr.s_addr = htonl(peer.address);
        m_peers[i].sin_port = htons(peer.port);
    }

    // Where message i came from (a receive), or where it went.
    Endpoint Peer(unsigned i) const
    {
        return {ntohl(m_peers[i].sin_addr.s_addr), ntohs(m_peers[i].sin_port)};
    }

    // The bytes received into message i, or sent from it. With MSG_TRUNC given to the receive,
    // the datagram's own size, which may exceed its buffer.
    std::size_t Length(unsigned i) const { return m_messages[i].msg_len; }

    // What the system says of message i after a receive: MSG_TRUNC (cut to its buffer),
    // MSG_CTRUNC (control messages cut to their room).
    int Flags(unsigned i) const { return m_messages[i].msg_hdr.msg_flags; }

    // The first control message of level and type (IPPROTO_IP and IP_PKTINFO, say) that came
    // with message i, copied into value; false when none came or its data is shorter than T.
    template<typename T> bool Control(unsigned i, int level, int type, T &value) const
    {
        const void *data = controlData(i, level, type, sizeof value);
        if (data == nullptr)
            return false;
        std::memcpy(&value, data, sizeof value);
        return true;
    }

    // Calls each(level, type, data) for every control message that came with message i, in
    // their order: one pass for a receiver that reads several.
    template<typename Each> void EachControl(unsigned i, Each &&each) const
    {
        // The system's macros take the header as writable; nothing is written through it here.
        auto &header = const_cast<msghdr &>(m_messages[i].msg_hdr);
        for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr;
             item = CMSG_NXTHDR(&header, item))
            each(item->cmsg_level, item->cmsg_type, static_cast<const void *>(CMSG_DATA(item)));
    }

private:
    // Control rooms start on the alignment that control message headers need.
    struct alignas(cmsghdr) Aligned
    {
        unsigned char bytes[alignof(cmsghdr)];
    };

    const void *controlData(unsigned i, int level, int type, std::size_t size) const;

    std::vector<mmsghdr> m_messages;
    std::vector<sockaddr_in> m_peers;
    std::vector<iovec> m_buffers;
    std::size_t m_controlSpace; // per message, a multiple of sizeof(Aligned)
    std::vector<Aligned> m_control;
};

} // namespace net
