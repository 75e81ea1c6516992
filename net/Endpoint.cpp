/*
 * Converts IPv4 addresses between 32-bit values (first octet in the high byte) and dotted decimal
 * text, and reads "address:port" text. Each parser builds its result in a local and writes the
 * output only once the whole text is accepted, so a failed parse leaves the output unchanged. All
 * number reading goes through TakeNumber.
 */
#include "Endpoint.h"

namespace net {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of one to maxDigits digits at the front of text, at most maxValue; false
// when there is none. used receives how many characters it took.
bool TakeNumber(std::string_view text, std::size_t maxDigits, std::uint32_t maxValue,
                std::uint32_t &value, std::size_t &used)
{
    used = 0;
    value = 0;
    while (used < text.size() && IsDigit(text[used])) {
        // Failing as soon as a digit beyond maxDigits appears rejects "1234" outright rather than
        // reading "123", and keeps value far from overflowing.
        if (used == maxDigits)
            return false;
        value = value * 10 + static_cast<std::uint32_t>(text[used] - '0');
        ++used;
    }
    // Empty text, or text that starts with a non-digit, gives used 0 and false; "256" against a
    // limit of 255 is read in full and then refused.
    return used > 0 && value <= maxValue;
}

} // namespace

std::size_t WriteDottedAddress(std::uint32_t address, char *text)
{
    char *at = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xFF;
        // No leading zeros: octet 7 writes "7", 10 writes "10" and 255 writes "255". Nothing
        // terminates the text; the count returned is its length.
        if (octet >= 100)
            *at++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            *at++ = static_cast<char>('0' + octet / 10 % 10);
        *at++ = static_cast<char>('0' + octet % 10);
        if (shift != 0)
            *at++ = '.';
    }
    return static_cast<std::size_t>(at - text);
}

std::string DottedAddress(std::uint32_t address)
{
    char text[LongestDottedAddress];
    return std::string(text, WriteDottedAddress(address, text));
}

std::string EndpointText(const Endpoint &endpoint)
{
    return DottedAddress(endpoint.address) + ':' + std::to_string(endpoint.port);
}

bool ParseDottedAddress(std::string_view text, std::uint32_t &address)
{
    std::uint32_t parsed = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at == text.size() || text[at] != '.')
                return false;
            ++at;
        }
        std::uint32_t octet = 0;
        std::size_t used = 0;
        if (!TakeNumber(text.substr(at), 3, 255, octet, used))
            return false;
        // "010" would be octal to some readers and decimal to others: neither is guessed.
        if (used > 1 && text[at] == '0')
            return false;
        parsed = parsed << 8 | octet;
        at += used;
    }
    // Trailing text, such as the fifth part of "1.2.3.4.5", is refused.
    if (at != text.size())
        return false;
    address = parsed;
    return true;
}

bool ParsePort(std::string_view text, std::uint16_t &port)
{
    std::uint32_t value = 0;
    std::size_t used = 0;
    if (!TakeNumber(text, 5, 65535, value, used) || used != text.size())
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseEndpoint(std::string_view text, Endpoint &endpoint)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    Endpoint parsed;
    if (!ParseDottedAddress(text.substr(0, colon), parsed.address)
        || !ParsePort(text.substr(colon + 1), parsed.port))
        return false;
    endpoint = parsed;
    return true;
}

} // namespace net
