// The codec's digit, nibble and text routines with any arguments, out-of-range counts and
// divisors included. Fields a routine reads are exact heap blocks, so a read outside them is
// caught; fields it writes sit between guard bytes, which must come back untouched. Each result
// is also compared with a plain reading of the routine's rules.
//
// Input: the routine (one byte, modulo 13), an end flag, high-first flag or direction (4 bytes), a
// count, divisor or value (4 bytes), a second value (4 bytes), then the field's bytes.

#include "Auxiliary.h"
#include "Codec.h"
#include "Conventions.h"
#include "FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t GuardSize = 16;
constexpr std::uint8_t GuardByte = 0xA5;
constexpr int MaxCount = 200; // longer fields need longer buffers and find nothing new

// A count as a caller might pass it: negative ones as they are, positive ones kept small
// enough for the buffer.
int Count(std::int32_t raw)
{
    return raw < 0 ? raw : raw % (MaxCount + 1);
}

// A block of exactly size bytes holding what the input gives, zeros after.
std::unique_ptr<std::uint8_t[]> Exact(const std::vector<std::uint8_t> &bytes, std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]());
    std::copy_n(bytes.begin(), std::min(size, bytes.size()), block.get());
    return block;
}

// A field of size bytes between two guards; its bytes start from what the input gives.
class Guarded
{
public:
    Guarded(const std::vector<std::uint8_t> &bytes, std::size_t size)
        : m_size(size)
        , m_block(2 * GuardSize + size, GuardByte)
    {
        for (std::size_t i = 0; i < size; ++i)
            m_block[GuardSize + i] = i < bytes.size() ? bytes[i] : 0;
        m_before.assign(m_block.begin() + GuardSize, m_block.begin() + GuardSize + size);
    }

    std::uint8_t *Field() { return m_block.data() + GuardSize; }
    char *Text() { return reinterpret_cast<char *>(Field()); }
    const std::vector<std::uint8_t> &Before() const { return m_before; }

    bool GuardsIntact() const
    {
        for (std::size_t i = 0; i < GuardSize; ++i)
            if (m_block[i] != GuardByte || m_block[GuardSize + m_size + i] != GuardByte)
                return false;
        return true;
    }

private:
    std::size_t m_size;
    std::vector<std::uint8_t> m_block;
    std::vector<std::uint8_t> m_before;
};

// The field's nibbles, first (most significant) to last: the field starts in the high nibble of
// byte 0 when count plus the end flag's 1 is odd, in its low nibble otherwise.
struct Nibble
{
    std::size_t byte;
    bool low;
};

std::vector<Nibble> FieldNibbles(int endFlag, int count)
{
    std::vector<Nibble> nibbles;
    const int start = (count + (endFlag != 0 ? 1 : 0)) % 2 != 0 ? 0 : 1;
    for (int i = 0; i < count; ++i)
        nibbles.push_back({static_cast<std::size_t>((start + i) / 2), (start + i) % 2 != 0});
    return nibbles;
}

std::size_t FieldBytes(int endFlag, int count)
{
    const std::vector<Nibble> nibbles = FieldNibbles(endFlag, count);
    return nibbles.empty() ? 0 : nibbles.back().byte + 1;
}

std::uint8_t NibbleValue(const std::uint8_t *bytes, Nibble nibble)
{
    return nibble.low ? bytes[nibble.byte] & 0x0F : bytes[nibble.byte] >> 4;
}

std::uint32_t ReadFieldModel(const std::uint8_t *bytes, int endFlag, int count, std::uint32_t base)
{
    std::uint32_t sum = 0;
    for (const Nibble nibble : FieldNibbles(endFlag, count))
        sum = sum * base + NibbleValue(bytes, nibble);
    return sum;
}

// One quotient per divisor step.
std::vector<std::int32_t> Quotients(std::int32_t value, std::int32_t divisor)
{
    std::vector<std::int32_t> quotients;
    for (; divisor > 0; divisor /= 10) {
        quotients.push_back(value / divisor);
        value %= divisor;
    }
    return quotients;
}

std::uint8_t NibbleOfValue(std::uint32_t value, int count, int i)
{
    const int shift = count - 1 - i;
    return shift >= 8 ? 0 : (value >> (4 * shift)) & 0x0F;
}

void ReadingRoutines(int routine, int endFlag, std::int32_t raw,
                     const std::vector<std::uint8_t> &bytes)
{
    const int count = Count(raw);
    const std::size_t size = FieldBytes(endFlag, count);
    const auto field = Exact(bytes, size);
    const std::uint32_t base = routine == 0 ? 10 : 16;
    const std::int32_t result = routine == 0 ? BcdToInt(field.get(), endFlag, count)
                                             : NibblesToInt(field.get(), endFlag, count);
    FUZZ_CHECK(static_cast<std::uint32_t>(result)
               == ReadFieldModel(field.get(), endFlag, count, base));
}

void Bcd4(int endFlag, std::uint8_t indicator, const std::vector<std::uint8_t> &bytes)
{
    const auto field = Exact(bytes, endFlag != 0 ? 2 : 3);
    std::uint8_t fallback = indicator;
    const std::int32_t result
        = Bcd4ToInt(field.get(), endFlag, indicator % 2 != 0 ? &fallback : nullptr);
    bool decimal = true;
    for (const Nibble nibble : FieldNibbles(endFlag, 4))
        decimal = decimal && NibbleValue(field.get(), nibble) <= 10;
    const std::uint32_t expected = ReadFieldModel(field.get(), endFlag, 4, decimal ? 10 : 16);
    FUZZ_CHECK(static_cast<std::uint32_t>(result) == expected);
    FUZZ_CHECK(result >= 0 && result <= 0xFFFF);
    if (indicator % 2 != 0)
        FUZZ_CHECK(fallback == (decimal ? indicator : 1));
}

void Text(int endFlag, std::int32_t raw, const std::vector<std::uint8_t> &bytes)
{
    const int count = Count(raw);
    const auto field = Exact(bytes, FieldBytes(endFlag, count));
    Guarded text({}, count < 0 ? 0 : static_cast<std::size_t>(count) + 1);
    FUZZ_CHECK(BcdToText(text.Text(), field.get(), endFlag, count) == 0);
    FUZZ_CHECK(text.GuardsIntact());
    if (count < 0)
        return;
    const std::vector<Nibble> nibbles = FieldNibbles(endFlag, count);
    for (int i = 0; i < count; ++i)
        FUZZ_CHECK(text.Field()[i] == 0x30 + NibbleValue(field.get(), nibbles[i]));
    FUZZ_CHECK(text.Field()[count] == 0);
}

void TenToZero(int endFlag, std::int32_t raw, const std::vector<std::uint8_t> &bytes)
{
    const int count = Count(raw);
    Guarded field(bytes, FieldBytes(endFlag, count));
    BcdTenToZero(field.Field(), endFlag, count);
    FUZZ_CHECK(field.GuardsIntact());
    std::vector<std::uint8_t> expected = field.Before();
    for (const Nibble nibble : FieldNibbles(endFlag, count))
        if (NibbleValue(expected.data(), nibble) == 0x0A)
            expected[nibble.byte] &= nibble.low ? 0xF0 : 0x0F;
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), field.Field()));
}

// IntToBcd, IntToDigits, IntToDecText: one digit per divisor step.
void DigitWriters(int routine, int highFirst, std::int32_t value, std::int32_t divisor,
                  const std::vector<std::uint8_t> &bytes)
{
    const std::vector<std::int32_t> quotients = Quotients(value, divisor);
    if (routine == 4) {
        // Step j goes to byte j / 2 (high first) or (j + 1) / 2 (low first).
        const std::size_t first = highFirst != 0 ? 0 : 1;
        const std::size_t size = quotients.empty() ? 0 : (first + quotients.size() - 1) / 2 + 1;
        Guarded field(bytes, size);
        IntToBcd(field.Field(), value, divisor, highFirst);
        FUZZ_CHECK(field.GuardsIntact());
        std::vector<std::uint8_t> expected = field.Before();
        for (std::size_t j = 0; j < quotients.size(); ++j) {
            const auto digit = static_cast<std::uint32_t>(quotients[j]);
            if ((first + j) % 2 == 0)
                expected[(first + j) / 2] = static_cast<std::uint8_t>(digit * 16);
            else
                expected[(first + j) / 2] |= static_cast<std::uint8_t>(digit);
        }
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), field.Field()));
        return;
    }
    Guarded field(bytes, quotients.size());
    if (routine == 5)
        IntToDigits(field.Field(), value, divisor);
    else
        IntToDecText(field.Text(), value, divisor);
    FUZZ_CHECK(field.GuardsIntact());
    for (std::size_t j = 0; j < quotients.size(); ++j) {
        const auto q = static_cast<std::uint32_t>(quotients[j]);
        const std::uint32_t offset = routine == 5 ? 0 : quotients[j] <= 9 ? 0x30 : 0x37;
        FUZZ_CHECK(field.Field()[j] == static_cast<std::uint8_t>(offset + q));
    }
}

// IntToNibbles, IntToHexText: count nibbles of the value, most significant first.
void NibbleWriters(int routine, std::uint32_t value, std::int32_t raw,
                   const std::vector<std::uint8_t> &bytes)
{
    const int count = Count(raw);
    Guarded field(bytes, count < 0 ? 0 : static_cast<std::size_t>(count));
    if (routine == 7)
        IntToNibbles(value, field.Field(), count);
    else
        IntToHexText(value, field.Text(), count);
    FUZZ_CHECK(field.GuardsIntact());
    for (int i = 0; i < count; ++i) {
        const std::uint8_t nibble = NibbleOfValue(value, count, i);
        FUZZ_CHECK(field.Field()[i] == (routine == 7 ? nibble : HexDigits[nibble]));
    }
}

// HexTextToInt, DecTextToInt: count bytes read, nothing else.
void TextReaders(int routine, std::int32_t raw, const std::vector<std::uint8_t> &bytes)
{
    const int count = Count(raw);
    const auto chars = Exact(bytes, count < 0 ? 0 : static_cast<std::size_t>(count));
    const char *text = reinterpret_cast<const char *>(chars.get());
    if (routine == 9) {
        std::uint32_t expected = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t c = chars[static_cast<std::size_t>(i)];
            const std::int32_t digit = c < 0x10 ? c : c <= 0x39 ? c - 0x30 : c - 0x37;
            expected = expected * 16 + static_cast<std::uint32_t>(digit);
        }
        FUZZ_CHECK(static_cast<std::uint32_t>(HexTextToInt(text, count)) == expected);
        return;
    }
    std::uint32_t expected = 0;
    if (count > 0) {
        const bool digitValues = chars[0] < 0x10;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t c = chars[static_cast<std::size_t>(i)];
            if (c > (digitValues ? 9 : 0x39)) {
                expected = 0xFFFFFFFFu;
                break;
            }
            expected = expected * 10 + static_cast<std::uint32_t>(digitValues ? c : c - 0x30);
        }
    }
    FUZZ_CHECK(static_cast<std::uint32_t>(DecTextToInt(text, count)) == expected);
}

void Transliterate(int direction, const std::vector<std::uint8_t> &bytes)
{
    // The text, a terminator, and whatever the input had after a zero byte of its own.
    const auto text = Exact(bytes, bytes.size() + 1);
    TransliteratePolish(reinterpret_cast<char *>(text.get()), direction);
    const bool converts = direction != 0 && direction >= -4 && direction <= 4;
    const std::uint8_t *from
        = converts ? PolishLetterTable[direction > 0 ? 0 : -direction] : nullptr;
    const std::uint8_t *to = converts ? PolishLetterTable[direction > 0 ? direction : 0] : nullptr;
    bool ended = false;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        const std::uint8_t before = i < bytes.size() ? bytes[i] : 0;
        ended = ended || before == 0;
        std::uint8_t expected = before;
        if (converts && !ended && before >= 0x80) {
            const std::uint8_t *column = std::find(from, from + 18, before);
            if (column != from + 18)
                expected = to[column - from];
        }
        FUZZ_CHECK(text[i] == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const int routine = input.Byte() % 13;
    const std::int32_t flag = input.Int32();
    const std::int32_t first = input.Int32();
    const std::int32_t second = input.Int32();
    const std::vector<std::uint8_t> bytes = input.Bytes(MaxCount + 8);

    switch (routine) {
    case 0:
    case 1:
        ReadingRoutines(routine, flag, first, bytes);
        break;
    case 2:
        Bcd4(flag, static_cast<std::uint8_t>(first), bytes);
        break;
    case 3:
        Text(flag, first, bytes);
        break;
    case 4:
    case 5:
    case 6:
        DigitWriters(routine, flag, first, second, bytes);
        break;
    case 7:
    case 8:
        NibbleWriters(routine, static_cast<std::uint32_t>(second), first, bytes);
        break;
    case 9:
    case 10:
        TextReaders(routine, first, bytes);
        break;
    case 11:
        TenToZero(flag, first, bytes);
        break;
    case 12:
        Transliterate(flag, bytes);
        break;
    }
    return 0;
}
