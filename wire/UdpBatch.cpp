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
constexpr std::size_t ErrorControlSpace
    = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(in_pktinfo))
      + CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in));

} // namespace

UdpBatch::UdpBatch()
    : m_slots(new std::uint8_t[SlotStride * Most])
    , m_messages(Most, CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(in_pktinfo)))
{
    for (int i = 0; i < Most; ++i)
        m_messages.Point(static_cast<unsigned>(i), slot(i), LargestDatagram);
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
    int got = 0;
    do {
        // MSG_TRUNC makes each length the datagram's real size, so an oversized one is noticed.
        got = m_messages.Receive(fd, static_cast<unsigned>(most),
                                 (wait ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_TRUNC);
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
        const auto message = static_cast<unsigned>(i);
        Datagram &datagram = m_datagrams[i];
        const net::Endpoint from = m_messages.Peer(message);
        datagram.bytes = slot(i);
        datagram.size = m_messages.Length(message);
        datagram.from = from.address;
        datagram.fromPort = from.port;
        datagram.to = 0;
        datagram.answerFrom = 0;
        datagram.time = {};
        m_messages.EachControl(message, [&datagram](int level, int type, const void *data) {
            if (level == SOL_SOCKET && type == SCM_TIMESTAMPNS) {
                std::memcpy(&datagram.time, data, sizeof datagram.time);
            } else if (level == IPPROTO_IP && type == IP_PKTINFO) {
                in_pktinfo info {};
                std::memcpy(&info, data, sizeof info);
                datagram.to = ntohl(info.ipi_addr.s_addr);
                datagram.answerFrom = ntohl(info.ipi_spec_dst.s_addr);
            }
        });
        if (datagram.time.tv_sec == 0 && datagram.time.tv_nsec == 0) {
            if (takenAt.tv_sec == 0)
                takenAt = WireTimeNow();
            datagram.time = takenAt;
        }
        if (Earlier(datagram.time, m_latest))
            datagram.time = m_latest;
        m_latest = datagram.time;
        // What the system changed, set again for the next Take.
        m_messages.Renew(message);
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
    // An answer of the program is at most a few dozen bytes; the system returns as much of it as
    // the ICMP message quoted.
    std::uint8_t quoted[2048];
    net::MessageBatch message(1, ErrorControlSpace);
    for (;;) {
        message.Point(0, quoted, sizeof quoted);
        if (message.Receive(fd, 1, MSG_ERRQUEUE | MSG_DONTWAIT) < 1) {
            if (errno == EINTR)
                continue;
            return read;
        }
        ++read;

        WireDatagram error;
        error.direction = WireDatagram::Unreachable;
        error.localPort = localPort;
        const net::Endpoint destination = message.Peer(0);
        error.remoteAddress = destination.address;
        error.remotePort = destination.port;
        error.bytes = quoted;
        error.size = std::min(message.Length(0), sizeof quoted);
        bool fromIcmp = false;
        message.EachControl(0, [&error, &fromIcmp](int level, int type, const void *data) {
            if (level == SOL_SOCKET && type == SCM_TIMESTAMPNS) {
                std::memcpy(&error.time, data, sizeof error.time);
            } else if (level == IPPROTO_IP && type == IP_RECVERR) {
                sock_extended_err extended {};
                std::memcpy(&extended, data, sizeof extended);
                fromIcmp = extended.ee_origin == SO_EE_ORIGIN_ICMP;
                error.icmpType = extended.ee_type;
                error.icmpCode = extended.ee_code;
                // The address that sent the report follows the report, when the system knows it.
                sockaddr_in reporter {};
                std::memcpy(&reporter, static_cast<const std::uint8_t *>(data) + sizeof extended,
                            sizeof reporter);
                if (reporter.sin_family == AF_INET)
                    error.reporter = ntohl(reporter.sin_addr.s_addr);
            }
        });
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
