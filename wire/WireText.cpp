/*
 * Writes wire facts for a person. WireTimeText splits nanoseconds into whole seconds, turned into
 * local time with localtime_r, and a fraction printed after the dot. IcmpErrorText looks up a
 * destination-unreachable code in a table indexed by code, and writes any other error by its
 * numbers.
 */
#include "WireText.h"

#include <cstdio>
#include <ctime>
#include <iterator>

std::string WireTimeText(std::int64_t nanoseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    std::tm local {};
    localtime_r(&seconds, &local);
    // For example, 1700000000123456789 gives 1700000000 seconds and a fraction of 123456789.
    const long long fraction = nanoseconds % 1000000000;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    char digits[16];
    // Six digits when the fraction is a whole number of microseconds: 123456000 prints "123456",
    // while 123456789 prints all nine digits.
    if (fraction % 1000 == 0)
        std::snprintf(digits, sizeof digits, "%06lld", fraction / 1000);
    else
        std::snprintf(digits, sizeof digits, "%09lld", fraction);
    return std::string(text) + digits;
}

std::string IcmpErrorText(std::uint8_t type, std::uint8_t code)
{
    // Indexed by the ICMP code of type 3, codes 0 to 15 in order, so the entry at index code is
    // its name.
    static const char *const unreachable[] = {"net unreachable",
                                              "host unreachable",
                                              "protocol unreachable",
                                              "port unreachable",
                                              "fragmentation needed",
                                              "source route failed",
                                              "destination network unknown",
                                              "destination host unknown",
                                              "source host isolated",
                                              "network administratively prohibited",
                                              "host administratively prohibited",
                                              "network unreachable for the type of service",
                                              "host unreachable for the type of service",
                                              "communication administratively prohibited",
                                              "host precedence violation",
                                              "precedence cutoff"};
    if (type == 3) {
        // A code past the table, such as 16, gives "destination unreachable, code 16".
        if (code < std::size(unreachable))
            return unreachable[code];
        return "destination unreachable, code " + std::to_string(code);
    }
    // Any other type is written by its numbers: type 11, code 0 gives "error of type 11, code 0".
    return "error of type " + std::to_string(type) + ", code " + std::to_string(code);
}
