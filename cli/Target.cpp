/*
 * Reads a HOST:PORT argument and resolves HOST to one IPv4 address, trying a dotted address before
 * the resolver.
 */
#include "Target.h"

#include "Endpoint.h"
#include "HostName.h"

#include <optional>

#include <netdb.h>

namespace cli {

bool IsIPv6Target(const std::string &text)
{
    // Two or more colons make the first and last colon differ; with none or one, both finds agree.
    return (!text.empty() && text[0] == '[') || text.find(':') != text.rfind(':');
}

bool ParseTarget(const std::string &text, Target &target, std::string &error)
{
    // "[::1]:9000", "::1", "fe80::1:8024": an IPv6 address, which no IPv4 socket reaches.
    if (IsIPv6Target(text)) {
        error = text + " is an IPv6 address: terminals are reached over IPv4";
        return false;
    }
    const std::size_t colon = text.rfind(':');
    std::uint16_t port = 0;
    // The split is at the last colon. A colon in first place leaves HOST empty, so ":9000" is
    // refused.
    if (colon == std::string::npos || colon == 0) {
        error = "not HOST:PORT: " + text;
        return false;
    }
    if (!net::ParsePort(std::string_view(text).substr(colon + 1), port) || port == 0) {
        error = "not a port from 1 to 65535: " + text.substr(colon + 1);
        return false;
    }
    target = {text.substr(0, colon), port};
    return true;
}

LookupResult LookUp(const std::string &host, std::uint32_t &address, std::string &reason)
{
    // Text the dotted-address parser takes never reaches the resolver.
    if (net::ParseHostAddress(host, address))
        return LookupResult::Found;
    std::optional<std::uint32_t> found;
    const int status = net::ResolveIPv4(host, found);
    if (status != 0) {
        reason = ::gai_strerror(status);
        // A temporary failure or a system error means no answer could be had, so it is Failed;
        // other resolver codes are Unknown.
        return status == EAI_AGAIN || status == EAI_SYSTEM ? LookupResult::Failed
                                                           : LookupResult::Unknown;
    }
    if (!found) {
        reason = "it has no IPv4 address, and terminals are reached over IPv4";
        return LookupResult::Unknown;
    }
    address = *found;
    return LookupResult::Found;
}

} // namespace cli
