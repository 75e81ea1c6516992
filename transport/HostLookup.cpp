#include "HostLookup.h"

#include <QEventLoop>

#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Tells the listener that a lookup wait began, and that it ended on every way out.
class LookupWait
{
public:
    explicit LookupWait(const std::function<void(bool)> &listener)
        : m_listener(listener)
    {
        if (m_listener)
            m_listener(true);
    }
    ~LookupWait()
    {
        if (m_listener)
            m_listener(false);
    }
    LookupWait(const LookupWait &) = delete;
    LookupWait &operator=(const LookupWait &) = delete;

private:
    const std::function<void(bool)> &m_listener;
};

} // namespace

std::optional<std::uint32_t> HostLookup::SystemResolver(const std::string &name)
{
    // A name cannot hold a zero byte; the resolver would see only the part before it.
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<std::uint32_t> first;
    for (const addrinfo *entry = found; entry != nullptr && !first; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr)
            first = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
    }
    ::freeaddrinfo(found);
    return first;
}

std::optional<std::uint32_t> HostLookup::Find(const std::string &host, const Resolver &resolver,
                                              const std::function<void(bool waiting)> &waiting)
{
    if (!m_lastDotted.empty() && host == m_lastDotted)
        return m_lastDottedAddress;
    // A text that the system's dotted-address parser (inet_aton) takes is an address; anything
    // else, a leading blank included, is a name for the resolver, exactly as typed.
    in_addr dotted {};
    if (host.find('\0') == std::string::npos && ::inet_aton(host.c_str(), &dotted) != 0) {
        m_lastDotted = host;
        m_lastDottedAddress = dotted.s_addr;
        return dotted.s_addr;
    }
    if (!resolver)
        return std::nullopt;

    // The resolver blocks, so it runs on a worker thread while this thread goes on with the event
    // loop. The worker gets copies of the name and the resolver, since a handler that runs during
    // the wait may change the channel's own.
    const std::string name = host;
    const Resolver ask = resolver;
    std::optional<std::uint32_t> found;
    const LookupWait wait(waiting);
    QEventLoop loop;
    std::thread worker([&found, &loop, &name, &ask] {
        try {
            found = ask(name);
        } catch (...) {
            found.reset();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // exec returns early only when the application is quitting; the lookup is still waited for,
    // since the worker writes into this frame.
    worker.join();
    return found;
}
