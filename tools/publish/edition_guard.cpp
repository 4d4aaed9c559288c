/*
 * Guards a new edition against wiping or rolling back receivers' guides by comparing it with the
 * edition already published in a folder. publishedServices and publishedEnd read the published
 * side: publishedEnd reads only the index file, and publishedServices also reads each data file it
 * lists, unpacked and parsed into sections. checkEdition, checkEditionTimes and checkServiceEnds
 * compare that with the new edition and return texts sorted into refusals or wipes and warnings,
 * leaving to the caller what to do with them. The functions share no state and can be called in
 * any order.
 */
#include "tools/publish/edition_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "eit/eit_codec.h"
#include "tools/check/check_report.h"  // spanText
#include "tools/check/feed_checker.h"
#include "tools/listing/channel_map.h"
#include "tools/publish/feed_publisher.h"

namespace feed {
namespace {

std::string channelText(const Service& s)
{
    // The name and its quotes are left out when the service has no name, giving just the ids.
    return "channel " + (s.name.empty() ? std::string() : "'" + s.name + "' ") + "(service " +
           serviceIds(s.onid, s.tsid, s.sid) + ")";
}

}  // namespace

std::set<ServiceKey> publishedServices(const std::string& folder, const std::string& indexName,
                                       const std::string& urlPrefix)
{
    std::set<ServiceKey> out;
    std::ifstream index(folder + "/" + indexName, std::ios::binary);
    if (!index)
        return out;
    std::stringstream text;
    text << index.rdbuf();
    // Each listed file is read whole; a file missing from the folder is skipped, so a broken
    // published edition yields fewer services rather than an error.
    for (const ListedFile& f : listedFiles(text.str(), urlPrefix)) {
        std::ifstream in(folder + "/" + f.name, std::ios::binary);
        if (!in)
            continue;
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string data = bytes.str();
        // Packed files are unpacked with a limit of 1 << 30 bytes, and one that fails to unpack is
        // skipped; files with no packing are used as read.
        if (f.compress != none && !unpackData(bytes.str(), f.compress, int64_t(1) << 30, data, nullptr))
            continue;
        const emu::eit::ReadResult read =
            emu::eit::readSections(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        // Only sections that carry events count, so a service present only in empty sections is
        // not taken as published.
        for (const emu::eit::Section& s : read.sections)
            if (!s.events.empty())
                out.insert({s.originalNetworkId, s.transportStreamId, s.serviceId});
    }
    return out;
}

EditionFaults checkEdition(const Schedule& schedule, const std::set<ServiceKey>& published)
{
    std::set<ServiceKey> now;
    for (const Programme& p : schedule.programmes)
        now.insert({p.onid, p.tsid, p.sid});
    return checkEdition(schedule.services, now, !schedule.programmes.empty(), published);
}

EditionFaults checkEdition(const std::vector<Service>& services, const std::set<ServiceKey>& now, bool hasEvents,
                           const std::set<ServiceKey>& published)
{
    EditionFaults out;
    if (!hasEvents)
        out.wipes.push_back("the edition has no events: receivers would drop their whole guide");
    std::set<ServiceKey> seen;
    for (const Service& s : services) {
        const ServiceKey key{s.onid, s.tsid, s.sid};
        // A service that has programmes, or one the list names a second time, gives no message;
        // 'seen' keeps a duplicate from being reported twice.
        if (now.count(key) || !seen.insert(key).second)
            continue;
        if (published.count(key))
            out.wipes.push_back(channelText(s) + " has no programmes, and the published edition has: receivers "
                                                 "would drop its guide");
        else
            out.warnings.push_back(channelText(s) + " has no programmes");
    }
    return out;
}

bool publishedEnd(const std::string& folder, const std::string& indexName, int64_t& out)
{
    std::ifstream index(folder + "/" + indexName, std::ios::binary);
    if (!index)
        return false;
    std::stringstream read;
    read << index.rdbuf();
    const std::string text = read.str();
    bool any = false;
    static const char open[] = "<EndTime>";
    // Every <EndTime> in the text is tried; one whose value does not parse as seven fields ending
    // in 'Z' is skipped, and the search resumes one byte past the last match.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        struct tm tm = {};
        char zone = 0;
        if (sscanf(text.c_str() + at + strlen(open), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon,
                   &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
            zone != 'Z')
            continue;
        // sscanf read the calendar year and a month of 1 to 12, while struct tm counts years from
        // 1900 and months from 0; timegm then reads it as UTC.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        const int64_t end = static_cast<int64_t>(timegm(&tm));
        out = any ? std::max(out, end) : end;
        any = true;
    }
    return any;
}

TimeFaults checkEditionTimes(int64_t editionEnd, int64_t now, bool published, int64_t publishedEnd, int64_t interval)
{
    TimeFaults out;
    // Example with now N: an edition ending at N - 7200 is refused as stale; one ending at N -
    // 1800 or N + 3 hours is only warned of; one ending at N + 2 days passes this test.
    if (editionEnd <= now - 3600)
        out.refusals.push_back({"every programme of the edition ended by " + utcText(editionEnd) + ", " +
                                    check::spanText(now - editionEnd) + " ago: receivers' guides would show nothing of it",
                                "--allow-stale"});
    else if (editionEnd < now + check::kDay)
        out.warnings.push_back("the edition's last programme ends at " + utcText(editionEnd) + ", " +
                               check::spanText(editionEnd - now) + (editionEnd < now ? " ago" : " from now") +
                               ": receivers' guides run out then unless a newer edition follows");
    // Example: interval 21600 and published end E; a new end of E - 10800 passes, E - 30000 is
    // refused. A new end later than E never is.
    if (published && publishedEnd - editionEnd > interval)
        out.refusals.push_back({"the edition ends at " + utcText(editionEnd) + ", " +
                                    check::spanText(publishedEnd - editionEnd) +
                                    " before the published one, which ends at " + utcText(publishedEnd) +
                                    ": an older listing would take receivers' guides back",
                                "--allow-older"});
    return out;
}

std::vector<std::string> checkServiceEnds(const std::vector<Service>& services,
                                          const std::map<ServiceKey, int64_t>& ends, int64_t interval)
{
    // A run in between may well bring nothing more of a channel a day short;
    // one short by less than the time between two runs is caught up by the next.
    const int64_t allowance = std::max(check::kDay, interval);
    std::vector<std::string> out;
    if (ends.empty())
        return out;
    // The latest end over all services is the one each service is measured against.
    int64_t last = ends.begin()->second;
    for (const auto& entry : ends)
        last = std::max(last, entry.second);
    for (const auto& [key, end] : ends) {
        if (last - end <= allowance)
            continue;
        // The name comes from the first entry of 'services' with the same ids; a service not
        // listed there is named by its ids alone.
        Service named;
        std::tie(named.onid, named.tsid, named.sid) = key;
        for (const Service& s : services)
            if (s.onid == named.onid && s.tsid == named.tsid && s.sid == named.sid) {
                named.name = s.name;
                break;
            }
        out.push_back(channelText(named) + " runs out at " + utcText(end) + ", " + check::spanText(last - end) +
                      " before the edition's last programme ends (" + utcText(last) +
                      "): receivers' guides show nothing of it from then on");
    }
    return out;
}

}  // namespace feed
