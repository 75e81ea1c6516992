/*
 * Gives a failure's reason either in the locale's words or, through a C locale made on first use,
 * in the library's English.
 */
#include "SystemText.h"

#include "SystemReason.h"

#include <cstring>

#include <locale.h>

namespace cli {

std::string Reason(int error)
{
    return SystemText(error);
}

std::string EnglishReason(int error)
{
    static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return plain != static_cast<locale_t>(nullptr) ? ::strerror_l(error, plain) : Reason(error);
}

} // namespace cli
