// The smallest responder that answers a report the way Ulmido does: the datagram sent back with
// its kind byte multiplied by 16, to the sender's address at a fixed port. It is the yardstick
// the load program measures Ulmido against.
//
//   reference_responder LISTEN_PORT REPLY_PORT

#include "Protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT REPLY_PORT\n", argv[0]);
        return 2;
    }
    const int listenPort = std::atoi(argv[1]);
    const int replyPort = std::atoi(argv[2]);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "bind %d: %s\n", listenPort, std::strerror(errno));
        return 1;
    }
    unsigned char buffer[2048];
    for (;;) {
        sockaddr_in from {};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr *>(&from), &length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (got < FrameSize || got > MaxDatagramSize)
            continue;
        buffer[1] = static_cast<unsigned char>(buffer[1] * 16);
        from.sin_port = htons(static_cast<std::uint16_t>(replyPort));
        ::sendto(fd, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr *>(&from),
                 sizeof from);
    }
}
