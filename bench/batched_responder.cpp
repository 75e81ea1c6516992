// The physical limit on the answering path: the reference responder's work, with the datagrams
// taken and the answers sent in batches (recvmmsg/sendmmsg), two system calls for a whole batch
// instead of two for each datagram. No window, no decoding beyond the kind byte.
//
//   batched_responder LISTEN_PORT REPLY_PORT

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

namespace {

// As many as a channel takes per wake-up.
constexpr unsigned Batch = 64;

} // namespace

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
    const int receiveBuffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    static unsigned char buffers[Batch][2048];
    sockaddr_in from[Batch] {};
    iovec in[Batch] {};
    mmsghdr received[Batch] {};
    iovec out[Batch] {};
    mmsghdr answers[Batch] {};
    for (unsigned i = 0; i < Batch; ++i) {
        in[i] = {buffers[i], sizeof buffers[i]};
        received[i].msg_hdr.msg_iov = &in[i];
        received[i].msg_hdr.msg_iovlen = 1;
    }

    for (;;) {
        for (unsigned i = 0; i < Batch; ++i) {
            received[i].msg_hdr.msg_name = &from[i];
            received[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        // Blocks for the first datagram, then takes whatever else is already waiting.
        const int got = ::recvmmsg(fd, received, Batch, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        unsigned count = 0;
        for (int i = 0; i < got; ++i) {
            const unsigned length = received[i].msg_len;
            if (length < FrameSize || length > MaxDatagramSize)
                continue;
            buffers[i][1] = static_cast<unsigned char>(buffers[i][1] * 16);
            from[i].sin_port = htons(static_cast<std::uint16_t>(replyPort));
            out[count] = {buffers[i], length};
            answers[count].msg_hdr = {};
            answers[count].msg_hdr.msg_name = &from[i];
            answers[count].msg_hdr.msg_namelen = sizeof from[i];
            answers[count].msg_hdr.msg_iov = &out[count];
            answers[count].msg_hdr.msg_iovlen = 1;
            ++count;
        }
        for (unsigned sent = 0; sent < count;) {
            const int n = ::sendmmsg(fd, answers + sent, count - sent, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // as the plain loop: a refused answer is lost
            }
            sent += static_cast<unsigned>(n);
        }
    }
}
