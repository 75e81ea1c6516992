#include "Report.h"

#include "Display.h"

#include <gtest/gtest.h>

#include <cstdint>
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
        EXPECT_EQ(cli::TimeText(time), sim::CaptureTimeText(time));
    }
}

} // namespace
