/*
 * Parses the schedule text line by line into services and programmes, using number and startTime
 * for the fields and validUtf8 for each line, and writes services back out as the receiver's list
 * file. readSchedule stops at the first bad line. It only appends, so what earlier lines added
 * stays in the Schedule it was given.
 */
#include "tools/listing/schedule_file.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <tuple>

#include "tools/listing/channel_map.h"
#include "tools/listing/text_checks.h"

namespace feed {
namespace {

// Reads all of s as an integer from 0 to max. Base 0 lets strtol take decimal and 0x hexadecimal,
// so "0x1F" gives 31. The empty check is needed because strtol leaves end on the terminator of an
// empty string, which would pass the *end test.
bool number(const std::string& s, int max, int& out)
{
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || v < 0 || v > max)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool startTime(const std::string& s, int64_t now, int64_t& out)
{
    if (s.compare(0, 3, "now") == 0) {
        if (s.size() == 3) {
            out = now;
            return true;
        }
        char* end = nullptr;
        long minutes = strtol(s.c_str() + 3, &end, 10);
        // The sign test rejects forms such as "now30". With now at 1000, "now+30" gives 1000 + 30
        // * 60 = 2800 and "now-5" gives 700.
        if ((s[3] != '+' && s[3] != '-') || *end)
            return false;
        out = now + static_cast<int64_t>(minutes) * 60;
        return true;
    }
    struct tm tm = {};
    char z = 0;
    // The trailing %c must read exactly 'Z', so a time without it, or with other text after the
    // seconds, fails. timegm takes the fields as UTC once year and month are moved to struct tm's
    // 1900-based years and 0-based months.
    if (sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec, &z) != 7 ||
        z != 'Z')
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    out = static_cast<int64_t>(timegm(&tm));
    return true;
}

}  // namespace

bool readSchedule(const std::string& text, int64_t now, Schedule& out, std::string* error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // The last event id given for each (onid, tsid, sid). operator[] starts it at 0, so a
    // service's first event gets 1 and the 65535th is the last one allowed.
    std::map<std::tuple<int, int, int>, int> nextId;
    auto bad = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        size_t badAt = 0;
        if (!validUtf8(line, &badAt))
            return bad(invalidUtf8Text(line, badAt));
        std::istringstream words(line);
        std::string kind;
        // Blank lines yield no word and are skipped, as are lines whose first word starts with
        // '#'.
        if (!(words >> kind) || kind[0] == '#')
            continue;
        std::string a, b, c;
        words >> a >> b >> c;
        int onid, tsid, sid;
        // The three ids are read before the kind is checked, so an unknown kind is only reported
        // on lines whose ids are valid.
        if (!number(a, 0xFFFF, onid) || !number(b, 0xFFFF, tsid) || !number(c, 0xFFFF, sid))
            return bad("expected ONID TSID SID");
        if (kind == "service") {
            Service s{onid, tsid, sid, ""};
            std::getline(words >> std::ws, s.name);
            if (s.name.empty())
                return bad("a service needs a name");
            out.services.push_back(s);
        } else if (kind == "event") {
            std::string start, minutes;
            words >> start >> minutes;
            Programme p;
            p.onid = onid;
            p.tsid = tsid;
            p.sid = sid;
            int length;
            if (!startTime(start, now, p.start))
                return bad("START must be like 2026-12-11T18:00:00Z or now+MINUTES");
            if (!number(minutes, 99 * 60, length) || length == 0)
                return bad("MINUTES must be 1 to 5940");
            // The duration is in seconds: 90 minutes gives 5400.
            p.duration = length * 60;
            std::string rest;
            std::getline(words >> std::ws, rest);
            // The title is what comes before the first '|', with trailing spaces dropped. The
            // description is what follows it, with leading spaces dropped. Without a bar there is
            // no description.
            size_t bar = rest.find('|');
            p.title = rest.substr(0, bar);
            while (!p.title.empty() && p.title.back() == ' ')
                p.title.pop_back();
            if (bar != std::string::npos) {
                p.description = rest.substr(bar + 1);
                size_t first = p.description.find_first_not_of(' ');
                p.description = first == std::string::npos ? "" : p.description.substr(first);
                p.shortText = p.description;  // as much of it as the short event descriptor holds
            }
            if (p.title.empty())
                return bad("an event needs a title");
            int& id = nextId[{onid, tsid, sid}];
            if (id == 0xFFFF)
                return bad("too many events for one service");
            p.eventId = static_cast<uint16_t>(++id);
            p.origin = "line " + std::to_string(lineNo) + ": event on service " + serviceIds(onid, tsid, sid) + " at " +
                       start;
            out.programmes.push_back(p);
        } else {
            return bad("unknown line kind '" + kind + "'");
        }
    }
    return true;
}

std::string serviceListText(const std::vector<Service>& services)
{
    std::string out = "# original network id, transport stream id, service id, name\n";
    char ids[64];
    for (const Service& s : services) {
        // Each id is printed as four hex digits: sid 1 becomes "0x0001".
        snprintf(ids, sizeof ids, "0x%04x 0x%04x 0x%04x ", s.onid, s.tsid, s.sid);
        out += ids + s.name + "\n";
    }
    return out;
}

}  // namespace feed
