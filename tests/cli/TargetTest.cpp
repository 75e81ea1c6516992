/*
 * Checks how a host:port target is read and how its host becomes an IPv4 address. IsIPv6Target
 * screens the text, ParseTarget splits host and port or sets an error message, and LookUp turns
 * the host into a 32-bit address, reporting Found or Unknown with a reason.
 */
#include "Target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Target, HostAndPort)
{
    struct Case
    {
        const char *text;
        bool taken;
        std::string host;
        std::uint16_t port;
    };
    // Host and port are both required and the port must be 1 to 65535 in digits only; 0, 65536, a
    // trailing letter or a minus sign are refused, each with a non-empty error.
    const std::vector<Case> cases = {
        {"127.0.0.1:8024", true, "127.0.0.1", 8024},
        {"terminal.example:1", true, "terminal.example", 1},
        {"127.1:65535", true, "127.1", 65535},
        {"127.0.0.1", false, "", 0},
        {":8024", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(cli::IsIPv6Target(c.text));
        cli::Target target;
        std::string error;
        ASSERT_EQ(cli::ParseTarget(c.text, target, error), c.taken) << error;
        if (!c.taken) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

// Terminals are reached over IPv4: a target written as an IPv6 address is refused, and says so.
TEST(Target, IPv6AddressesAreRefused)
{
    // Bracketed forms, bare ::1 and even a:b:1024 count as IPv6, and the error text is fixed.
    const std::vector<std::string> targets
        = {"[::1]:9000", "[::1]", "::1", "fe80::1:8024", "::ffff:127.0.0.1:8024", "a:b:1024"};
    for (const std::string &text : targets) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(cli::IsIPv6Target(text));
        cli::Target target;
        std::string error;
        EXPECT_FALSE(cli::ParseTarget(text, target, error));
        EXPECT_EQ(error, text + " is an IPv6 address: terminals are reached over IPv4");
    }
}

// What the window's address field takes as an address, the dotted-address parser's forms.
TEST(Target, AddressesAsTheWindowTakesThem)
{
    struct Case
    {
        const char *host;
        std::uint32_t address;
    };
    // Missing parts fill the last field (127.1 and 7), a leading 0 means octal (010 gives 8), 0x
    // means hex, and text after a blank is ignored.
    const std::vector<Case> cases = {
        {"127.0.0.1", 0x7F000001}, {"127.1", 0x7F000001},  {"7", 7},
        {"010.0.0.1", 0x08000001}, {"0x7f.1", 0x7F000001}, {"127.0.0.1 junk", 0x7F000001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        std::uint32_t address = 0;
        std::string reason;
        ASSERT_EQ(cli::LookUp(c.host, address, reason), cli::LookupResult::Found) << reason;
        EXPECT_EQ(address, c.address);
    }
}

TEST(Target, NamesGoToTheResolverExactlyAsGiven)
{
    std::uint32_t address = 0;
    std::string reason;
    EXPECT_EQ(cli::LookUp("localhost", address, reason), cli::LookupResult::Found) << reason;
    EXPECT_EQ(address >> 24, 127u);
    // A reserved name that resolves nowhere, and an address with a leading blank, which is a name.
    EXPECT_EQ(cli::LookUp("nosuchhost.invalid", address, reason), cli::LookupResult::Unknown);
    EXPECT_FALSE(reason.empty());
    // A leading blank makes the text a name for the resolver, so it must not be found as an
    // address.
    EXPECT_NE(cli::LookUp(" 127.0.0.1", address, reason), cli::LookupResult::Found);
}

} // namespace
