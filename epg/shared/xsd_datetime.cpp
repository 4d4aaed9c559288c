// XML Schema dateTime conversion for the EPG index.
//
// All arithmetic is done in 64 bits and range-checked against the receiver's
// signed 32-bit time_t, so that a build with a wider time_t or long gives the
// same values as the receiver, and no field read from a text can overflow.

#include "epg/shared/xsd_datetime.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// Days from 1 March to the first of each month (tm_mon 0 = January), January
// and February counted at the end of a year that begins in March, so that a
// leap day is always the last day of that year.
const int64_t daysBeforeMonth[12] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};

const int firstYear = 70;   // 1970, as tm_year
const int lastYear = 137;   // 2037
// The range of the receiver's signed 32-bit time_t.
const int64_t maxTime = 0x7FFFFFFF;
const int64_t minTime = -maxTime - 1;

// The white space around an index text; a vertical tab is not part of it.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The same as _xsd_mktime, as a 64-bit value (-1 or 0 .. 2^31 - 1).
int64_t secondsOf(const struct tm& t)
{
    if (t.tm_year < firstYear || t.tm_year > lastYear)
        return -1;
    if (t.tm_mon < 0 || t.tm_mon > 11)
        return -1;

    int64_t y = t.tm_year;
    if (t.tm_mon <= 1)
        y -= 1;  // January and February belong to the year that began last March
    const int64_t c = y / 100;
    const int64_t days = 365 * y + y / 4 - c + (c + 3) / 4 + daysBeforeMonth[t.tm_mon] + t.tm_mday - 25509;
    const int64_t seconds = ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
    if (seconds < 0 || seconds > maxTime)
        return -1;
    return seconds;
}

// Fields of "YYYY-MM-DDThh:mm:ss" as broken-down UTC time. A year that cannot be
// in range is kept out of range without computing year - 1900 on it.
struct tm brokenDown(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = (year >= 1900 + firstYear && year <= 1900 + lastYear) ? year - 1900 : -1;
    t.tm_mon = month - 1;  // month is at most two characters, "-9" to "99"
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The receiver's UTC offset right now, in seconds east of UTC, measured the way
// the receiver always has: both broken-down forms of the current time through
// _xsd_mktime. A conversion that fails leaves its form zeroed, which reads as -1
// on both sides and so as no offset.
int64_t currentUtcOffset()
{
    const time_t now = time(0);
    struct tm gmt;
    struct tm local;
    memset(&gmt, 0, sizeof gmt);
    memset(&local, 0, sizeof local);
    tzset();  // localtime_r need not pick up a changed TZ by itself
    gmtime_r(&now, &gmt);
    localtime_r(&now, &local);
    return secondsOf(local) - secondsOf(gmt);
}

// Stores a time moved by a zone's offset. The fields may carry the time up to
// 2^31 - 1 and an offset may move it further: a sum a 32-bit receiver cannot
// hold is -1 and fails, as _xsd_mktime's own sums do, rather than wrapping round.
int storeShifted(int64_t v, int64_t shift, long* result)
{
    const int64_t shifted = v + shift;
    if (shifted < minTime || shifted > maxTime) {
        *result = -1;
        return 0;
    }
    *result = static_cast<long>(shifted);
    return 1;
}

}  // namespace

extern "C" time_t _xsd_mktime(const struct tm* t)
{
    if (!t)
        return -1;
    return static_cast<time_t>(secondsOf(*t));
}

extern "C" int parse_xsd_datetime(const char* text, long* result)
{
    if (!text || !result)
        return 0;

    // [start, end) is the text without the white space around it.
    const char* start = text;
    while (isBlank(*start))
        ++start;
    const char* end = start + strlen(start);
    while (end > start && isBlank(end[-1]))
        --end;

    int year, month, day, hour, minute, second;
    if (sscanf(start, "%d-%02d-%02dT%02d:%02d:%02d", &year, &month, &day, &hour, &minute, &second) != 6)
        return 0;
    const struct tm fields = brokenDown(year, month, day, hour, minute, second);

    // sscanf matched a "T" and two ":" after it, and nothing before that "T" can
    // be one, so both searches succeed; the checks only keep the pointers safe.
    const char* tee = strchr(start, 'T');
    if (!tee)
        return 0;
    const char* lastColon = strrchr(tee, ':');
    if (!lastColon)
        return 0;
    const ptrdiff_t n = lastColon - tee;

    // UTC form: a "Z" anywhere, and it must be the last character.
    if (const char* zulu = strchr(start, 'Z')) {
        const int64_t v = secondsOf(fields);
        *result = static_cast<long>(v);
        return (zulu == end - 1 && v != -1) ? 1 : 0;
    }

    // Local form: nothing after the seconds ("T" to last ":" is "Thh:mm" at most).
    if (n <= 6) {
        // end - 3 lies inside the text: sscanf read at least "0-0-0T0:0:0" there.
        const char* last = end - 1;
        if (!isDigit(*last) || last[-2] != ':')
            return 0;
        const int64_t v = secondsOf(fields);
        *result = static_cast<long>(v);
        if (v == -1)
            return 0;
        // The offset in force now, not the one at the time read: the receiver's
        // own clock zone is all it knows.
        return storeShifted(v, -currentUtcOffset(), result);
    }

    // Offset form: "+hh:mm" or "-hh:mm", the first "+" after the "T" winning
    // over any "-".
    const char* sign = strchr(tee + 1, '+');
    if (!sign)
        sign = strchr(tee + 1, '-');
    if (!sign)
        return 0;
    const int64_t v = secondsOf(fields);
    *result = static_cast<long>(v);
    if (v == -1)
        return 0;
    int hours, minutes;
    if (sscanf(sign + 1, "%02d:%02d", &hours, &minutes) != 2)
        return 0;
    const int64_t offset = static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60;
    return storeShifted(v, *sign == '+' ? -offset : offset, result);
}

extern "C" int format_xsd_datetime_gmt(long* t, char* buf, int size)
{
    if (!t || !buf || size <= 0)
        return 0;
    buf[0] = '\0';

    // A long that this build's time_t cannot hold, or that gmtime cannot place
    // in a year, gives no text rather than the text of another time.
    const time_t when = static_cast<time_t>(*t);
    if (static_cast<long>(when) != *t)
        return 0;
    struct tm utc;
    if (!gmtime_r(&when, &utc))
        return 0;

    const size_t written = strftime(buf, static_cast<size_t>(size), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (written == 0)
        buf[0] = '\0';  // strftime leaves the buffer undefined when the text does not fit
    return static_cast<int>(written);
}
