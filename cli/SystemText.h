// The system's reason for a failure, as ulmido-cli gives it.
#pragma once

#include <string>

namespace cli {

// In the words and the encoding of the locale (LC_MESSAGES, LC_CTYPE), for standard error.
std::string Reason(int error);
// In the C library's own English words, ASCII, for the JSON objects.
std::string EnglishReason(int error);

} // namespace cli
