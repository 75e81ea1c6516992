/*
 * Tells, from a datagram's addresses and source port alone, whether a channel of this program sent
 * it.
 */
#include "OwnSender.h"

#include <algorithm>

bool SentByThisHost(std::uint32_t source, std::uint32_t destination)
{
    if ((source >> 24) == 127)
        return true;
    return source != 0 && source == destination;
}

bool IsOwnSender(int sourcePort, std::uint32_t source, std::uint32_t destination,
                 std::initializer_list<int> ownPorts)
{
    if (sourcePort <= 0
        || std::find(ownPorts.begin(), ownPorts.end(), sourcePort) == ownPorts.end())
        return false;
    return SentByThisHost(source, destination);
}
