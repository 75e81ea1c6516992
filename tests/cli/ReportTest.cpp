#include "Report.h"

#include "WireText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// listen's times are the capture decoder's, made once a second and completed by hand.
TEST(Report, TimesAsUlmidoTerminalPrintsThem)
{
    const std::vector<std::int64_t> times = {
        1773480605123456789, // nine digits
        1773480605123456000, // a whole microsecond: six
        1773480605000000000, // the second itself
        1773480605999999999, // the same second, its last nanosecond
        1773480606000000001, // the next second
        1773480606000001000,
        1773480599999999999, // back to an earlier second
        0,
    };
    for (const std::int64_t time : times) {
        SCOPED_TRACE(time);
        EXPECT_EQ(cli::TimeText(time), WireTimeText(time));
    }
}

// The JSON objects' time: RFC 3339, the local time with nine digits and the zone's offset, made
// once a second too. Each zone is a POSIX rule, so that no zone file is needed; every case is a
// second of its own, since the text of a second is kept.
TEST(Report, JsonTimesInRfc3339WithTheZone)
{
    struct Case
    {
        const char *zone;
        std::int64_t time;
        const char *text;
    };
    const std::vector<Case> cases = {
        {"UTC0", 1773480605123456789, "2026-03-14T09:30:05.123456789+00:00"},
        {"UTC0", 1773480605999999999, "2026-03-14T09:30:05.999999999+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1773480606000001000, "2026-03-14T10:30:06.000001000+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782000000000000000, "2026-06-21T02:00:00.000000000+02:00"},
        {"<-0330>3:30", 1773480607000000007, "2026-03-14T06:00:07.000000007-03:30"},
        {"UTC0", 0, "1970-01-01T00:00:00.000000000+00:00"},
    };
    const char *const given = std::getenv("TZ");
    const std::string zone = given != nullptr ? given : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(cli::Rfc3339Time(c.time), c.text);
    }
    if (given != nullptr)
        ::setenv("TZ", zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
