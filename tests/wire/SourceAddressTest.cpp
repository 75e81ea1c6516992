// The source address of a datagram to a destination is the one the system's route names, as a
// socket that sends there shows it.

#include "SourceAddress.h"

#include "Endpoint.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::uint32_t Address(const std::string &dotted)
{
    std::uint32_t address = 0;
    EXPECT_TRUE(net::ParseDottedAddress(dotted, address)) << dotted;
    return address;
}

// What a socket that really sends to destination shows as its own address.
std::uint32_t SourceOfARealSend(std::uint32_t destination)
{
    const net::UdpSocket receiver({destination, 0});
    const net::UdpSocket sender(net::UdpSocket::Waiting::Blocking);
    const char byte = 'x';
    EXPECT_EQ(sender.SendTo(&byte, 1, receiver.Local()), 1);
    char got = 0;
    net::Endpoint from;
    EXPECT_EQ(receiver.ReceiveWithin(&got, 1, &from, 5000), 1);
    return from.address;
}

TEST(SourceAddress, IsTheAddressARealSendCarries)
{
    SourceAddress sources;
    int error = 0;
    ASSERT_TRUE(sources.Open(error)) << error;
    for (const char *destination : {"127.0.0.1", "127.0.0.2", "127.45.6.7"}) {
        const std::uint32_t address = Address(destination);
        EXPECT_EQ(sources.For(address), SourceOfARealSend(address)) << destination;
        // Asked again, the same.
        EXPECT_EQ(sources.For(address), SourceOfARealSend(address)) << destination;
    }
}

TEST(SourceAddress, ManyDestinationsStillAnswer)
{
    // More destinations than are remembered: what was forgotten is learned again.
    SourceAddress sources;
    int error = 0;
    ASSERT_TRUE(sources.Open(error)) << error;
    const std::uint32_t loopback = Address("127.0.0.1");
    for (std::uint32_t n = 0; n <= SourceAddress::RememberedRoutes; ++n)
        sources.For(Address("127.0.0.0") + 1 + n);
    EXPECT_EQ(sources.For(loopback), SourceOfARealSend(loopback));
}

TEST(SourceAddress, AnAddressNotFoundIsNotRemembered)
{
    // Without its socket nothing is found, and that is not kept: once the socket is had, the
    // same destination gets its real source.
    SourceAddress sources;
    const std::uint32_t loopback = Address("127.0.0.1");
    EXPECT_EQ(sources.For(loopback), 0u);
    int error = 0;
    ASSERT_TRUE(sources.Open(error)) << error;
    EXPECT_EQ(sources.For(loopback), SourceOfARealSend(loopback));
}

} // namespace
