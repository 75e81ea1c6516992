// The physical limit on the answering path: the reference responder's work, with the datagrams
// taken and the answers sent in batches (recvmmsg/sendmmsg), two system calls for a whole batch
// instead of two for each datagram. No window, no decoding beyond the kind byte.
//
//   batched_responder LISTEN_PORT REPLY_PORT

#include "Protocol.h"
#include "UdpPlumbing.h"

#include <cerrno>
#include <cstdint>

namespace {

// As many as a channel takes per wake-up.
constexpr unsigned Batch = 64;

} // namespace

int main(int argc, char *argv[])
{
    const ResponderStart start = StartResponder(argc, argv);
    if (start.fd < 0)
        return start.exitStatus;
    const int fd = start.fd;
    const int receiveBuffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    static unsigned char buffers[Batch][2048];
    sockaddr_in from[Batch] {};
    iovec in[Batch] {};
    mmsghdr received[Batch] {};
    iovec out[Batch] {};
    mmsghdr answers[Batch] {};
    for (unsigned i = 0; i < Batch; ++i)
        in[i] = {buffers[i], sizeof buffers[i]};

    for (;;) {
        for (unsigned i = 0; i < Batch; ++i)
            PointMessage(received[i], &from[i], &in[i]);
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
            from[i].sin_port = htons(start.replyPort);
            out[count] = {buffers[i], length};
            PointMessage(answers[count], &from[i], &out[count]);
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
