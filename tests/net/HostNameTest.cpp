// A host as typed: what the system's dotted-address parser takes is an address, anything else a
// name for the resolver, exactly as given.

#include "HostName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <netdb.h>

namespace {

struct HostCase
{
    const char *name;
    std::string text;
    bool isAddress;
    std::uint32_t address;
};

const HostCase HostCases[] = {
    {"dotted address", "127.0.0.1", true, 0x7F000001},
    {"short dotted form", "127.1", true, 0x7F000001},
    {"a blank and anything after the address", "10.0.0.5 x", true, 0x0A000005},
    {"leading blank", " 127.0.0.1", false, 0},
    {"letters after the address", "127.0.0.1x", false, 0},
    {"five parts", "127.0.0.0.1", false, 0},
    {"host name", "terminal.example", false, 0},
    {"empty", "", false, 0},
    {"zero byte inside", std::string("127.0.0.1\0junk", 14), false, 0},
};

TEST(ParseHostAddress, TakesWhatTheSystemsParserTakes)
{
    for (const HostCase &c : HostCases) {
        SCOPED_TRACE(c.name);
        // A value no row expects, so a refused text is seen to leave the address as it was.
        std::uint32_t address = 0x01020304;
        EXPECT_EQ(net::ParseHostAddress(c.text, address), c.isAddress);
        EXPECT_EQ(address, c.isAddress ? c.address : 0x01020304u);
    }
}

TEST(ResolveIPv4, FindsTheLoopbackByName)
{
    std::optional<std::uint32_t> address;
    ASSERT_EQ(net::ResolveIPv4("localhost", address), 0);
    ASSERT_TRUE(address);
    // Only the top byte is checked, so any address in 127.x.x.x passes.
    EXPECT_EQ(*address >> 24, 127u);
}

TEST(ResolveIPv4, NameWithAZeroByteIsNoName)
{
    // Set beforehand so the test sees the refusal clear it, not merely leave it empty.
    std::optional<std::uint32_t> address = 5;
    EXPECT_EQ(net::ResolveIPv4(std::string("localhost\0.example", 18), address), EAI_NONAME);
    EXPECT_FALSE(address);
}

} // namespace
