/*
 * Derives each programme's event id from its service and start minute, then settles clashes within
 * a service by handing out the next free id in a fixed order.
 */
#include "tools/publish/event_ids.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "tools/listing/channel_map.h"

namespace feed {

uint16_t preferredEventId(int sid, int64_t start)
{
    // Floor division: a start before 1970 still counts whole minutes downwards.
    const int64_t minutes = start >= 0 ? start / 60 : (start - 59) / 60;
    // Example: sid 5, start 600 (minute 10): (10 + 5) % 65535 = 15, so the id asked for is 16. The
    // result always lies in 1 to 65535.
    int64_t n = (minutes + (sid & 0xFFFF)) % 65535;
    if (n < 0)
        n += 65535;
    return static_cast<uint16_t>(n + 1);
}

bool assignEventIds(std::vector<Programme>& programmes, std::string* error)
{
    std::map<std::tuple<int, int, int>, std::vector<size_t>> byService;
    for (size_t i = 0; i < programmes.size(); ++i) {
        const Programme& p = programmes[i];
        byService[{p.onid, p.tsid, p.sid}].push_back(i);
    }
    for (auto& [service, indexes] : byService) {
        // More programmes than this could not all get distinct ids from 1 to 65535.
        if (indexes.size() > 65535) {
            if (error)
                *error = "service " + serviceIds(std::get<0>(service), std::get<1>(service), std::get<2>(service)) +
                         " has more than 65535 programmes";
            return false;
        }
        // By start, then by everything that tells two programmes apart, so that
        // the list's order plays no part.
        std::sort(indexes.begin(), indexes.end(), [&](size_t a, size_t b) {
            const Programme& x = programmes[a];
            const Programme& y = programmes[b];
            return std::tie(x.start, x.duration, x.title, x.description, a) <
                   std::tie(y.start, y.duration, y.title, y.description, b);
        });
        // Indexed by id; slot 0 is never used. The search for a free id wraps from 65535 to 1 and
        // always ends, because the count was checked above.
        std::vector<bool> taken(65536, false);
        for (size_t i : indexes) {
            Programme& p = programmes[i];
            uint16_t id = preferredEventId(p.sid, p.start);
            while (taken[id])
                id = id == 65535 ? 1 : static_cast<uint16_t>(id + 1);
            taken[id] = true;
            p.eventId = id;
        }
    }
    return true;
}

}  // namespace feed
