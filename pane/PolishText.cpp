/*
 * Formats Polish counts: digits in space-separated groups of three, and the noun form picked from
 * the last digits.
 */
#include "PolishText.h"

QString GroupedNumber(std::uint64_t number)
{
    const QString digits = QString::number(number);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The space goes before each digit that has a multiple of three digits after it.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += digits.at(i);
    }
    return grouped;
}

QString PolishCount(std::uint64_t number, const char *one, const char *few, const char *many)
{
    // A last digit of 2-4 gives the few form unless the last two digits are 12-14. So 22 takes
    // few, 112 and 21 take many.
    const std::uint64_t units = number % 10;
    const std::uint64_t tens = number % 100;
    const char *form = number == 1                                               ? one
                       : units >= 2 && units <= 4 && !(tens >= 12 && tens <= 14) ? few
                                                                                 : many;
    return GroupedNumber(number) + QLatin1Char(' ') + QString::fromUtf8(form);
}
