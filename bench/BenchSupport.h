// What the load programs and the bare responders share beyond the net library: the monotonic
// clock they time with, and a responder's start from its command line. Plain POSIX, so that none
// of them needs Qt.
#pragma once

#include "Endpoint.h"
#include "UdpSocket.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

inline std::int64_t NowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A bare responder's start: "LISTEN_PORT REPLY_PORT" on its command line, and a socket bound to
// the listening port on every address.
struct ResponderStart
{
    net::UdpSocket socket; // bound, or holding none when the start failed
    std::uint16_t replyPort = 0; // where every answer goes, at the sender's address
    int exitStatus = 0; // without a socket: 2 for a wrong command line, 1 for the socket
};

inline ResponderStart StartResponder(int argc, char *argv[])
{
    ResponderStart start;
    std::uint16_t listenPort = 0;
    if (argc != 3 || !net::ParsePort(argv[1], listenPort)
        || !net::ParsePort(argv[2], start.replyPort)) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT REPLY_PORT (each 0 to 65535)\n", argv[0]);
        start.exitStatus = 2;
        return start;
    }
    try {
        start.socket = net::UdpSocket({net::AnyAddress, listenPort});
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        start.exitStatus = 1;
    }
    return start;
}
