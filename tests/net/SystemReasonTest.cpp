#include "SystemReason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

namespace {

struct ReasonCase
{
    const char *name;
    int error;
    const char *expected; // nullptr: the system's own text
};

const ReasonCase Cases[] = {
    {"PortInUse", EADDRINUSE, "Adres jest już w użyciu"},
    {"AccessDenied", EACCES, "Brak dostępu"},
    {"NotPermitted", EPERM, "Operacja niedozwolona"},
    {"NoRoute", EHOSTUNREACH, "Brak trasy do hosta"},
    {"NetworkUnreachable", ENETUNREACH, "Sieć jest niedostępna"},
    {"InvalidArgument", EINVAL, "Nieprawidłowy argument"},
    {"DiskFull", ENOSPC, "Brak miejsca na urządzeniu"},
    {"ReadOnlyFileSystem", EROFS, "System plików wyłącznie do odczytu"},
    {"QuotaExceeded", EDQUOT, "Przekroczony limit dyskowy"},
    {"InputOutput", EIO, "Błąd wejścia/wyjścia"},
    {"NoSuchFile", ENOENT, "Nie ma takiego pliku ani katalogu"},
    {"NotAFolder", ENOTDIR, "Nie jest katalogiem"},
    {"AFolder", EISDIR, "Jest katalogiem"},
    {"LinkLoop", ELOOP, "Za duże zagnieżdżenie dowiązań symbolicznych"},
    {"NameTooLong", ENAMETOOLONG, "Za długa nazwa pliku"},
    {"TooManyOpenFiles", EMFILE, "Za dużo otwartych plików"},
    {"TooManyOpenFilesInSystem", ENFILE, "Za dużo otwartych plików w systemie"},
    {"NoMemory", ENOMEM, "Nie można przydzielić pamięci"},
    {"OtherFileTooLarge", EFBIG, nullptr},
    {"OtherCrossDevice", EXDEV, nullptr},
    {"OtherUnknownNumber", 9999, nullptr},
};

void PrintTo(const ReasonCase &c, std::ostream *out)
{
    *out << c.name;
}

class SystemReasonTable : public testing::TestWithParam<ReasonCase>
{ };

TEST_P(SystemReasonTable, GivesTheOperatorsText)
{
    const ReasonCase &c = GetParam();
    const std::string expected = c.expected ? c.expected : std::strerror(c.error);
    EXPECT_EQ(SystemReason(c.error), expected);
}

// The system's own words, for every number, those the operator reads in Polish among them.
TEST_P(SystemReasonTable, SystemTextIsTheSystemsOwn)
{
    EXPECT_EQ(SystemText(GetParam().error), std::string(std::strerror(GetParam().error)));
}

INSTANTIATE_TEST_SUITE_P(Errors, SystemReasonTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<ReasonCase> &row) {
                             return std::string(row.param.name);
                         });

// The box turns the text from UTF-8: the Polish letters must be those bytes, whatever the
// encoding the source was read in.
TEST(SystemReason, PolishLettersAreUtf8)
{
    EXPECT_EQ(SystemReason(EADDRINUSE), "Adres jest ju\xC5\xBC w u\xC5\xBCyciu");
    EXPECT_EQ(SystemReason(EIO), "B\xC5\x82\xC4\x85\x64 wej\xC5\x9B\x63ia/wyj\xC5\x9B\x63ia");
}

// Every text names its cause: no two errors share one, and none is empty.
TEST(SystemReason, EveryTextIsItsOwn)
{
    for (const ReasonCase &a : Cases) {
        EXPECT_FALSE(SystemReason(a.error).empty()) << a.name;
        for (const ReasonCase &b : Cases) {
            if (&a == &b)
                continue;
            EXPECT_NE(SystemReason(a.error), SystemReason(b.error)) << a.name << " " << b.name;
        }
    }
}

} // namespace
