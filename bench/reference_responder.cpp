// The smallest responder that answers a report the way Ulmido does: the datagram sent back with
// its kind byte multiplied by 16, to the sender's address at a fixed port. It is the yardstick
// the load program measures Ulmido against.
//
//   reference_responder LISTEN_PORT REPLY_PORT

#include "Protocol.h"
#include "UdpPlumbing.h"

#include <cerrno>
#include <cstdint>

int main(int argc, char *argv[])
{
    const ResponderStart start = StartResponder(argc, argv);
    if (start.fd < 0)
        return start.exitStatus;
    const int fd = start.fd;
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
        from.sin_port = htons(start.replyPort);
        ::sendto(fd, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr *>(&from),
                 sizeof from);
    }
}
