/*
 * Converts between UTC seconds and a named zone's local time by pointing TZ at that zone only for
 * the length of each C library call, and reads times as a person types them. ZoneScope swaps TZ in
 * and puts it back, and LocalTime's fields and utc each open their own scope, so the process's
 * zone is restored between calls. knownTimeZone vets a name before it reaches TZ. readTime turns
 * "now", "now±HOURS" or a date with an optional time into UTC seconds, through timegm for a
 * trailing "Z" and through the zone's mktime otherwise.
 */
#include "tools/check/local_time.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace feed::check {
namespace {

// Sets TZ for the life of the object and puts back what was there: the check
// runs on one thread, and the C library reads the zone from TZ.
class ZoneScope {
public:
    // An empty zone makes the scope do nothing, so the process's own zone applies, which
    // LocalTime::name reports as "local time".
    explicit ZoneScope(const std::string& zone) : active_(!zone.empty())
    {
        if (!active_)
            return;
        // The old value is copied into old_ before setenv, because setenv may overwrite what
        // getenv returned; hadOld_ lets the destructor tell an unset TZ from one that was set.
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", zone.c_str(), 1);
        // tzset makes the C library reread TZ, since localtime_r is not required to notice the
        // change by itself.
        tzset();
    }
    ~ZoneScope()
    {
        if (!active_)
            return;
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Copying is deleted so that two objects cannot each restore TZ.
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool active_, hadOld_ = false;
    std::string old_;
};

}  // namespace

bool knownTimeZone(const std::string& name)
{
    // Keeps the name inside the zone database: no absolute path, no "..", only these characters,
    // so "/usr/share/zoneinfo/" + name cannot point elsewhere.
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_+-") !=
            std::string::npos)
        return false;
    if (name == "UTC")
        return true;
    struct stat st;
    // S_ISREG rejects a folder of the database such as "Europe", which exists but is no zone.
    return stat(("/usr/share/zoneinfo/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

LocalTime::LocalTime(const std::string& zone) : zone_(zone) {}

struct tm LocalTime::fields(int64_t t) const
{
    ZoneScope scope(zone_);
    const time_t when = static_cast<time_t>(t);
    struct tm tm;
    localtime_r(&when, &tm);
    return tm;
}

std::string LocalTime::text(int64_t t, const char* format) const
{
    const struct tm tm = fields(t);
    char out[128];
    // strftime returns 0 when the text does not fit in 128 bytes, so such a format gives an empty
    // string.
    const size_t n = strftime(out, sizeof out, format, &tm);
    return std::string(out, n);
}

int64_t LocalTime::utc(struct tm local) const
{
    ZoneScope scope(zone_);
    // With tm_isdst at -1, mktime decides itself whether daylight saving time is in force at that
    // local time.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

bool readTime(const std::string& text, const LocalTime& local, int64_t now, int64_t& out)
{
    if (text == "now") {
        out = now;
        return true;
    }
    // Example: "now-6" gives now - 21600. Hours run from 0 to 87840 (ten years of 366 days), and
    // the sign comes from text[3].
    if (text.compare(0, 4, "now+") == 0 || text.compare(0, 4, "now-") == 0) {
        char* end = nullptr;
        const long hours = strtol(text.c_str() + 4, &end, 10);
        // Rejects an empty number ("now+"), trailing characters ("now+3h") and a negative count
        // ("now+-3").
        if (end == text.c_str() + 4 || *end || hours < 0 || hours > 24L * 366 * 10)
            return false;
        out = now + (text[3] == '+' ? 1 : -1) * static_cast<int64_t>(hours) * 3600;
        return true;
    }
    // YYYY-MM-DD[(T| )HH:MM[:SS]][Z]
    const char* p = text.c_str();
    // Reads exactly 'digits' digits and advances p past them, so "2024-1-05" fails at the month.
    const auto number = [&p](int digits, int& value) {
        value = 0;
        for (int i = 0; i < digits; ++i, ++p) {
            if (*p < '0' || *p > '9')
                return false;
            value = value * 10 + (*p - '0');
        }
        return true;
    };
    const auto take = [&p](char c) { return *p == c ? (++p, true) : false; };
    struct tm tm = {};
    bool utc = false;
    if (!number(4, tm.tm_year) || !take('-') || !number(2, tm.tm_mon) || !take('-') || !number(2, tm.tm_mday))
        return false;
    if (take('T') || take(' ')) {
        if (!number(2, tm.tm_hour) || !take(':') || !number(2, tm.tm_min))
            return false;
        // Seconds are optional, but a ':' must be followed by two digits.
        if (take(':') && !number(2, tm.tm_sec))
            return false;
    }
    utc = take('Z');
    if (*p)
        return false;
    // Checked while year and month are still as written; tm_sec 60 lets a leap second through.
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60 || tm.tm_year < 1970)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    out = utc ? static_cast<int64_t>(timegm(&tm)) : local.utc(tm);
    return true;
}

}  // namespace feed::check
