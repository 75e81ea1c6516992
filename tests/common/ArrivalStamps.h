// The system's stamping of datagrams at their arrival, switched on for the whole test run.
//
// The system stamps arriving datagrams only while some socket asks for the stamps, and the first
// one to ask switches the stamping on a moment later, from a worker of its own; a datagram that
// arrives before then is stamped when it is read instead. A test of the order of arrival across
// sockets therefore keeps one such socket open for the whole run, and waits until a datagram is
// seen stamped at its arrival.
#pragma once

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// True once datagrams are stamped at their arrival; false when that did not happen within a few
// seconds.
inline bool ArrivalStampsOn()
{
    static int fd = -1;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return false;
        ::connect(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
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
