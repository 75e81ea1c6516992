// The physical limit on the answering path: the reference responder's work, with the datagrams
// taken and the answers sent in batches (recvmmsg/sendmmsg), two system calls for a whole batch
// instead of two for each datagram. No window, no decoding beyond the kind byte.
//
//   batched_responder LISTEN_PORT REPLY_PORT

#include "BenchSupport.h"
#include "MessageBatch.h"
#include "Protocol.h"

#include <cerrno>
#include <cstdint>

namespace {

// As many as a channel takes per wake-up.
constexpr unsigned Batch = 64;

} // namespace

int main(int argc, char *argv[])
{
    const ResponderStart start = StartResponder(argc, argv);
    if (!start.socket.Valid())
        return start.exitStatus;
    const net::UdpSocket &socket = start.socket;
    socket.SetOption(SOL_SOCKET, SO_RCVBUF, 4 << 20);

    static unsigned char buffers[Batch][2048];
    net::MessageBatch received(Batch);
    net::MessageBatch answers(Batch);

    for (;;) {
        for (unsigned i = 0; i < Batch; ++i)
            received.Point(i, buffers[i], sizeof buffers[i]);
        // Blocks for the first datagram, then takes whatever else is already waiting.
        const int got = socket.ReceiveBatch(received, Batch, MSG_WAITFORONE);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        unsigned count = 0;
        for (unsigned i = 0; i < static_cast<unsigned>(got); ++i) {
            const std::size_t length = received.Length(i);
            if (length < FrameSize || length > MaxDatagramSize)
                continue;
            buffers[i][1] = static_cast<unsigned char>(buffers[i][1] * 16);
            answers.Point(count, buffers[i], length);
            answers.SetPeer(count, {received.Peer(i).address, start.replyPort});
            ++count;
        }
        for (unsigned sent = 0; sent < count;) {
            const int n = socket.SendBatch(answers, count - sent, 0, sent);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // as the plain loop: a refused answer is lost
            }
            sent += static_cast<unsigned>(n);
        }
    }
}
