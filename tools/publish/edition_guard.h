// Editions that would wipe receivers' guides: a receiver drops what its last
// index listed once a new index leaves it out, so an edition without events, or
// one that has nothing more of a channel the published edition had programmes
// of, empties guides. velmfeed refuses such an edition unless told otherwise.
#ifndef TOOLS_PUBLISH_EDITION_GUARD_H
#define TOOLS_PUBLISH_EDITION_GUARD_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/listing/schedule_file.h"

namespace feed {

using ServiceKey = std::tuple<int, int, int>;  // original network, transport stream, service

// The services with events in the edition published in 'folder': the data files
// its index ('indexName', listing by URL when urlPrefix is set) lists there,
// unpacked and read section by section. Empty when there is no index; files
// that cannot be read are left out.
std::set<ServiceKey> publishedServices(const std::string& folder, const std::string& indexName,
                                       const std::string& urlPrefix);

struct EditionFaults {
    // What wipes guides: an edition without events, a mapped channel whose
    // programmes all went.
    std::vector<std::string> wipes;
    // Mapped channels without programmes (those of 'wipes' not repeated).
    std::vector<std::string> warnings;
};

// Holds the new schedule (its services are the mapped channels) to the
// services of the published edition.
EditionFaults checkEdition(const Schedule& schedule, const std::set<ServiceKey>& published);
// The same for an edition given as its services, those with events and whether
// it has any.
EditionFaults checkEdition(const std::vector<Service>& services, const std::set<ServiceKey>& withEvents,
                           bool hasEvents, const std::set<ServiceKey>& published);

// Editions that would take receivers' guides back in time: a listing whose
// programmes have all ended leaves guides empty, and an older listing
// published after a newer one (two runs crossing, a grabber that failed and
// kept its old file) takes away days receivers had.

// The latest EndTime the index 'indexName' in 'folder' gives its files;
// false when there is no such index or it gives none.
bool publishedEnd(const std::string& folder, const std::string& indexName, int64_t& out);

struct TimeFault {
    std::string text;
    std::string option;  // the option that publishes such an edition anyway
};

struct TimeFaults {
    std::vector<TimeFault> refusals;
    std::vector<std::string> warnings;
};

// An edition whose last programme ends at 'editionEnd', published at 'now':
// refused when every programme ended more than an hour ago (--allow-stale), or
// when it ends earlier than the published edition ('published' when there is
// one, ending at 'publishedEnd') by more than 'interval' seconds, the time
// between two runs (--allow-older); a warning when receivers' guides run out
// within a day.
TimeFaults checkEditionTimes(int64_t editionEnd, int64_t now, bool published, int64_t publishedEnd, int64_t interval);

// Channels whose programmes run out well before the edition's: receivers'
// guides show nothing of them while the others' still run. 'ends' gives the
// end of each service's last programme; one warning for each service that
// ends before the latest of them by more than a day, or by more than
// 'interval' seconds (the time between two runs) when that is longer, naming
// it (as 'services' names it) and saying when it runs out. In order of ids.
std::vector<std::string> checkServiceEnds(const std::vector<Service>& services,
                                          const std::map<ServiceKey, int64_t>& ends, int64_t interval);

}  // namespace feed

#endif
