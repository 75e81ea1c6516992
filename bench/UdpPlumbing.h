// What the load programs and the bare responders share: the monotonic clock, ADDR:PORT on their
// command lines, and a responder's socket. Plain POSIX, so that none of them needs Qt.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

inline std::int64_t NowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// "192.0.2.1:8024" into address; false when it is not a dotted address, a colon and a port.
inline bool ParseAddress(const std::string &text, sockaddr_in &address)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    return inet_aton(text.substr(0, colon).c_str(), &address.sin_addr) != 0;
}

// A bare responder's start: "LISTEN_PORT REPLY_PORT" on its command line, and a socket bound to
// the listening port on every address.
struct ResponderStart
{
    int fd = -1; // the bound socket, or -1 when the start failed
    std::uint16_t replyPort = 0; // where every answer goes, at the sender's address
    int exitStatus = 0; // when fd is -1: 2 for a wrong command line, 1 for the socket
};

inline ResponderStart StartResponder(int argc, char *argv[])
{
    ResponderStart start;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT REPLY_PORT\n", argv[0]);
        start.exitStatus = 2;
        return start;
    }
    const int listenPort = std::atoi(argv[1]);
    start.replyPort = static_cast<std::uint16_t>(std::atoi(argv[2]));

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "bind %d: %s\n", listenPort, std::strerror(errno));
        start.exitStatus = 1;
        return start;
    }
    start.fd = fd;
    return start;
}

// Points one message of a recvmmsg or sendmmsg batch at its address and its one buffer.
inline void PointMessage(mmsghdr &message, sockaddr_in *address, iovec *buffer)
{
    message.msg_hdr = {};
    message.msg_hdr.msg_name = address;
    message.msg_hdr.msg_namelen = address != nullptr ? sizeof *address : 0;
    message.msg_hdr.msg_iov = buffer;
    message.msg_hdr.msg_iovlen = 1;
}
