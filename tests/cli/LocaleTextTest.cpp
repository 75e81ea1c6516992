// The text of the terminal in a UTF-8 locale; other locales are run as the program itself in
// cli_test.py, since the tables are made once for the locale of the process.
#include "LocaleText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// The conversions read the process's LC_CTYPE, so the suite switches it to C.UTF-8 once and fails
// outright if that locale is missing.
class LocaleText : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(LocaleText, LinesPrintedAsThePanesShowThem)
{
    struct Case
    {
        const char *name;
        std::string win1250;
        std::string printed; // UTF-8
        std::wstring characters;
    };
    // Control bytes become Unicode control pictures so a message stays on one line, and bytes
    // Windows-1250 leaves undefined become '?'. The control case passes length 7 so that its final
    // NUL byte is kept.
    const std::vector<Case> cases = {
        {"plain", "Obiekt: 42", "Obiekt: 42", L"Obiekt: 42"},
        {"Polish letters", "\xB3\xB9\x9C\x9F \xA3\xD3\x8F", "łąśź ŁÓŹ", L"łąśź ŁÓŹ"},
        {"line feed and carriage return as the panes show them", "A\nB\rC", "A␊B␍C",
         L"A\u240AB\u240DC"},
        {"other control characters as their pictures", std::string("\x1B[2J\x07\x7F\x00", 7),
         "␛[2J␇␡␀", L"\u241B[2J\u2407\u2421\u2400"},
        {"bytes Windows-1250 leaves undefined", "\x81\x83\x88\x90\x98", "?????", L"?????"},
        {"euro sign and typographic quotes", "\x80 \x84\x93", "€ „“", L"€ „“"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Passing true also fills characters with the wide form of the same text.
        const cli::PrintedText printed = cli::Printed(c.win1250, true);
        EXPECT_EQ(printed.bytes, c.printed);
        EXPECT_EQ(printed.characters, c.characters);
        // Without the second argument Printed leaves characters empty.
        EXPECT_EQ(cli::Printed(c.win1250).characters, L"");
    }
}

TEST_F(LocaleText, ArgumentsTakenToWindows1250)
{
    struct Case
    {
        const char *name;
        std::string typed; // UTF-8
        bool taken;
        std::string win1250;
        std::size_t badByte;
    };
    // badByte is the offset of the first invalid UTF-8 byte: offset 2 in ab\xC5 (a lead byte with
    // nothing after it) and in Wy\xB6lij (a continuation byte with no lead).
    const std::vector<Case> cases = {
        {"ASCII", "\"AT\",0D,0A", true, "\"AT\",0D,0A", 0},
        {"Polish letters", "Wyślij ŁÓDŹ", true, "Wy\x9Clij \xA3\xD3\x44\x8F", 0},
        {"a character Windows-1250 lacks, as the window's fields take it", "→€日", true, "?\x80?",
         0},
        {"outside the basic plane: one character, one '?'", "a😀b", true, "a?b", 0},
        {"a byte that begins no character", "ab\xC5", false, "", 2},
        {"a Latin-2 byte", "Wy\xB6lij", false, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinel values, so a call that leaves its outputs unwritten is caught.
        std::string win1250 = "unchanged";
        std::size_t bad = 99;
        ASSERT_EQ(cli::Win1250FromLocale(c.typed, win1250, bad), c.taken);
        if (c.taken)
            EXPECT_EQ(win1250, c.win1250);
        else
            EXPECT_EQ(bad, c.badByte);
    }
}

TEST_F(LocaleText, UntilTextAsCharacters)
{
    std::wstring wide;
    std::size_t bad = 0;
    ASSERT_TRUE(cli::WideFromLocale("Zdarzenie: 130 ŁÓDŹ", wide, bad));
    EXPECT_EQ(wide, L"Zdarzenie: 130 ŁÓDŹ");
    // The x before it is valid, so the bad offset is 1.
    EXPECT_FALSE(cli::WideFromLocale("x\xFF", wide, bad));
    EXPECT_EQ(bad, 1u);
}

TEST_F(LocaleText, JsonStringsAreAsciiAndExact)
{
    struct Case
    {
        const char *name;
        std::string win1250;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", "ABCD 42", "\"ABCD 42\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"Polish letters", "\xB3\xA3", "\"\\u0142\\u0141\""},
        {"line feed and carriage return as the panes show them", "\n\r", "\"\\u240a\\u240d\""},
        {"control characters as they are", std::string("\x1B\x00\x7F\x81", 4),
         "\"\\u001b\\u0000\\u007f\\u0081\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::JsonString(c.win1250), c.json);
    }
    EXPECT_EQ(cli::JsonAscii("127.0.0.1:8024"), "\"127.0.0.1:8024\"");
    // Here a line feed is escaped as itself, not as a picture.
    EXPECT_EQ(cli::JsonAscii("a\"\n"), "\"a\\\"\\u000a\"");
}

} // namespace
