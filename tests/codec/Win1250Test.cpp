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

// Every character as the panes, the terminals and the JSON strings show it: a control as its
// picture everywhere but in a pane, which pictures only the line breaks.
TEST(Win1250, ControlsShownAsTheirPictures)
{
    for (char16_t c = 0; c < 0x20; ++c) {
        EXPECT_EQ(ControlPicture(c), 0x2400 + c) << int(c);
        EXPECT_EQ(PaneCharacter(c), c == u'\n' || c == u'\r' ? 0x2400 + c : c) << int(c);
    }
    EXPECT_EQ(ControlPicture(0x7F), u'\u2421');
    EXPECT_EQ(PaneCharacter(0x7F), 0x7F);
    EXPECT_EQ(PaneCharacter(u'\n'), u'\u240A');
    EXPECT_EQ(PaneCharacter(u'\r'), u'\u240D');
    for (const char16_t c : {u' ', u'A', u'~', u'\u0080', u'\u0081', u'\u009F', u'\u00A0', u'ś',
                             u'\u240A', u'\uFFFF'}) {
        EXPECT_EQ(ControlPicture(c), c) << int(c);
        EXPECT_EQ(PaneCharacter(c), c) << int(c);
    }
}

TEST(Win1250, TerminalLinesInUtf8)
{
    const struct
    {
        const char *name;
        std::string win1250;
        std::string utf8;
    } cases[] = {
        {"Polish letters", "Wy\x9Clij \xA3\xD3\x44\x8F", "Wyślij ŁÓDŹ"},
        {"controls as their pictures", "Komunikat: \x0C\x10", "Komunikat: \u240C\u2410"},
        {"line breaks, DEL and NUL", std::string("\n\r\x7F\x00", 4), "\u240A\u240D\u2421\u2400"},
        {"the undefined bytes as C1 characters", "\x81\x98", "\u0081\u0098"},
        {"three bytes of UTF-8", "\x80\x84", "€„"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Win1250ToTerminalUtf8(c.win1250), c.utf8) << c.name;
}

TEST(Win1250, TypedUtf8TakenToWindows1250)
{
    EXPECT_EQ(Win1250FromUtf8("Wyślij"), "Wy\x9Clij");
    EXPECT_EQ(Win1250FromUtf8("\xFF"), "?");
    // A byte that begins no character is one '?' and takes nothing after it along.
    EXPECT_EQ(Win1250FromUtf8("A\xC5"
                              "BC"),
              "A?BC");
    EXPECT_EQ(Win1250FromUtf8("\xED\xA0\x80"
                              "D"),
              "???D");
    EXPECT_EQ(FirstInvalidUtf8("Wyślij"), std::string::npos);
    EXPECT_EQ(FirstInvalidUtf8("ab\xC0\x80"), 2u); // an overlong form
    EXPECT_EQ(FirstInvalidUtf8("a\xF0\x9F\x98"), 1u); // a truncated sequence
}

} // namespace
