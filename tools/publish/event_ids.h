// Event ids that stay the same from one edition of a feed to the next, so that a
// receiver's recordings and reminders keep pointing at the same programme.
#ifndef TOOLS_PUBLISH_EVENT_IDS_H
#define TOOLS_PUBLISH_EVENT_IDS_H

#include <string>
#include <vector>

#include "tools/publish/feed_builder.h"

namespace feed {

// The id a programme of service 'sid' starting at 'start' asks for: 1 plus its
// start in whole minutes since 1970, plus the service id, modulo 65535 (never 0).
// Within a week (10,080 minutes) no two starts of a service in different minutes
// ask for the same id.
uint16_t preferredEventId(int sid, int64_t start);

// Gives every programme its id, service by service. Each takes its preferred id;
// when an earlier programme of the service (by start, then by order in the list)
// holds it already (two starts in one minute, or starts 45 days apart), it takes
// the next free one. The same programmes give the same ids whatever their order
// in the list. False, with the reason, when a service has more than 65,535.
bool assignEventIds(std::vector<Programme>& programmes, std::string* error);

}  // namespace feed

#endif
