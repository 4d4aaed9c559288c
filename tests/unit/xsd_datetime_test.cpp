// dateTime conversion of the EPG index: seconds from broken-down UTC time, the
// three text forms the index may use, what a failed read leaves in the result
// (the index reader uses it regardless), and the text the index cache writes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "epg/shared/xsd_datetime.h"
#include "tests/support/time_zone.h"

namespace {

const long untouched = 12345;  // preset in the result; still there means nothing was stored

// Shows control characters, so that a failing row of a table can be told apart.
std::string visible(const char* text)
{
    if (!text)
        return "(null)";
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default: out += *p;
        }
    }
    return "\"" + out + "\"";
}

using velmtest::TimeZone;

struct tm fields(int year, int mon, int mday, int hour, int min, int sec)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

// ---------------------------------------------------------------- _xsd_mktime

TEST(XsdMktime, EdgeCases)
{
    struct Row {
        const char* what;
        int year, mon, mday, hour, min, sec;  // as in struct tm
        long long expected;
    };
    const Row rows[] = {
        {"epoch", 70, 0, 1, 0, 0, 0, 0},
        {"last second of 2037", 137, 11, 31, 23, 59, 59, 2145916799LL},
        {"last second of 1969", 69, 11, 31, 23, 59, 59, -1},
        {"first second of 2038", 138, 0, 1, 0, 0, 0, -1},
        {"a year far out", INT_MAX, 0, 1, 0, 0, 0, -1},
        {"a negative year", INT_MIN, 0, 1, 0, 0, 0, -1},
        {"2009-06-01T12:00:00", 109, 5, 1, 12, 0, 0, 1243857600LL},
        {"leap day of 2000", 100, 1, 29, 0, 0, 0, 951782400LL},
        {"day after the leap day of 2000", 100, 2, 1, 0, 0, 0, 951868800LL},
        {"hour 24 is 00:00 of the next day", 109, 0, 1, 24, 0, 0, 1230854400LL},
        {"31 February 2009 is 3 March", 109, 1, 31, 0, 0, 0, 1236038400LL},
        {"day 0 of January 1970", 70, 0, 0, 0, 0, 0, -1},
        {"day 0 of January 1970 at hour 24", 70, 0, 0, 24, 0, 0, 0},
        {"one second before the epoch by a negative second", 70, 0, 1, 0, 0, -1, -1},
        {"2^31 - 1 reached through the hours", 137, 11, 31, 24 * 19 + 3, 14, 7, 2147483647LL},
        {"2^31 reached through the hours", 137, 11, 31, 24 * 19 + 3, 14, 8, -1},
        {"largest int of seconds", 70, 0, 1, 0, 0, INT_MAX, 2147483647LL},
        {"largest int of days", 70, 0, INT_MAX, 0, 0, 0, -1},
        {"smallest int of days in 2037", 137, 11, INT_MIN, 0, 0, 0, -1},
        {"largest int of hours, minutes and seconds", 70, 0, 1, INT_MAX, INT_MAX, INT_MAX, -1},
        {"month 12", 109, 12, 1, 0, 0, 0, -1},
        {"month -1", 109, -1, 1, 0, 0, 0, -1},
        {"largest int of months", 109, INT_MAX, 1, 0, 0, 0, -1},
        {"smallest int of months", 109, INT_MIN, 1, 0, 0, 0, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const struct tm t = fields(r.year, r.mon, r.mday, r.hour, r.min, r.sec);
        const struct tm copy = t;
        EXPECT_EQ(static_cast<long long>(_xsd_mktime(&t)), r.expected);
        EXPECT_EQ(memcmp(&t, &copy, sizeof t), 0) << "the broken-down time was changed";
    }
}

TEST(XsdMktime, NullIsInvalid)
{
    EXPECT_EQ(_xsd_mktime(nullptr), static_cast<time_t>(-1));
}

// Over every month of 1969 to 2038, with days and times inside and beyond their
// usual ranges: the C library's timegm where the year is 1970 to 2037 and the
// sum fits 31 bits, -1 everywhere else.
TEST(XsdMktime, AgreesWithTimegm)
{
    int checked = 0;
    for (int year = 69; year <= 138; ++year) {
        for (int mon = 0; mon < 12; ++mon) {
            for (int mday = -1; mday <= 32; ++mday) {
                const int step = year * 12 + mon + mday;  // vary the time of day
                const int hour = (step * 7) % 27 - 1;     // -1 .. 25
                const int min = (step * 13) % 62 - 1;     // -1 .. 60
                const int sec = (step * 17) % 62 - 1;
                const struct tm t = fields(year, mon, mday, hour, min, sec);
                struct tm normalised = t;
                const long long reference = static_cast<long long>(timegm(&normalised));
                long long expected = reference;
                if (year < 70 || year > 137 || reference < 0 || reference > INT32_MAX)
                    expected = -1;
                ASSERT_EQ(static_cast<long long>(_xsd_mktime(&t)), expected)
                    << "tm_year " << year << " tm_mon " << mon << " tm_mday " << mday << " " << hour << ":" << min
                    << ":" << sec;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// ------------------------------------------------------------ parse_xsd_datetime

struct ParseRow {
    const char* text;
    int ret;
    long stored;  // 'untouched' when nothing may be written
};

void checkParse(const ParseRow& r)
{
    SCOPED_TRACE(visible(r.text));
    long result = untouched;
    EXPECT_EQ(parse_xsd_datetime(r.text, &result), r.ret);
    if (r.stored == untouched) {
        EXPECT_EQ(result, untouched) << "a value was stored";
    } else {
        EXPECT_EQ(result, r.stored);
    }
}

// UTC and offset forms, and texts that never get as far as a form: none of them
// depends on the receiver's zone, so they are read under three.
TEST(XsdParse, UtcOffsetAndUnreadableTexts)
{
    const ParseRow rows[] = {
        // UTC form
        {"2009-06-01T12:00:00Z", 1, 1243857600L},
        {"2009-06-01T12:00:00.250Z", 1, 1243857600L},
        {"2009-06-01T12:00:00.999999Z", 1, 1243857600L},
        {"2009-6-1T1:2:3Z", 1, 1243818123L},
        {"1970-01-01T00:00:00Z", 1, 0},
        {"2037-12-31T23:59:59Z", 1, 2145916799L},
        {"2009-01-01T24:00:00Z", 1, 1230854400L},
        {"2009-01-02T00:00:00Z", 1, 1230854400L},
        {"2009-06-01T12:00:00+08:00Z", 1, 1243857600L},  // a "Z" makes it UTC, offset and all
        {" \t\n\r\f2009-06-01T12:00:00Z\f\r\n\t ", 1, 1243857600L},
        {"\v2009-06-01T12:00:00Z", 1, 1243857600L},  // sscanf skips any white space before a number
        {"2009-06-01T12:00:00Zx", 0, 1243857600L},
        {"2009-06-01T12:00:00ZZ", 0, 1243857600L},
        {"2009-06-01T12:00:00Z\v", 0, 1243857600L},  // a vertical tab is not white space
        {"2009-06-01T12:00:00Z x", 0, 1243857600L},
        {"2038-01-01T00:00:00Z", 0, -1},
        {"1969-12-31T23:59:59Z", 0, -1},
        {"99999-06-01T12:00:00Z", 0, -1},
        {"-2147483648-06-01T12:00:00Z", 0, -1},
        {"2009-13-01T12:00:00Z", 0, -1},
        {"2009-00-01T12:00:00Z", 0, -1},
        {"2009--1-01T12:00:00Z", 0, -1},
        {"1970-01-00T00:00:00Z", 0, -1},

        // offset form
        {"2009-06-01T12:00:00+08:00", 1, 1243828800L},
        {"2009-06-01T04:00:00-00:00", 1, 1243828800L},
        {"2009-06-01T12:00:00.250+08:00", 1, 1243828800L},
        {"2009-06-01T12:00:00+08:30", 1, 1243827000L},
        {"2009-06-01T12:00:00-05:30", 1, 1243877400L},
        {"2009-06-01T12:00:00+8:5", 1, 1243828500L},
        {"\t2009-06-01T12:00:00+08:00\r\n", 1, 1243828800L},
        {"2009-06-01T12:00:00-08:00+01:00", 1, 1243854000L},  // the first "+" wins over an earlier "-"
        {"1970-01-01T00:00:00+08:00", 1, -28800L},            // the range is that of the fields read
        {"2037-12-31T23:59:59-99:99", 1, 2146279139L},
        // Days past the month's end carry the fields into 2038: the offset may
        // move the time to 2^31 - 1, not beyond.
        {"2037-12-50T02:14:07-01:00", 1, 2147483647L},
        {"2037-12-50T02:14:08-01:00", 0, -1},
        {"2037-12-50T00:00:00-99:99", 0, -1},
        {"2038-01-01T00:00:00+08:00", 0, -1},
        {"1969-12-31T20:00:00-08:00", 0, -1},
        {"2009-13-01T12:00:00+08:00", 0, -1},
        {"2009-06-01T12:00:00+08:", 0, 1243857600L},  // offset unreadable: the UTC value stays
        {"2009-06-01T12:00:00+08:x0", 0, 1243857600L},
        {"2009-06-01T12:00:00+:08:00", 0, 1243857600L},
        {"2009-06-01T12:00:00.5:30", 0, untouched},  // no sign after the "T"
        {"2009-06-01T12:00:00:00", 0, untouched},

        // never get to a form
        {"", 0, untouched},
        {" \t\n\r\f", 0, untouched},
        {"Z", 0, untouched},
        {"2009-06-01 12:00:00Z", 0, untouched},
        {"2009-06-01T12:00Z", 0, untouched},
        {"2009-06-01", 0, untouched},
        {"2009-123-01T12:00:00Z", 0, untouched},  // at most two characters a field
        {"2009/06/01T12:00:00Z", 0, untouched},
        {"x2009-06-01T12:00:00Z", 0, untouched},
    };
    for (const char* tz : {"UTC0", "<+08>-8", "<-0930>9:30"}) {
        SCOPED_TRACE(tz);
        TimeZone zone(tz);
        for (const ParseRow& r : rows)
            checkParse(r);
    }
}

TEST(XsdParse, NullTextStoresNothing)
{
    long result = untouched;
    EXPECT_EQ(parse_xsd_datetime(nullptr, &result), 0);
    EXPECT_EQ(result, untouched);
}

// Local form: shifted by the receiver's UTC offset.
TEST(XsdParse, LocalForm)
{
    struct Row {
        const char* tz;
        ParseRow parse;
    };
    const Row rows[] = {
        {"UTC0", {"2009-06-01T12:00:00", 1, 1243857600L}},
        {"<+08>-8", {"2009-06-01T12:00:00", 1, 1243828800L}},
        {"<-0930>9:30", {"2009-06-01T12:00:00", 1, 1243891800L}},
        {"<+08>-8", {" \t\n2009-06-01T12:00:00\r\n\f ", 1, 1243828800L}},
        {"<+08>-8", {"2009-6-1T1:2:03", 1, 1243789323L}},
        {"<+08>-8", {"1970-01-01T00:00:00", 1, -28800L}},  // the range is that of the fields read
        {"<+08>-8", {"2038-01-01T00:00:00", 0, -1}},
        {"<-12>12", {"2037-12-49T15:14:07", 1, 2147483647L}},  // 2^31 - 1 reached by the shift
        {"<-12>12", {"2037-12-49T15:14:08", 0, -1}},           // and no further
        {"<-0930>9:30", {"1969-12-31T23:00:00", 0, -1}},
        {"<+08>-8", {"2009-13-01T12:00:00", 0, -1}},
        // not ending in ":" and two digits: nothing stored
        {"<+08>-8", {"2009-06-01T12:00:00.250", 0, untouched}},
        {"<+08>-8", {"2009-06-01T12:00:00+0800", 0, untouched}},
        {"<+08>-8", {"2009-06-01T12:00:00+08", 0, untouched}},
        {"<+08>-8", {"2009-06-01T12:00:00-08", 0, untouched}},
        {"<+08>-8", {"2009-6-1T1:2:3", 0, untouched}},  // one-digit seconds
        {"<+08>-8", {"2009-06-01T12:00:00\v", 0, untouched}},
        {"<+08>-8", {"2009-06-01T12:00:00 x", 0, untouched}},
        {"<+08>-8", {"2038-06-01T12:00:00.250", 0, untouched}},  // the ending is checked before the year
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tz);
        TimeZone zone(r.tz);
        checkParse(r.parse);
    }
}

// The shift is the offset in force now, whatever the offset on the date read:
// a winter and a summer time move by the same amount.
TEST(XsdParse, LocalFormUsesTheCurrentOffset)
{
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t now = time(nullptr);
    struct tm local;
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    const long east = local.tm_gmtoff;
    ASSERT_TRUE(east == 3600 || east == 7200);

    long winter = untouched;
    long summer = untouched;
    EXPECT_EQ(parse_xsd_datetime("2009-01-15T12:00:00", &winter), 1);
    EXPECT_EQ(parse_xsd_datetime("2009-07-15T12:00:00", &summer), 1);
    EXPECT_EQ(winter, 1232020800L - east);
    EXPECT_EQ(summer, 1247659200L - east);
}

// ------------------------------------------------------- format_xsd_datetime_gmt

// A buffer larger than the size passed, so that writes past the size show.
const int canvas = 48;

TEST(XsdFormat, TextAndBufferBound)
{
    struct Row {
        long value;
        int size;
        int ret;
        const char* text;  // null: nothing may be written at all
    };
    const Row rows[] = {
        {0, 32, 20, "1970-01-01T00:00:00Z"},
        {-1, 32, 20, "1969-12-31T23:59:59Z"},
        {1243857600L, 32, 20, "2009-06-01T12:00:00Z"},
        {951782400L, 32, 20, "2000-02-29T00:00:00Z"},
        {2145916799L, 32, 20, "2037-12-31T23:59:59Z"},
        {2147483647L, 32, 20, "2038-01-19T03:14:07Z"},
        {-2147483647L - 1, 32, 20, "1901-12-13T20:45:52Z"},
        {0, 21, 20, "1970-01-01T00:00:00Z"},
        {0, 20, 0, ""},
        {0, 2, 0, ""},
        {0, 1, 0, ""},
        {0, 0, 0, nullptr},
        {0, -1, 0, nullptr},
        {0, INT_MIN, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " into " << r.size << " bytes");
        char buf[canvas];
        memset(buf, '#', sizeof buf);
        long value = r.value;
        EXPECT_EQ(format_xsd_datetime_gmt(&value, buf, r.size), r.ret);
        EXPECT_EQ(value, r.value);
        const int bound = r.size > 0 ? r.size : 0;
        for (int i = bound; i < canvas; ++i)
            ASSERT_EQ(buf[i], '#') << "byte " << i << " written";
        if (r.text) {
            EXPECT_STREQ(buf, r.text);
        }
    }
}

TEST(XsdFormat, NullArgumentsWriteNothing)
{
    char buf[canvas];
    memset(buf, '#', sizeof buf);
    long value = 0;
    EXPECT_EQ(format_xsd_datetime_gmt(nullptr, buf, canvas), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(format_xsd_datetime_gmt(&value, nullptr, canvas), 0);
}

// Where long is wider than the receiver's, a value that gmtime cannot place in a
// year gives an empty text, not a wrong one.
TEST(XsdFormat, ValueBeyondAnyYear)
{
    if (sizeof(long) <= 4)
        GTEST_SKIP() << "every 32-bit long is a time with a year";
    for (long value : {LONG_MAX, LONG_MIN, LONG_MAX / 2}) {
        SCOPED_TRACE(value);
        char buf[canvas];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(format_xsd_datetime_gmt(&value, buf, canvas), 0);
        EXPECT_STREQ(buf, "");
    }
}

// ------------------------------------------------------------ write and read back

// What the index cache writes, the index reader reads back as the same value;
// any time outside 1970 to 2037, -1 among them, reads back as -1.
TEST(XsdRoundTrip, FormatThenParse)
{
    std::vector<long> values = {0, 1, 59, 60, 3599, 86399, 86400, 951782399L, 951782400L, 951868800L,
                                1243857600L, 2145916799L};
    for (long v = 0; v <= 2145916799L - 100003L; v += 100003L)
        values.push_back(v + (v / 100003L) % 86400);  // walk the time of day too
    for (long v : values) {
        char buf[32];
        long written = v;
        ASSERT_EQ(format_xsd_datetime_gmt(&written, buf, sizeof buf), 20) << v;
        long read = untouched;
        ASSERT_EQ(parse_xsd_datetime(buf, &read), 1) << buf;
        ASSERT_EQ(read, v) << buf;
    }

    for (long v : {-1L, -2L, -86400L, -2147483647L - 1, 2145916800L, 2147483647L}) {
        SCOPED_TRACE(v);
        char buf[32];
        long written = v;
        ASSERT_EQ(format_xsd_datetime_gmt(&written, buf, sizeof buf), 20);
        long read = untouched;
        EXPECT_EQ(parse_xsd_datetime(buf, &read), 0) << buf;
        EXPECT_EQ(read, -1) << buf;
    }
}

}  // namespace
