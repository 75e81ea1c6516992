// The system's stamping of datagrams at their arrival, switched on for the whole test run.
//
// The system stamps arriving datagrams only while some socket asks for the stamps, and the first
// one to ask switches the stamping on a moment later, from a worker of its own; a datagram that
// arrives before then is stamped when it is read instead. A test of the order of arrival across
// sockets therefore keeps one such socket open for the whole run, and waits until a datagram is
// seen stamped at its arrival.
#pragma once

#include "UdpSocket.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include <sys/socket.h>

// True once datagrams are stamped at their arrival; false when that did not happen within a few
// seconds.
inline bool ArrivalStampsOn()
{
    static net::UdpSocket probe;
    if (!probe.Valid()) {
        try {
            probe = net::UdpSocket({net::LoopbackAddress, 0});
        } catch (const std::system_error &) {
            return false;
        }
        if (probe.SetOption(SOL_SOCKET, SO_TIMESTAMPNS, 1) != 0
            || probe.Connect(probe.Local()) != 0) {
            probe = net::UdpSocket();
            return false;
        }
    }
    const int fd = probe.Fd();
    constexpr auto Pause = std::chrono::milliseconds(2);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::send(fd, "t", 1, 0) != 1)
            return false;
        std::this_thread::sleep_for(Pause);
        char byte = 0;
        iovec into {&byte, 1};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message {};
        message.msg_iov = &into;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, 0) != 1)
            return false;
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const cmsghdr *item = CMSG_FIRSTHDR(&message);
        if (item == nullptr || item->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamped {};
        std::memcpy(&stamped, CMSG_DATA(item), sizeof stamped);
        const long long waited
            = (now.tv_sec - stamped.tv_sec) * 1000000000LL + (now.tv_nsec - stamped.tv_nsec);
        // Stamped when it arrived, before the pause, not when it was read.
        if (waited >= std::chrono::nanoseconds(Pause).count() / 2)
            return true;
    }
    return false;
}
