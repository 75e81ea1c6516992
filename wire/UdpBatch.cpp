#include "UdpBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Room for each datagram of a batch, whole; a little more than that apart, so that the batch's
// first bytes do not all fall into the same cache sets.
constexpr std::size_t SlotStride = UdpBatch::LargestDatagram + 1 + 64;

// Room for what the system says of a queued error: its time, where it was sent, and the report
// with the address that made it.
struct ErrorControl
{
    alignas(
        cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(in_pktinfo))
                                     + CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
};

void PointMessage(msghdr &message, sockaddr_in &address, iovec &buffer, ErrorControl &control)
{
    message = {};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
}

} // namespace

UdpBatch::UdpBatch()
    : m_slots(new std::uint8_t[SlotStride * Most])
{
    for (int i = 0; i < Most; ++i)
        point(i);
}

void UdpBatch::point(int index)
{
    m_into[index] = {slot(index), LargestDatagram};
    msghdr &message = m_messages[index].msg_hdr;
    message = {};
    message.msg_name = &m_from[index];
    message.msg_namelen = sizeof m_from[index];
    message.msg_iov = &m_into[index];
    message.msg_iovlen = 1;
    message.msg_control = m_control[index].bytes;
    message.msg_controllen = sizeof m_control[index].bytes;
    m_messages[index].msg_len = 0;
}

std::uint8_t *UdpBatch::slot(int index) const
{
    return m_slots.get() + static_cast<std::size_t>(index) * SlotStride;
}

void UdpBatch::Prepare(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

int UdpBatch::Take(int fd, int most, int &error, bool wait)
{
    most = std::clamp(most, 0, Most);
    sockaddr_in *const from = m_from;
    mmsghdr *const messages = m_messages;
    int got = 0;
    do {
        // MSG_TRUNC makes each length the datagram's real size, so an oversized one is noticed.
        got = ::recvmmsg(fd, messages, static_cast<unsigned>(most),
                         (wait ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_TRUNC, nullptr);
    } while (got < 0 && errno == EINTR);
    m_count = 0;
    if (got < 0) {
        error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return 0;
        return -1;
    }

    timespec takenAt {};
    for (int i = 0; i < got; ++i) {
        Datagram &datagram = m_datagrams[i];
        datagram.bytes = slot(i);
        datagram.size = messages[i].msg_len;
        datagram.from = ntohl(from[i].sin_addr.s_addr);
        datagram.fromPort = ntohs(from[i].sin_port);
        datagram.to = 0;
        datagram.answerFrom = 0;
        datagram.time = {};
        msghdr &message = messages[i].msg_hdr;
        for (cmsghdr *item = CMSG_FIRSTHDR(&message); item != nullptr;
             item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
                std::memcpy(&datagram.time, CMSG_DATA(item), sizeof datagram.time);
            } else if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                in_pktinfo info {};
                std::memcpy(&info, CMSG_DATA(item), sizeof info);
                datagram.to = ntohl(info.ipi_addr.s_addr);
                datagram.answerFrom = ntohl(info.ipi_spec_dst.s_addr);
            }
        }
        if (datagram.time.tv_sec == 0 && datagram.time.tv_nsec == 0) {
            if (takenAt.tv_sec == 0)
                ::clock_gettime(CLOCK_REALTIME, &takenAt);
            datagram.time = takenAt;
        }
        if (Earlier(datagram.time, m_latest))
            datagram.time = m_latest;
        m_latest = datagram.time;
        // What the system changed, set again for the next Take.
        message.msg_namelen = sizeof m_from[i];
        message.msg_controllen = sizeof m_control[i].bytes;
    }
    m_count = got;
    return got;
}

void ReportErrors(int fd, bool on)
{
    const int value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &value, sizeof value);
}

int ReadErrorQueue(int fd, std::uint16_t localPort,
                   const std::function<void(const WireDatagram &)> &report)
{
    int read = 0;
    for (;;) {
        // An answer of the program is at most a few dozen bytes; the system returns as much of
        // it as the ICMP message quoted.
        std::uint8_t quoted[2048];
        sockaddr_in destination {};
        iovec into {quoted, sizeof quoted};
        ErrorControl control;
        msghdr message {};
        PointMessage(message, destination, into, control);
        const ssize_t got = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return read;
        }
        ++read;

        WireDatagram error;
        error.direction = WireDatagram::Unreachable;
        error.localPort = localPort;
        error.remoteAddress = ntohl(destination.sin_addr.s_addr);
        error.remotePort = ntohs(destination.sin_port);
        error.bytes = quoted;
        error.size = std::min(static_cast<std::size_t>(got), sizeof quoted);
        bool fromIcmp = false;
        for (cmsghdr *item = CMSG_FIRSTHDR(&message); item != nullptr;
             item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
                std::memcpy(&error.time, CMSG_DATA(item), sizeof error.time);
            } else if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_RECVERR) {
                sock_extended_err extended {};
                std::memcpy(&extended, CMSG_DATA(item), sizeof extended);
                fromIcmp = extended.ee_origin == SO_EE_ORIGIN_ICMP;
                error.icmpType = extended.ee_type;
                error.icmpCode = extended.ee_code;
                // The address that sent the report follows the report, when the system knows it.
                sockaddr_in reporter {};
                std::memcpy(&reporter, CMSG_DATA(item) + sizeof extended, sizeof reporter);
                if (reporter.sin_family == AF_INET)
                    error.reporter = ntohl(reporter.sin_addr.s_addr);
            }
        }
        // Errors the system found itself (a datagram too large, say) were never on the wire.
        if (fromIcmp && report)
            report(error);
    }
}

WireDatagram UdpBatch::Datagram::Received(std::uint16_t localPort) const
{
    WireDatagram datagram;
    datagram.direction = WireDatagram::Received;
    datagram.localAddress = to;
    datagram.localPort = localPort;
    datagram.remoteAddress = from;
    datagram.remotePort = fromPort;
    datagram.bytes = bytes;
    datagram.size = std::min(size, LargestDatagram);
    datagram.time = time;
    return datagram;
}
