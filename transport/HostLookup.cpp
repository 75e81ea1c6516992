#include "HostLookup.h"

#include "HostName.h"

#include <QEventLoop>

#include <thread>

#include <arpa/inet.h>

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
    std::optional<std::uint32_t> found;
    net::ResolveIPv4(name, found);
    if (found)
        return htonl(*found);
    return std::nullopt;
}

std::optional<std::uint32_t> HostLookup::Find(const std::string &host, const Resolver &resolver,
                                              const std::function<void(bool waiting)> &waiting)
{
    if (!m_lastDotted.empty() && host == m_lastDotted)
        return m_lastDottedAddress;
    // A text that the system's dotted-address parser (inet_aton) takes is an address; anything
    // else, a leading blank included, is a name for the resolver, exactly as typed.
    std::uint32_t dotted = 0;
    if (net::ParseHostAddress(host, dotted)) {
        m_lastDotted = host;
        m_lastDottedAddress = htonl(dotted);
        return m_lastDottedAddress;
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
