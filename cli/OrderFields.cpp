/*
 * Checks the terminal number and the entry's command code, and fills fields only when both pass,
 * naming the broken rule otherwise.
 */
#include "OrderFields.h"

#include "Conventions.h"

namespace cli {

OrderFieldsRead ReadOrderFields(const std::string &number, const std::string &entry,
                                OrderFields &fields, std::string &rule)
{
    // No default reads as both -1 and 0: a text that gives each is no integer.
    const std::int32_t terminal = StrToIntDef(number, -1);
    // A valid "-1" reads as -1 with both defaults. It passes this test and is refused by the range
    // check below.
    if (terminal == -1 && StrToIntDef(number, 0) == 0) {
        rule = "is no integer: a terminal number is 0 to 9999";
        return OrderFieldsRead::NumberRefused;
    }
    if (terminal < 0 || terminal > 9999) {
        rule = "is outside the terminal numbers 0 to 9999, the four decimal digits of the frame";
        return OrderFieldsRead::NumberRefused;
    }
    // The third character, when present, must be a space or a tab, so "a12" is refused.
    const bool twoDigits = entry.size() >= 2 && HexDigitValue(entry[0]) >= 0
                           && HexDigitValue(entry[1]) >= 0
                           && (entry.size() == 2 || entry[2] == ' ' || entry[2] == '\t');
    if (!twoDigits) {
        rule = "does not begin with a command code of two hex digits followed by its end or a "
               "blank (05, a0, \"A1 Ustaw zegar\")";
        return OrderFieldsRead::EntryRefused;
    }
    fields.terminal = terminal;
    // "a1" gives 10 << 4 | 1 = 161 (0xA1).
    fields.code = HexDigitValue(entry[0]) << 4 | HexDigitValue(entry[1]);
    return OrderFieldsRead::Taken;
}

} // namespace cli
