// A target's host as the operator types it: a dotted address as the system's own parser takes
// it, or a name for the system's resolver. The window's channels and ulmido-cli read a host
// alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace net {

// A text that the system's dotted-address parser (inet_aton) takes, as the window's field has
// always taken it: "127.0.0.1", the short forms ("127.1") and a text that goes on after a blank
// ("10.0.0.5 x"). Anything else, a leading blank or a zero byte included, is no address but a
// name. address in host byte order.
bool ParseHostAddress(const std::string &text, std::uint32_t &address);

// Asks the system's resolver for the IPv4 addresses of name, exactly as given, and gives the
// first in address (host byte order), or nothing when the resolver found none. The resolver's
// status: 0, or the EAI_ code of getaddrinfo (EAI_NONAME for a name that holds a zero byte,
// which the resolver would see cut short). It blocks for as long as the resolver takes.
int ResolveIPv4(const std::string &name, std::optional<std::uint32_t> &address);

} // namespace net
