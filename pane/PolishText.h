// Counts in the window's Polish texts: a number in groups of three digits, and the noun's form
// that the number takes.
#pragma once

#include <QString>

#include <cstdint>

// "1 234 567": digits in groups of three, a space between groups.
QString GroupedNumber(std::uint64_t number);

// The number and the noun in the form Polish gives it after that number: one ("1 wiersz"), few
// for 2-4 but 12-14 in the last two digits ("3 wiersze", "22 wiersze"), many otherwise
// ("5 wierszy", "12 wierszy"). The forms are UTF-8.
QString PolishCount(std::uint64_t number, const char *one, const char *few, const char *many);
