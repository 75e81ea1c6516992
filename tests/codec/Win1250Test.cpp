#include "Win1250.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// The system's own converter is the reference for every byte the code page defines.
char16_t IconvDecode(std::uint8_t byte)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0xFFFF;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char *inp = in;
    char *outp = reinterpret_cast<char *>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    const std::size_t result = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1))
        return 0xFFFF;
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

TEST(Win1250, AgreesWithTheSystemConverterOnEveryDefinedByte)
{
    int compared = 0;
    for (int b = 0; b < 256; ++b) {
        const char16_t reference = IconvDecode(static_cast<std::uint8_t>(b));
        if (reference == 0xFFFF)
            continue; // one of the unassigned positions
        EXPECT_EQ(Win1250ToUnicode(static_cast<std::uint8_t>(b)), reference) << "byte " << b;
        ++compared;
    }
    EXPECT_GE(compared, 251);
}

TEST(Win1250, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string text = Win1250ToUtf16(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(Utf16ToWin1250(text), all);
}

TEST(Win1250, PolishTextAndMissingCharacters)
{
    EXPECT_EQ(Utf16ToWin1250(u"Wyślij"), "Wy\x9Clij");
    EXPECT_EQ(Utf16ToWin1250(u"ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ"),
              "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF");
    EXPECT_EQ(Utf16ToWin1250(u"ab\u4E2Dc\u00F1"),
              "ab?c?"); // CJK and n-tilde are not in the code page
    EXPECT_EQ(Utf16ToWin1250(u"x\U0001F600y"), "x?y"); // a surrogate pair is one character
    EXPECT_EQ(Win1250ToUtf16("\xA3\xF3\x64\x9F"), u"Łódź");
}

} // namespace
