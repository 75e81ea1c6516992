// Whether a datagram was sent by this host to itself, and by one of the program's own channels:
// the rules by their addresses and ports, and the answer as it follows the system's addresses as
// they are added and removed, with no list of them kept, since such a datagram carries the
// address it was sent to as its source. Each case of the latter runs in a child process with a
// network namespace of its own, so the host's interfaces are never touched.

#include "OwnSender.h"
#include "Endpoint.h"
#include "UdpBatch.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int NoNamespace = 77;
constexpr int NoIpCommand = 78;
constexpr int NoSocket = 79;

// Runs steps in a child inside a new network namespace; its exit status, or NoNamespace.
int InOwnNamespace(int (*steps)())
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(NoNamespace);
        ::_exit(steps());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool Ip(const std::string &arguments)
{
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

std::uint32_t Address(const char *dotted)
{
    std::uint32_t address = 0;
    net::ParseDottedAddress(dotted, address);
    return address;
}

// A socket bound to every address at a port of the system's choosing, as a channel's is.
struct Channel
{
    net::UdpSocket socket;
    int fd = -1;
    std::uint16_t port = 0;
    UdpBatch batch;

    Channel()
    {
        try {
            socket = net::UdpSocket({net::AnyAddress, 0}, net::UdpSocket::Waiting::NonBlocking);
        } catch (const std::system_error &) {
            return;
        }
        fd = socket.Fd();
        port = socket.Local().port;
        UdpBatch::Prepare(fd);
    }

    // Sends a datagram to itself at address, takes it, and tells whether it was sent by this host
    // from that address; false when it did not arrive.
    bool toItselfAt(const char *address)
    {
        if (socket.SendTo("x", 1, {Address(address), port}) != 1)
            return false;
        int error = 0;
        if (batch.Take(fd, 1, error) != 1)
            return false;
        return SentByThisHost(batch[0].from, batch[0].to) && batch[0].fromPort == port;
    }
};

// Each check that fails sets its own bit of the result.
int OwnDatagramsFollowTheSystemsAddresses()
{
    if (!Ip("link set lo up") || !Ip("addr add 192.0.2.77/32 dev lo"))
        return NoIpCommand;
    Channel channel;
    if (channel.fd < 0)
        return NoSocket;
    int failed = 0;
    if (!channel.toItselfAt("192.0.2.77"))
        failed |= 1; // added: its own at once
    if (!channel.toItselfAt("127.0.0.1") || !channel.toItselfAt("127.0.0.9"))
        failed |= 2; // the loopback's, always
    if (!Ip("addr add 198.51.100.9/24 dev lo"))
        return NoIpCommand;
    if (!channel.toItselfAt("198.51.100.9") || !channel.toItselfAt("192.0.2.77"))
        failed |= 4; // a second one, and the first still
    if (!Ip("addr del 192.0.2.77/32 dev lo"))
        return NoIpCommand;
    if (!channel.toItselfAt("198.51.100.9"))
        failed |= 8; // the other stays
    return failed;
}

// A datagram that claims the address of another host is not this host's, wherever it is sent.
int DatagramOfAnotherAddressIsNotOwn()
{
    if (!Ip("link set lo up") || !Ip("addr add 198.51.100.9/24 dev lo"))
        return NoIpCommand;
    Channel channel;
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (channel.fd < 0 || raw < 0)
        return NoSocket;
    // An IPv4/UDP packet from 203.0.113.5 at the channel's own port to 198.51.100.9.
    std::uint8_t packet[29] = {0x45, 0, 0, 29, 0, 0, 0, 0, 64, IPPROTO_UDP};
    const std::uint32_t from = htonl(Address("203.0.113.5"));
    const std::uint32_t to = htonl(Address("198.51.100.9"));
    std::memcpy(packet + 12, &from, 4);
    std::memcpy(packet + 16, &to, 4);
    packet[20] = static_cast<std::uint8_t>(channel.port >> 8);
    packet[21] = static_cast<std::uint8_t>(channel.port);
    packet[22] = packet[20];
    packet[23] = packet[21];
    packet[25] = 9; // UDP length; a zero checksum: none
    packet[28] = 'x';
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to;
    const bool sent = ::sendto(raw, packet, sizeof packet, 0,
                               reinterpret_cast<sockaddr *>(&address), sizeof address)
                      == static_cast<ssize_t>(sizeof packet);
    ::close(raw);
    if (!sent)
        return NoSocket;
    int error = 0;
    int failed = 0;
    if (channel.batch.Take(channel.fd, 1, error) != 1)
        return failed | 1;
    if (channel.batch[0].from != Address("203.0.113.5")
        || channel.batch[0].to != Address("198.51.100.9"))
        failed |= 2;
    if (SentByThisHost(channel.batch[0].from, channel.batch[0].to))
        failed |= 4;
    return failed;
}

void ExpectPasses(int (*steps)())
{
    const int result = InOwnNamespace(steps);
    if (result == NoNamespace)
        GTEST_SKIP() << "no network namespace of its own here (needs root)";
    ASSERT_NE(result, NoIpCommand) << "the ip command failed";
    ASSERT_NE(result, NoSocket) << "a socket could not be made";
    ASSERT_NE(result, -1) << "the child did not finish";
    EXPECT_EQ(result, 0) << "checks failed, bits: " << result;
}

} // namespace

TEST(SentByThisHost, FollowsTheSystemsAddressesAsTheyComeAndGo)
{
    ExpectPasses(OwnDatagramsFollowTheSystemsAddresses);
}

TEST(SentByThisHost, DatagramThatClaimsAnotherHostsAddressIsNotOwn)
{
    ExpectPasses(DatagramOfAnotherAddressIsNotOwn);
}

namespace {

struct OwnSenderCase
{
    const char *name;
    int sourcePort;
    const char *source;
    const char *destination;
    bool own;
};

// The channels hold 4100 and 4200 here.
const OwnSenderCase OwnSenderCases[] = {
    {"first channel, to the loopback", 4100, "127.0.0.1", "127.0.0.1", true},
    {"second channel, to another loopback address", 4200, "127.0.0.1", "127.0.0.2", true},
    {"second channel, to an interface's address", 4200, "10.9.8.7", "10.9.8.7", true},
    {"a channel's port on another host", 4100, "10.9.8.6", "10.9.8.7", false},
    {"another port of this host", 4101, "127.0.0.1", "127.0.0.1", false},
    {"no port", 0, "127.0.0.1", "127.0.0.1", false},
};

struct SentByThisHostCase
{
    const char *name;
    const char *source;
    const char *destination;
    bool sent;
};

const SentByThisHostCase SentByThisHostCases[] = {
    {"loopback", "127.0.0.1", "127.0.0.1", true},
    {"elsewhere in 127/8", "127.45.6.7", "127.0.0.1", true},
    {"top of 127/8", "127.255.255.255", "127.0.0.1", true},
    {"an address to itself", "192.0.2.7", "192.0.2.7", true},
    {"just above 127/8", "128.0.0.1", "127.0.0.1", false},
    {"another host", "203.0.113.77", "192.0.2.7", false},
    {"to a broadcast", "192.0.2.7", "192.0.2.255", false},
    {"destination unknown", "192.0.2.7", "0.0.0.0", false},
    {"no source", "0.0.0.0", "0.0.0.0", false},
};

} // namespace

TEST(IsOwnSender, ByPortAndByWhetherThisHostSentIt)
{
    for (const OwnSenderCase &c : OwnSenderCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t source = Address(c.source);
        const std::uint32_t destination = Address(c.destination);
        EXPECT_EQ(IsOwnSender(c.sourcePort, source, destination, {4100, 4200}), c.own);
        // A channel that holds no port yet stands as 0, which no datagram comes from.
        EXPECT_EQ(IsOwnSender(c.sourcePort, source, destination, {0, 4200}),
                  c.own && c.sourcePort == 4200);
    }
}

TEST(SentByThisHost, ByTheDatagramsAddresses)
{
    for (const SentByThisHostCase &c : SentByThisHostCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SentByThisHost(Address(c.source), Address(c.destination)), c.sent);
    }
}
