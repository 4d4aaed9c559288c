// The window of EPG data files that loading and housekeeping share, to the
// second, and for settings and clocks where 32-bit sums would wrap.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "epg/feed/time_window.h"

namespace {

EPGFileInfo span(long long start, long long end)
{
    EPGFileInfo info;
    info.startTime = static_cast<time_t>(start);
    info.endTime = static_cast<time_t>(end);
    return info;
}

TEST(TimeWindow, BoundsToTheSecond)
{
    struct Row {
        const char* what;
        long long now;
        int hours;
        long long start, end;
        bool held;
    };
    const long long t = 1234567890;  // 2009-02-13T23:31:30Z
    const long long limit = INT32_MAX;
    const Row rows[] = {
        {"starts one second before the end of the window", t, 24, t + 86399, t + 90000, true},
        {"starts at the end of the window", t, 24, t + 86400, t + 90000, false},
        {"ended an hour ago", t, 24, t - 7200, t - 3600, true},
        {"ended an hour and a second ago", t, 24, t - 7200, t - 3601, false},
        {"no hours ahead: starts now", t, 0, t, t + 60, false},
        {"no hours ahead: started a second ago", t, 0, t - 1, t + 60, true},
        {"minus one hour: the window ends an hour ago", t, -1, t - 3600, t, false},
        {"minus one hour: started before that", t, -1, t - 3601, t, true},
        // A clock close to 2^31 - 1 and a long window: the limits lie beyond
        // 32 bits and must not wrap round.
        {"clock near the end of 32-bit time", limit - 100, 24, limit - 50, limit, true},
        {"largest number of hours", t, INT_MAX, limit, limit, true},
        {"smallest number of hours", t, INT_MIN, 0, limit, false},
        // File times are signed: a negative start is before any window's end.
        {"negative start", t, 24, -5, t, true},
        {"negative end", t, 24, -5, -1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const EPGTimeWindow window = EPGTimeWindow::around(static_cast<time_t>(r.now), r.hours);
        EXPECT_EQ(window.holds(span(r.start, r.end)), r.held);
    }
}

}  // namespace
