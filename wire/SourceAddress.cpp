/*
 * Finds and remembers the source address the system would use for each destination. Open makes one
 * probe UDP socket. For answers from the last destination asked, then from the map, and only then
 * by connecting the probe socket and reading its local address.
 */
#include "SourceAddress.h"

#include <system_error>

bool SourceAddress::Open(int &error)
{
    // A socket that is already open is kept, so calling Open again costs no new descriptor.
    if (m_probe.Valid())
        return true;
    try {
        m_probe = net::UdpSocket(net::UdpSocket::Waiting::Blocking);
    } catch (const std::system_error &failure) {
        error = failure.code().value();
        return false;
    }
    return true;
}

std::uint32_t SourceAddress::For(std::uint32_t destination)
{
    if (m_hasLast && destination == m_lastDestination)
        return m_lastSource;
    const auto known = m_sources.find(destination);
    if (known != m_sources.end()) {
        m_hasLast = true;
        m_lastDestination = destination;
        m_lastSource = known->second;
        return known->second;
    }
    // Port 9 is there only because connect needs a port. A failed connect or a zero address is not
    // stored, so the next call asks again.
    if (!m_probe.Valid() || m_probe.Connect({destination, 9}) != 0)
        return 0;
    const std::uint32_t source = m_probe.Local().address;
    if (source == 0)
        return 0;
    // Clearing the whole map keeps it to at most 1024 entries. The last-destination fields are set
    // to the new entry just below, so m_sources still holds them.
    if (m_sources.size() >= RememberedRoutes)
        m_sources.clear();
    m_sources.emplace(destination, source);
    m_hasLast = true;
    m_lastDestination = destination;
    m_lastSource = source;
    return source;
}
