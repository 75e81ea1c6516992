#include "Target.h"

#include "Endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
    in_addr dotted {};
    if (host.find('\0') == std::string::npos && ::inet_aton(host.c_str(), &dotted) != 0) {
        address = ntohl(dotted.s_addr);
        return LookupResult::Found;
    }
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        reason = ::gai_strerror(status);
        return status == EAI_AGAIN || status == EAI_SYSTEM ? LookupResult::Failed
                                                           : LookupResult::Unknown;
    }
    bool any = false;
    for (const addrinfo *entry = found; entry != nullptr && !any; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
            any = true;
        }
    }
    ::freeaddrinfo(found);
    if (!any)
        reason = "no IPv4 address";
    return any ? LookupResult::Found : LookupResult::Unknown;
}

} // namespace cli
