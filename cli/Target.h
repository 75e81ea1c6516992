// Where send and order go: "HOST:PORT", HOST taken as the window takes "Adres IP terminala".
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct Target
{
    std::string host; // as given, in the locale's encoding
    std::uint16_t port = 0; // 1 to 65535
};

// Whether text is written as an IPv6 address, with or without a port: it begins with "[" or holds
// more than one colon.
bool IsIPv6Target(const std::string &text);

// "HOST:PORT", split at the colon. False, with error set, when either part is missing, PORT is not
// a decimal number from 1 to 65535, or the text is an IPv6 address: terminals are reached over
// IPv4.
bool ParseTarget(const std::string &text, Target &target, std::string &error);

enum class LookupResult {
    Found,
    Unknown, // no such host, or one without an IPv4 address (reason says so)
    Failed, // the lookup could not be made (no name server answered, say)
};

// A text that the system's dotted-address parser takes (inet_aton, as the window's field: "127.1",
// "10.0.0.5 x") is that address; anything else is a name for the system's resolver, exactly as
// given, and its first IPv4 address is taken. address in host byte order; reason, for a lookup
// that found nothing, in the resolver's words.
LookupResult LookUp(const std::string &host, std::uint32_t &address, std::string &reason);

} // namespace cli
