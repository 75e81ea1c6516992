// The smallest responder that answers a report the way Ulmido does: the datagram sent back with
// its kind byte multiplied by 16, to the sender's address at a fixed port. It is the yardstick
// the load program measures Ulmido against.
//
//   reference_responder LISTEN_PORT REPLY_PORT

#include "BenchSupport.h"
#include "Protocol.h"

#include <cerrno>
#include <cstdint>

int main(int argc, char *argv[])
{
    const ResponderStart start = StartResponder(argc, argv);
    if (!start.socket.Valid())
        return start.exitStatus;
    const net::UdpSocket &socket = start.socket;
    unsigned char buffer[2048];
    for (;;) {
        net::Endpoint from;
        const ssize_t got = socket.ReceiveFrom(buffer, sizeof buffer, &from);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (got < FrameSize || got > MaxDatagramSize)
            continue;
        buffer[1] = static_cast<unsigned char>(buffer[1] * 16);
        socket.SendTo(buffer, static_cast<std::size_t>(got), {from.address, start.replyPort});
    }
}
