// Addresses and ports as text: what is taken and what is refused, and the writer against the
// system's own.
#include "Endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Packs four octets most significant first, so Address(127, 0, 0, 1) is 0x7F000001, in host order.
constexpr std::uint32_t Address(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8
           | std::uint32_t(d);
}

struct AddressRow
{
    const char *name;
    std::string text;
    bool taken;
    std::uint32_t address; // when taken
};

const std::vector<AddressRow> AddressRows = {
    {"loopback", "127.0.0.1", true, Address(127, 0, 0, 1)},
    {"every address", "0.0.0.0", true, 0},
    {"broadcast", "255.255.255.255", true, Address(255, 255, 255, 255)},
    {"one to three digits", "9.10.99.100", true, Address(9, 10, 99, 100)},
    {"zero in every place", "0.0.0.0", true, 0},
    {"empty", "", false, 0},
    {"single number", "7", false, 0},
    {"short form", "127.1", false, 0},
    {"three parts", "192.0.2", false, 0},
    {"five parts", "127.0.0.0.1", false, 0},
    {"octet above 255", "256.0.0.1", false, 0},
    {"four digits", "1.2.3.0004", false, 0},
    {"leading zero", "010.0.0.1", false, 0},
    {"hexadecimal part", "0x7f.0.0.1", false, 0},
    {"sign", "+1.2.3.4", false, 0},
    {"leading blank", " 127.0.0.1", false, 0},
    {"trailing blank", "127.0.0.1 ", false, 0},
    {"junk after a blank", "127.0.0.1 junk", false, 0},
    {"letters after", "127.0.0.1x", false, 0},
    {"dot at the end", "1.2.3.4.", false, 0},
    {"empty part", "1..3.4", false, 0},
    {"zero byte inside", std::string("127.0.0.1\0", 10), false, 0},
    {"host name", "localhost", false, 0},
    {"with a port", "127.0.0.1:80", false, 0},
};

TEST(ParseDottedAddress, TableOfTexts)
{
    for (const AddressRow &row : AddressRows) {
        SCOPED_TRACE(row.name);
        // Starts from a sentinel so the test can see that a refused text leaves address untouched
        // and a taken one overwrites it.
        std::uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(net::ParseDottedAddress(row.text, address), row.taken);
        EXPECT_EQ(address, row.taken ? row.address : 0xDEADBEEF);
    }
}

TEST(ParseDottedAddress, TakesWhatTheSystemTakesInFull)
{
    // Every address the system's strict parser takes in the table, this one takes the same.
    for (const AddressRow &row : AddressRows) {
        SCOPED_TRACE(row.name);
        in_addr system {};
        // inet_pton reads the c_str and so stops at an embedded zero byte. The extra find counts
        // such texts as refused, as the table expects.
        const bool systemTakes = inet_pton(AF_INET, row.text.c_str(), &system) == 1
                                 && row.text.find('\0') == std::string::npos;
        std::uint32_t address = 0;
        EXPECT_EQ(net::ParseDottedAddress(row.text, address), systemTakes);
        if (systemTakes) {
            // ntohl turns the system's network-order result into the host order that
            // ParseDottedAddress gives.
            EXPECT_EQ(address, ntohl(system.s_addr));
        }
    }
}

struct PortRow
{
    const char *text;
    bool taken;
    std::uint16_t port;
};

TEST(ParsePort, TableOfTexts)
{
    // 08024 is taken but 000080, worth only 80, is refused, so the number of digits is limited as
    // well as the value. Signs, blanks, hex and exponents are all refused.
    const PortRow rows[] = {
        {"0", true, 0},      {"8024", true, 8024}, {"65535", true, 65535}, {"08024", true, 8024},
        {"65536", false, 0}, {"99999", false, 0},  {"000080", false, 0},   {"", false, 0},
        {"-1", false, 0},    {"+80", false, 0},    {" 80", false, 0},      {"80 ", false, 0},
        {"80x", false, 0},   {"0x50", false, 0},   {"1e3", false, 0},
    };
    for (const PortRow &row : rows) {
        SCOPED_TRACE(row.text);
        // A sentinel, so refusals are seen to leave port unchanged.
        std::uint16_t port = 4242;
        EXPECT_EQ(net::ParsePort(row.text, port), row.taken);
        EXPECT_EQ(port, row.taken ? row.port : 4242);
    }
}

struct EndpointRow
{
    const char *text;
    bool taken;
    net::Endpoint endpoint;
};

TEST(ParseEndpoint, TableOfTexts)
{
    // Only a dotted address, one colon and a port are taken. Host names, bracketed IPv6, a second
    // colon, blanks or an empty side are all refused.
    const EndpointRow rows[] = {
        {"127.0.0.1:8024", true, {Address(127, 0, 0, 1), 8024}},
        {"0.0.0.0:0", true, {0, 0}},
        {"192.0.2.1:65535", true, {Address(192, 0, 2, 1), 65535}},
        {"192.0.2.1:65536", false, {}},
        {"192.0.2.1:", false, {}},
        {":8024", false, {}},
        {"192.0.2.1", false, {}},
        {"192.0.2.1 8024", false, {}},
        {"terminal.example:8024", false, {}},
        {"127.1:8024", false, {}},
        {"192.0.2.1:80x", false, {}},
        {"192.0.2.1: 80", false, {}},
        {"192.0.2.1:-1", false, {}},
        {"192.0.2.1:8024:1", false, {}},
        {"[::1]:8024", false, {}},
    };
    // A refused text must leave the endpoint exactly as it was; this non-zero value makes any
    // write visible.
    const net::Endpoint untouched {Address(1, 2, 3, 4), 5};
    for (const EndpointRow &row : rows) {
        SCOPED_TRACE(row.text);
        net::Endpoint endpoint = untouched;
        EXPECT_EQ(net::ParseEndpoint(row.text, endpoint), row.taken);
        EXPECT_EQ(endpoint, row.taken ? row.endpoint : untouched);
    }
}

TEST(EndpointText, ReadsBackAsItWasWritten)
{
    for (const net::Endpoint endpoint :
         {net::Endpoint {0, 0}, net::Endpoint {Address(255, 255, 255, 255), 65535},
          net::Endpoint {Address(10, 0, 100, 9), 1024}}) {
        const std::string text = net::EndpointText(endpoint);
        EXPECT_LE(text.size(), net::LongestEndpoint);
        net::Endpoint read;
        ASSERT_TRUE(net::ParseEndpoint(text, read)) << text;
        EXPECT_EQ(read, endpoint) << text;
    }
    EXPECT_EQ(net::EndpointText({Address(192, 0, 2, 1), 8024}), "192.0.2.1:8024");
}

TEST(WriteDottedAddress, IsWhatTheSystemWrites)
{
    // Every digit count in every place, then a spread of others, against inet_ntop.
    std::vector<std::uint32_t> addresses
        = {Address(0, 0, 0, 0),     Address(255, 255, 255, 255), Address(9, 10, 99, 100),
           Address(100, 99, 10, 9), Address(192, 0, 2, 1),       Address(127, 0, 0, 1)};
    // A seeded linear congruential generator (1664525, 1013904223) adds 10000 more addresses, the
    // same on every run.
    std::uint32_t next = 0x9E3779B9;
    for (int i = 0; i < 10000; ++i) {
        next = next * 1664525u + 1013904223u;
        addresses.push_back(next);
    }
    for (const std::uint32_t address : addresses) {
        in_addr network {};
        network.s_addr = htonl(address);
        char expected[INET_ADDRSTRLEN] = {};
        ASSERT_NE(inet_ntop(AF_INET, &network, expected, sizeof expected), nullptr);
        // One byte more than LongestDottedAddress, zero-filled. The test reads exactly the
        // returned length, not up to a terminator.
        char text[net::LongestDottedAddress + 1] = {};
        const std::size_t length = net::WriteDottedAddress(address, text);
        ASSERT_LE(length, net::LongestDottedAddress);
        EXPECT_EQ(std::string(text, length), expected) << std::hex << address;
        // Both writers must match inet_ntop, and the parser must then read the system's text back
        // to the same address.
        EXPECT_EQ(net::DottedAddress(address), expected) << std::hex << address;
        std::uint32_t read = 0;
        EXPECT_TRUE(net::ParseDottedAddress(expected, read)) << expected;
        EXPECT_EQ(read, address) << expected;
    }
}

} // namespace
