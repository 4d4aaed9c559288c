// Sets TZ for the life of the object and puts the old value back afterwards.
#ifndef TESTS_SUPPORT_TIME_ZONE_H
#define TESTS_SUPPORT_TIME_ZONE_H

#include <stdlib.h>
#include <time.h>

#include <string>

namespace velmtest {

class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace velmtest

#endif
