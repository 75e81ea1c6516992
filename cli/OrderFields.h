// NUMBER and ENTRY of order, as the command line takes them. The window's fields send what they
// can make of any text (a one-digit code as that digit times 16, "a0" as A0 without the date, a
// number above 9999 cut into four digits); the command line sends only what is written as the
// frame carries it, and names the rule a refused argument breaks.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct OrderFields
{
    std::int32_t terminal = 0; // 0 to 9999
    std::int32_t code = 0; // 0x00 to 0xFF
};

enum class OrderFieldsRead { Taken, NumberRefused, EntryRefused };

// number as "Numer terminala" reads it (decimal, or hexadecimal after $, x or 0x), from 0 to
// 9999; entry beginning with its command code, two hexadecimal digits of either case, followed by
// its end or a blank ("A0", "a1", "05 Odczyt stanu wejść"). Both in Windows-1250. For a refused
// argument, rule is the rule it breaks, in ASCII, to follow the argument in a message.
OrderFieldsRead ReadOrderFields(const std::string &number, const std::string &entry,
                                OrderFields &fields, std::string &rule);

} // namespace cli
