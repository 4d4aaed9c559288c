// The receiver's own access to its EPG cache: what loading data files, the
// guide display and tests need beyond the host interface.
#ifndef EMU_EPG_CACHE_ACCESS_H
#define EMU_EPG_CACHE_ACCESS_H

#include <string>
#include <vector>

#include "host/epgcache.h"

class eEPGCacheAccess {
public:
    // Stores one event (the bytes of its event loop entry: 12 header bytes and its
    // descriptors) for the service, replacing an event with the same id. False,
    // with the reason, when the bytes are not a complete event.
    static bool addEvent(eEPGCache& cache, const uniqueEPGKey& service, const std::string& entry, int origin,
                         std::string* error);
    static void clear(eEPGCache& cache);
    static std::vector<uniqueEPGKey> services(eEPGCache& cache);
    static size_t eventCount(eEPGCache& cache);
    // The host's event object for stored bytes, built as the host builds every
    // event: the event-decoration plug-ins see it first. Null for bad bytes.
    static EITEvent* buildEvent(const eventData& data);
    // Whether the cache emits its update signal after a load (on by default);
    // off, it behaves as a cache that never confirms.
    static void setSignalsUpdates(eEPGCache& cache, bool on);
};

#endif
