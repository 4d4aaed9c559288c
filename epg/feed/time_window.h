// The time window of EPG data files: a file is in it when its span starts before
// now + the configured hours and ends no earlier than an hour ago. Loading and
// housekeeping use the same window.
#ifndef EPG_TIME_WINDOW_H
#define EPG_TIME_WINDOW_H

#include <stdint.h>
#include <ctime>

#include "epg/feed/epg_file_info.h"

struct EPGTimeWindow {
    // Computed and compared in 64 bits, so that no configured number of hours
    // overflows; file times are signed values and compare as such.
    int64_t upper;  // startTime must be below it
    int64_t lower;  // endTime must be at or above it

    static EPGTimeWindow around(time_t now, int cacheHours)
    {
        EPGTimeWindow window;
        window.upper = static_cast<int64_t>(now) + static_cast<int64_t>(cacheHours) * 3600;
        window.lower = static_cast<int64_t>(now) - 3600;
        return window;
    }
    bool holds(const EPGFileInfo& info) const
    {
        return static_cast<int64_t>(info.startTime) < upper && static_cast<int64_t>(info.endTime) >= lower;
    }
};

#endif
