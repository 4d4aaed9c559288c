// A publisher's schedule in a plain text file, one line per service or event:
//
//   service ONID TSID SID NAME
//   event ONID TSID SID START MINUTES TITLE [| DESCRIPTION]
//
// Numbers are decimal or 0x hexadecimal. START is a UTC time
// (2026-12-11T18:00:00Z) or "now", "now+MINUTES", "now-MINUTES" from the time
// given to the reader. "#" starts a comment line. The file is UTF-8. The
// description is the event's extended text, and as much of its start as fits
// is the short event descriptor's text too.
#ifndef TOOLS_LISTING_SCHEDULE_FILE_H
#define TOOLS_LISTING_SCHEDULE_FILE_H

#include <string>
#include <vector>

#include "tools/publish/feed_builder.h"

namespace feed {

struct Service {
    int onid = 0, tsid = 0, sid = 0;
    std::string name;
};

struct Schedule {
    std::vector<Service> services;
    // Event ids numbered per service from 1; each programme's origin names its
    // line ("line 12: event on service 1/1/1 at now+30").
    std::vector<Programme> programmes;
};

// False with "line N: reason" for the first line that cannot be read (invalid
// UTF-8 included).
bool readSchedule(const std::string& text, int64_t now, Schedule& out, std::string* error);
// The receiver's service list file for these services.
std::string serviceListText(const std::vector<Service>& services);

}  // namespace feed

#endif
