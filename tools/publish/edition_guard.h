// Editions that would wipe receivers' guides: a receiver drops what its last
// index listed once a new index leaves it out, so an edition without events, or
// one that has nothing more of a channel the published edition had programmes
// of, empties guides. velmfeed refuses such an edition unless told otherwise.
#ifndef TOOLS_PUBLISH_EDITION_GUARD_H
#define TOOLS_PUBLISH_EDITION_GUARD_H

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

}  // namespace feed

#endif
