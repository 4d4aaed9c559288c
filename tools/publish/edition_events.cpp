/*
 * Collects an edition's events service by service, gives each its event id, and passes them to a
 * sorter keyed by time slot, service, start and adding order, to be read back one slot group at a
 * time. add() holds the programmes of one start until a later start or another service arrives;
 * flushStart() then numbers and stores them, and finish() must run before slot() or programmes().
 */
#include "tools/publish/edition_events.h"

#include <algorithm>
#include <tuple>

#include "tools/listing/channel_map.h"
#include "tools/publish/event_ids.h"
#include "tools/publish/programme_record.h"

namespace feed {
namespace {

// Key: slot, service (original network, transport stream, service), start,
// order of adding.
constexpr size_t keySize = 8 + 3 * 2 + 8 + 8;
constexpr size_t slotSize = 8;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Floor division, so negative starts fall in the slot below: with span 3600, start -1 gives (-1 -
// 3600 + 1) / 3600 = -1, and start 3599 gives 0.
int64_t slotOf(int64_t start, int64_t span) { return start >= 0 ? start / span : (start - span + 1) / span; }

}  // namespace

// A span of zero or below becomes 1, so slotOf never divides by zero.
EditionEvents::EditionEvents(int64_t span, const std::string& dir, size_t memoryLimit)
    : span_(span > 0 ? span : 1), sorter_(keySize, slotSize, dir, memoryLimit)
{
}

bool EditionEvents::flushStart(std::string* error)
{
    // By duration, title, description, then order: as assignEventIds takes them.
    std::stable_sort(sameStart_.begin(), sameStart_.end(), [](const Programme& a, const Programme& b) {
        return std::tie(a.duration, a.title, a.description) < std::tie(b.duration, b.title, b.description);
    });
    std::string key, packed;
    for (Programme& p : sameStart_) {
        uint16_t id = preferredEventId(p.sid, p.start);
        // Probes upward past ids the service already has, wrapping from 65535 to 1 so 0 is never
        // given; the 65535-programme limit in add() leaves a free id for every probe.
        while (taken_[id])
            id = id == 65535 ? 1 : static_cast<uint16_t>(id + 1);
        taken_[id] = true;
        p.eventId = id;
        key.clear();
        putSignedKey(key, slotOf(p.start, span_));
        putKey(key, static_cast<uint16_t>(p.onid), 2);
        putKey(key, static_cast<uint16_t>(p.tsid), 2);
        putKey(key, static_cast<uint16_t>(p.sid), 2);
        putSignedKey(key, p.start);
        // order_ counts across all services, so every key differs and otherwise equal keys keep
        // adding order.
        putKey(key, order_++, 8);
        packed.clear();
        packProgramme(p, packed);
        if (!sorter_.add(key, packed, error))
            return false;
    }
    sameStart_.clear();
    return true;
}

bool EditionEvents::add(Programme p, std::string* error)
{
    const ServiceKey service{p.onid, p.tsid, p.sid};
    if (!inService_ || service != service_) {
        // The pending start group belongs to the previous service and is numbered with its taken
        // ids, so it must be flushed before taken_ is reset.
        if (!flushStart(error))
            return false;
        if (services_.count(service))
            return fail(error, programmeName(p) + ": the programmes of a service come apart");
        inService_ = true;
        service_ = service;
        taken_.assign(65536, false);
        taken_[0] = true;  // never an id
        inServiceCount_ = 0;
        services_.insert(service);
    } else if (!sameStart_.empty() && p.start != sameStart_.back().start) {
        if (p.start < sameStart_.back().start)
            return fail(error, programmeName(p) + ": the programmes of a service come out of time order");
        if (!flushStart(error))
            return false;
    }
    if (++inServiceCount_ > 65535)
        return fail(error, "service " + serviceIds(p.onid, p.tsid, p.sid) + " has more than 65535 programmes");
    const int64_t end = p.start + p.duration;
    int64_t& serviceEnd = ends_.insert({service, end}).first->second;
    serviceEnd = std::max(serviceEnd, end);
    lastEnd_ = count_ ? std::max(lastEnd_, end) : end;
    ++count_;
    sameStart_.push_back(std::move(p));
    return true;
}

bool EditionEvents::finish(std::string* error) { return flushStart(error) && sorter_.finish(error); }

int64_t EditionEvents::slot(size_t n) const { return signedKeyNumber(sorter_.groupKey(n).data()); }

bool EditionEvents::programmes(size_t n, const Each& each, std::string* error) const
{
    Programme p;
    return sorter_.read(
        n,
        [&](const char*, const char* payload, size_t size, std::string* why) {
            const char* at = payload;
            // A payload must unpack to exactly one programme; leftover bytes count as damage too.
            // 'p' is reused for each programme of the group.
            if (!unpackProgramme(at, payload + size, p) || at != payload + size)
                return fail(why, "a programme waiting for its data file is damaged");
            return each(p, why);
        },
        error);
}

}  // namespace feed
