// The events of an edition held compactly until they are written: a week of a
// publisher's listing is tens of thousands of programmes, and velmfeed holds
// them all at once (a channel's programmes are resolved together, a service's
// event ids are given together). Each event keeps its times and ids in a small
// record and its texts (already fitted to the event) packed one after the
// other in large blocks; a Programme is unpacked only when its data file is
// built.
#ifndef TOOLS_PUBLISH_EVENT_STORE_H
#define TOOLS_PUBLISH_EVENT_STORE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/publish/edition_guard.h"
#include "tools/publish/feed_builder.h"

namespace feed {

class EventStore {
public:
    // Adds a programme as it stands (texts, ids, times, origin); its index is
    // the number of programmes added before it.
    size_t add(const Programme& p);
    size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    Programme at(size_t i) const;
    int64_t start(size_t i) const { return events_[i].start; }
    int64_t end(size_t i) const { return events_[i].start + events_[i].duration; }
    ServiceKey service(size_t i) const { return services_[events_[i].service]; }

    void setDuration(size_t i, int32_t duration) { events_[i].duration = duration; }
    void setEventId(size_t i, uint16_t id) { events_[i].eventId = id; }
    // Keeps only the events at these indexes, in this order (the texts of the
    // others stay in the blocks, unused).
    void keep(const std::vector<size_t>& indexes);

    // The services that have events.
    std::set<ServiceKey> services() const;
    // Event ids as assignEventIds gives them to the programmes in this order.
    bool assignEventIds(std::string* error);

private:
    struct Event {
        int64_t start = 0;
        int32_t duration = 0;
        uint32_t service = 0;  // in services_
        uint32_t block = 0, offset = 0, size = 0;  // the packed texts
        uint16_t eventId = 0;
        uint8_t table = 0x15, rating = 0;
    };
    std::vector<Event> events_;
    std::vector<ServiceKey> services_;
    std::map<ServiceKey, uint32_t> serviceIndex_;
    std::vector<std::string> blocks_;
};

}  // namespace feed

#endif
