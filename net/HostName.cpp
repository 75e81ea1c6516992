/*
 * Both functions refuse a text holding a zero byte, since the C calls would read it cut short, and
 * both give addresses turned from network into host byte order.
 */
#include "HostName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

bool ParseHostAddress(const std::string &text, std::uint32_t &address)
{
    in_addr dotted {};
    if (text.find('\0') != std::string::npos || ::inet_aton(text.c_str(), &dotted) == 0)
        return false;
    address = ntohl(dotted.s_addr);
    return true;
}

int ResolveIPv4(const std::string &name, std::optional<std::uint32_t> &address)
{
    // Cleared first so that a failure or an empty result leaves no address behind.
    address.reset();
    if (name.find('\0') != std::string::npos)
        return EAI_NONAME;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status != 0)
        return status;
    // Stops at the first AF_INET entry with an address; the list is freed whether or not one was
    // found.
    for (const addrinfo *entry = found; entry != nullptr && !address; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr)
            address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
    }
    ::freeaddrinfo(found);
    return 0;
}

} // namespace net
