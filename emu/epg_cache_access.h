// The receiver's own access to its EPG cache: what loading data files, the
// guide display and tests need beyond the host interface.
//
// The cache is as strict as a receiver's may be:
// - A load (message type 11) is taken only when its start message (type 3) came
//   before it; otherwise it is refused with a log line: nothing is read and no
//   update is signalled. A type 4 that ends no load is logged.
// - A lookup names a service by every field of its reference: the reference's
//   type (a DVB service), data word 0 (the DVB service type), words 1 to 3 (the
//   service, transport stream and original network ids) and words 5 to 7, which
//   are 0 for a service (other values name a sub-service, which has no events
//   here). Word 4, the DVB namespace, does not take part. Every service is a
//   digital television service (type 1) unless setServiceType says otherwise.
// - The lookups' flag ("plain"): false gives the event whole, descriptors
//   included, as the event-decoration plug-ins left it; true gives its header
//   only (id, start, duration, running status, free-CA mode), with no
//   descriptors and not seen by the decoration plug-ins: what a time bar needs.
#ifndef EMU_EPG_CACHE_ACCESS_H
#define EMU_EPG_CACHE_ACCESS_H

#include <string>
#include <vector>

#include "host/epgcache.h"

class eEPGCacheAccess {
public:
    // The DVB service type of services nobody declared otherwise.
    static constexpr int kDefaultServiceType = 1;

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
    // The DVB service type (data word 0 of its references) of a service.
    static void setServiceType(eEPGCache& cache, const uniqueEPGKey& service, int type);
    // Whether the cache emits its update signal after a load (on by default);
    // off, it behaves as a cache that never confirms.
    static void setSignalsUpdates(eEPGCache& cache, bool on);
    // How long a load takes before its update signal, in the receiver's seconds
    // (0 by default): a slow cache. The cache's thread works off nothing else
    // meanwhile; a stopping cache ends the wait.
    static void setUpdateDelay(eEPGCache& cache, double seconds);

    // What reached the cache, in order, one line each: every message put into its
    // pump, as its type with the values "/extras/epgcachepath" and
    // "/extras/epgfile" had when it was sent ("3 /tmp epg.dat"; "-" for a key
    // that is not set; "refused N bytes" for a message of the wrong size), and
    // "update" just before each emission of its update signal.
    static std::vector<std::string> exchange(eEPGCache& cache);
    static void clearExchange(eEPGCache& cache);
};

#endif
