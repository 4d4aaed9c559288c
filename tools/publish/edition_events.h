// The events of an edition on their way into its data files: each is given
// its event id, counted, and held for the file of the time slot its start
// falls in, on disk when there are more than memory is to hold, so that a
// listing of any length is published in the same memory. The data files are
// then read one at a time (or several, by several threads), each service's
// events together.
#ifndef TOOLS_PUBLISH_EDITION_EVENTS_H
#define TOOLS_PUBLISH_EDITION_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/publish/edition_guard.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/record_sorter.h"

namespace feed {

class EditionEvents {
public:
    // Slots of 'span' seconds from 1970 on; what waits for its file goes to
    // temporary files in 'dir' past 'memoryLimit' bytes ('dir' empty: held).
    EditionEvents(int64_t span, const std::string& dir, size_t memoryLimit);

    // The programmes of one service after another (all of a service together),
    // each service's by start. Each takes the event id assignEventIds gives
    // it: its preferred id, else the next free one, programmes of one start
    // taken by duration, title, description, then order. False with the
    // reason for a service of more than 65,535 programmes.
    bool add(Programme p, std::string* error);
    // After the last add.
    bool finish(std::string* error);

    bool empty() const { return count_ == 0; }
    uint64_t size() const { return count_; }
    // The services that have events, each's last end, and the edition's.
    const std::set<ServiceKey>& services() const { return services_; }
    const std::map<ServiceKey, int64_t>& ends() const { return ends_; }
    // The bytes that waited on disk.
    uint64_t spilledBytes() const { return sorter_.spilledBytes(); }
    int64_t lastEnd() const { return lastEnd_; }

    // The data files: one for each slot that has events, in time order.
    size_t files() const { return sorter_.groups(); }
    // Slot n's number (its start over the span).
    int64_t slot(size_t n) const;
    // File n's events, service by service (in the order of their ids), each
    // service's by start. From several threads at once, each for its file.
    using Each = std::function<bool(const Programme&, std::string* error)>;
    bool programmes(size_t n, const Each& each, std::string* error) const;

private:
    bool flushStart(std::string* error);

    const int64_t span_;
    RecordSorter sorter_;
    uint64_t count_ = 0, order_ = 0;
    std::set<ServiceKey> services_;
    std::map<ServiceKey, int64_t> ends_;
    int64_t lastEnd_ = 0;
    // The service being added: its ids taken and its count; the programmes of
    // the start being added, given their ids together.
    bool inService_ = false;
    ServiceKey service_;
    std::vector<bool> taken_;
    size_t inServiceCount_ = 0;
    std::vector<Programme> sameStart_;
};

}  // namespace feed

#endif
