#include "Codec.h"

#include "Conventions.h"

#include <cstring>

std::uint8_t OrderData[15];

namespace {

// Sums and weights wrap in 32 bits, so they are kept unsigned (where wrapping is defined) and only
// the final result is taken as signed.
std::int32_t ToSigned(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

std::uint8_t CutTo8Bits(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value & 0xFFu);
}

std::uint8_t NibbleAt(const std::uint8_t *buffer, int index, bool low)
{
    return low ? buffer[index] & 0x0F : buffer[index] >> 4;
}

// Calls visit(byteIndex, low) for each nibble of the field, from its last (least significant)
// nibble back to its first, until visit returns false. A count of 0 or less visits nothing.
template<typename Visit> void WalkField(int endFlag, int count, Visit visit)
{
    int index = count / 2;
    if (count % 2 == 0 && endFlag != 0)
        --index;
    bool low = endFlag != 0;
    for (int step = 0; step < count; ++step) {
        if (!visit(index, low))
            return;
        if (!low)
            --index;
        low = !low;
    }
}

std::int32_t ReadField(const std::uint8_t *buffer, int endFlag, int count, std::uint32_t base)
{
    std::uint32_t sum = 0;
    std::uint32_t weight = 1;
    WalkField(endFlag, count, [&](int index, bool low) {
        sum += NibbleAt(buffer, index, low) * weight;
        weight *= base;
        return true;
    });
    return ToSigned(sum);
}

// One quotient per divisor step, from the starting divisor down to 1. The leading quotient is not
// reduced modulo 10, so store sees it whole.
template<typename Store> void StepDigits(std::int32_t value, std::int32_t divisor, Store store)
{
    int index = 0;
    while (divisor > 0) {
        store(index++, value / divisor);
        value %= divisor;
        divisor /= 10;
    }
}

// The nibble of value at the given position counted from the least significant; positions past
// the 32-bit value hold 0.
std::uint8_t NibbleOfValue(std::uint32_t value, int position)
{
    if (position >= 8)
        return 0;
    return (value >> (4 * position)) & 0x0F;
}

} // namespace

std::int32_t BcdToInt(const std::uint8_t *buffer, int endFlag, int count)
{
    return ReadField(buffer, endFlag, count, 10);
}

std::int32_t NibblesToInt(const std::uint8_t *buffer, int endFlag, int count)
{
    return ReadField(buffer, endFlag, count, 16);
}

std::int32_t Bcd4ToInt(const std::uint8_t *buffer, int endFlag, std::uint8_t *fallback)
{
    std::int32_t sum = 0;
    std::int32_t weight = 1;
    bool rejected = false;
    WalkField(endFlag, 4, [&](int index, bool low) {
        const std::uint8_t nibble = NibbleAt(buffer, index, low);
        // Ten still passes as a digit worth ten; only 11 to 15 turn the reading hexadecimal.
        if (nibble > 10) {
            rejected = true;
            return false;
        }
        sum += nibble * weight;
        weight *= 10;
        return true;
    });
    if (!rejected)
        return sum;

    if (fallback)
        *fallback = 1;
    if (endFlag != 0)
        return buffer[0] * 256 + buffer[1];
    return (buffer[0] & 0x0F) * 4096 + buffer[1] * 16 + (buffer[2] >> 4);
}

std::int32_t BcdToText(char *text, const std::uint8_t *buffer, int endFlag, int count)
{
    if (count < 0)
        return 0;
    text[count] = 0;
    int position = count;
    WalkField(endFlag, count, [&](int index, bool low) {
        text[--position] = static_cast<char>(0x30 + NibbleAt(buffer, index, low));
        return true;
    });
    return 0;
}

void BcdTenToZero(std::uint8_t *buffer, int endFlag, int count)
{
    WalkField(endFlag, count, [&](int index, bool low) {
        if (NibbleAt(buffer, index, low) == 0x0A)
            buffer[index] &= low ? 0xF0 : 0x0F;
        return true;
    });
}

void IntToBcd(std::uint8_t *buffer, std::int32_t value, std::int32_t divisor, int highFirst)
{
    int byteIndex = 0;
    bool high = highFirst != 0;
    StepDigits(value, divisor, [&](int, std::int32_t quotient) {
        const std::uint32_t digit = static_cast<std::uint32_t>(quotient);
        if (high) {
            buffer[byteIndex] = CutTo8Bits(digit * 16);
        } else {
            buffer[byteIndex] |= CutTo8Bits(digit);
            ++byteIndex;
        }
        high = !high;
    });
}

void IntToDigits(std::uint8_t *buffer, std::int32_t value, std::int32_t divisor)
{
    StepDigits(value, divisor, [&](int index, std::int32_t quotient) {
        buffer[index] = CutTo8Bits(static_cast<std::uint32_t>(quotient));
    });
}

void IntToDecText(char *text, std::int32_t value, std::int32_t divisor)
{
    StepDigits(value, divisor, [&](int index, std::int32_t quotient) {
        const std::uint32_t offset = quotient <= 9 ? 0x30 : 0x37;
        text[index] = static_cast<char>(CutTo8Bits(offset + static_cast<std::uint32_t>(quotient)));
    });
}

void IntToNibbles(std::uint32_t value, std::uint8_t *buffer, int count)
{
    for (int i = 0; i < count; ++i)
        buffer[i] = NibbleOfValue(value, count - 1 - i);
}

void IntToHexText(std::uint32_t value, char *text, int count)
{
    for (int i = 0; i < count; ++i)
        text[i] = HexDigits[NibbleOfValue(value, count - 1 - i)];
}

std::int32_t HexTextToInt(const char *chars, int count)
{
    // Multiplying the running sum by 16 gives every byte its weight 16^(count - 1 - i) modulo
    // 2^32, so in a longer text the bytes before the last 8 drop out without a shift too far.
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t c = static_cast<std::uint8_t>(chars[i]);
        std::int32_t digit;
        if (c < 0x10)
            digit = c;
        else if (c <= 0x39)
            digit = c - 0x30;
        else
            digit = c - 0x37;
        sum = sum * 16 + static_cast<std::uint32_t>(digit);
    }
    return ToSigned(sum);
}

std::int32_t DecTextToInt(const char *chars, int count)
{
    if (count <= 0)
        return 0;
    const bool rawDigits = static_cast<std::uint8_t>(chars[0]) < 0x10;
    std::uint32_t sum = 0;
    std::uint32_t weight = 1;
    for (int i = count - 1; i >= 0; --i) {
        const std::uint8_t c = static_cast<std::uint8_t>(chars[i]);
        std::int32_t digit;
        if (rawDigits) {
            if (c > 9)
                return -1;
            digit = c;
        } else {
            if (c > 0x39)
                return -1;
            digit = c - 0x30;
        }
        sum += static_cast<std::uint32_t>(digit) * weight;
        weight *= 10;
    }
    return ToSigned(sum);
}

void PackOrderParams(std::int32_t terminalNumber, std::int32_t commandCode)
{
    std::memset(OrderData, 0, sizeof OrderData);
    const std::int32_t n = terminalNumber;
    OrderData[0] = CutTo8Bits(static_cast<std::uint32_t>(n / 1000) * 16)
                   | CutTo8Bits(static_cast<std::uint32_t>(n % 1000 / 100));
    OrderData[1] = CutTo8Bits(static_cast<std::uint32_t>(n % 100 / 10) * 16)
                   | CutTo8Bits(static_cast<std::uint32_t>(n % 10));
    OrderData[2] = CutTo8Bits(static_cast<std::uint32_t>(commandCode));
}

void PackOrderDigits(std::int32_t first, std::int32_t second, std::int32_t third,
                     std::int32_t fourth, std::int32_t fifth, int hexSecond)
{
    std::memset(OrderData, 0, sizeof OrderData);
    IntToNibbles(static_cast<std::uint32_t>(first), OrderData, 1);
    if (hexSecond != 0)
        IntToNibbles(static_cast<std::uint32_t>(second), OrderData + 1, 4);
    else
        IntToDigits(OrderData + 1, second, 1000);
    IntToNibbles(static_cast<std::uint32_t>(third), OrderData + 5, 3);
    IntToNibbles(static_cast<std::uint32_t>(fourth), OrderData + 8, 2);
    IntToNibbles(static_cast<std::uint32_t>(fifth), OrderData + 10, 3);
}
