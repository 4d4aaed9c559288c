// The host's EPG cache: guide events per service, a message pump through which
// other threads ask it to act, and a signal that it emits after an update.
#ifndef HOST_EPGCACHE_H
#define HOST_EPGCACHE_H

#include <stdint.h>

#include <map>
#include <utility>

#include "host/eit.h"
#include "host/eservice.h"
#include "host/sigc.h"

struct uniqueEPGKey {
    uniqueEPGKey() : sid(-1), onid(-1), tsid(-1) {}
    uniqueEPGKey(int s, int o, int t) : sid(s), onid(o), tsid(t) {}
    explicit uniqueEPGKey(const eServiceReferenceDVB& ref)
        : sid(ref.getServiceID()), onid(ref.getOriginalNetworkID()), tsid(ref.getTransportStreamID())
    {
    }
    bool operator<(const uniqueEPGKey& o) const
    {
        if (sid != o.sid)
            return sid < o.sid;
        if (onid != o.onid)
            return onid < o.onid;
        return tsid < o.tsid;
    }
    bool operator==(const uniqueEPGKey& o) const { return sid == o.sid && onid == o.onid && tsid == o.tsid; }
    int sid;
    int onid;
    int tsid;
};

// One stored event: its bytes as broadcast (event loop entry, descriptors included).
class eventData {
public:
    eventData(const uint8_t* data, int length, int origin);
    ~eventData();

    const uint8_t* get() const { return data_; }
    int getSize() const { return size_; }
    // Original network id in the low 16 bits, transport stream id in the high 16 bits.
    int getOrigin() const { return origin_; }
    int getEventID() const;
    time_t getStartTime() const;
    int getDuration() const;

private:
    eventData(const eventData&);
    eventData& operator=(const eventData&);

    uint8_t* data_;
    int size_;
    int origin_;
};

typedef std::map<unsigned short, eventData*> eventMap;  // event id to event
typedef std::map<long, eventData*> timeMap;             // start time to event
typedef std::map<uniqueEPGKey, std::pair<long, int> > updatedMap;

// Fixed-size messages handed to a thread that works them off in order.
class eMessagePump {
public:
    eMessagePump();
    ~eMessagePump();
    // Queues a copy of 'length' bytes; 0 on success.
    int send(const void* data, int length);

private:
    eMessagePump(const eMessagePump&);
    eMessagePump& operator=(const eMessagePump&);

    friend class eEPGCache;
    struct Queue;
    Queue* queue_;
};

class eEPGCache : public SigC::Object {
public:
    // The 20-byte message of the pump: type, service key, one word of data.
    struct Message {
        int32_t type;
        int32_t sid;
        int32_t onid;
        int32_t tsid;
        int32_t data;
    };
    enum {
        flush = 0,          // drop all events
        startLoad = 3,      // a data file is about to be named
        load = 11,          // read "/extras/epgfile" in "/extras/epgcachepath"
        finishLoad = 4      // the exchange has ended
    };

    static eEPGCache* getInstance();

    eMessagePump messages;
    // Emitted, on the cache's thread, when its data has changed.
    SigC::Signal0<void> EPGUpdated;

    // Lookups; each consults the external-EPG plug-ins. The caller deletes the
    // returned event; the maps stay owned by the cache.
    EITEvent* lookupEvent(const eServiceReferenceDVB& service, long time, bool plain = false);
    EITEvent* lookupEvent(const eServiceReferenceDVB& service, int eventId, bool plain = false);
    timeMap* getTimeMap(const eServiceReferenceDVB& service);
    eventMap* getEventMap(const eServiceReferenceDVB& service);
    // When each service's events were last changed, and how many it has.
    updatedMap* getUpdatedMap();

    eEPGCache();
    virtual ~eEPGCache();

private:
    friend class eEPGCacheAccess;
    struct Store;
    Store* store_;
};

// The pump's message is five 32-bit words (the array's size is negative otherwise).
typedef char eEPGCacheMessageIs20Bytes[sizeof(eEPGCache::Message) == 20 ? 1 : -1];

#endif
