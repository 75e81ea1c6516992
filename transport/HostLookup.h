// How a channel turns its RemoteHost into an IPv4 address: a dotted address as the system's own
// parser (inet_aton) takes it, anything else as a name for a resolver, asked on a worker thread
// while this thread goes on with the event loop, so that datagrams keep arriving during the wait.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class HostLookup
{
public:
    // The first IPv4 address of a host name, in network byte order, or nothing when the name has
    // none. It runs on a worker thread of its own, so it touches neither a channel nor a window.
    using Resolver = std::function<std::optional<std::uint32_t>(const std::string &name)>;

    // The system's resolver, asked for the IPv4 addresses of the name exactly as given.
    static std::optional<std::uint32_t> SystemResolver(const std::string &name);

    // The address of host (network byte order), or nothing when it is no dotted address and
    // resolver has none for it (or there is no resolver). For a name, waiting is told true before
    // the resolver is asked and false once the wait has ended, whatever its outcome; the event
    // loop runs in between. The resolver is copied: a handler that runs during the wait may
    // replace the caller's own.
    std::optional<std::uint32_t> Find(const std::string &host, const Resolver &resolver,
                                      const std::function<void(bool waiting)> &waiting);

private:
    // Answers go to the address the last datagram came from, again and again: the text of the
    // last dotted address taken is kept with its value.
    std::string m_lastDotted;
    std::uint32_t m_lastDottedAddress = 0;
};
