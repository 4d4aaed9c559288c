// Times shown in a time zone other than the process's own: a publisher checks
// what receivers in their zone (or in UTC) will show.
#ifndef TOOLS_CHECK_LOCAL_TIME_H
#define TOOLS_CHECK_LOCAL_TIME_H

#include <cstdint>
#include <ctime>
#include <string>

namespace feed::check {

// True for a zone the C library knows by name ("Europe/Paris", "UTC"): a file
// of the system's zone database, no path outside it.
bool knownTimeZone(const std::string& name);

class LocalTime {
public:
    // 'zone' a name knownTimeZone accepts; empty: the process's own zone.
    explicit LocalTime(const std::string& zone);
    // strftime of 't' (UTC seconds) in the zone.
    std::string text(int64_t t, const char* format) const;
    struct tm fields(int64_t t) const;
    // UTC seconds of a local date and time in the zone (as mktime takes it).
    int64_t utc(struct tm local) const;
    // The zone's name, or "local time" when none was given.
    std::string name() const { return zone_.empty() ? std::string("local time") : zone_; }

private:
    std::string zone_;
};

// Reads a time as a person gives one: "now", "now+HOURS" or "now-HOURS",
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or with 'T', in 'local' unless it ends
// in "Z" (UTC). False for anything else.
bool readTime(const std::string& text, const LocalTime& local, int64_t now, int64_t& out);

}  // namespace feed::check

#endif
