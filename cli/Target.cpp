#include "Target.h"

#include "Endpoint.h"
#include "HostName.h"

#include <optional>

#include <netdb.h>

namespace cli {

bool ParseTarget(const std::string &text, Target &target, std::string &error)
{
    const std::size_t colon = text.rfind(':');
    std::uint16_t port = 0;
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
    if (net::ParseHostAddress(host, address))
        return LookupResult::Found;
    std::optional<std::uint32_t> found;
    const int status = net::ResolveIPv4(host, found);
    if (status != 0) {
        reason = ::gai_strerror(status);
        return status == EAI_AGAIN || status == EAI_SYSTEM ? LookupResult::Failed
                                                           : LookupResult::Unknown;
    }
    if (!found) {
        reason = "no IPv4 address";
        return LookupResult::Unknown;
    }
    address = *found;
    return LookupResult::Found;
}

} // namespace cli
