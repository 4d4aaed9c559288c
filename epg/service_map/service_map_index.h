// Finding the first service map that applies to a service without walking them
// all.
//
// A map applies when each of its set ids (tsid, onid, sid; -1 is unset) equals
// the service's and, if it names a service, the transponder list's name of the
// service equals its name. Which ids a map sets is one of eight patterns, so the
// maps that pass the id tests are those found under the service's own ids in the
// table of each pattern the maps use: at most eight probes. Under one pattern
// and one set of ids, only two maps can be the first match: the first one
// without a name, and the first one with the service's name. The first match
// overall is the lowest file position among those. The service's name costs a
// call into the host, so it is looked up once, and only when a named map could
// still come before the best map found without it.
#ifndef EPG_SERVICE_MAP_INDEX_H
#define EPG_SERVICE_MAP_INDEX_H

#include <stdint.h>

#include <list>
#include <vector>

#include "epg/service_map/service_map.h"

class ServiceMapIndex {
public:
    // An index of no maps.
    ServiceMapIndex();
    // Indexes 'maps'; positions are indexes into it. The index keeps no reference
    // to the vector.
    explicit ServiceMapIndex(const std::vector<ServiceMap>& maps);

    // The position of the first map in file order that applies to 'ref', or -1.
    int find(const eServiceReferenceDVB& ref) const;

private:
    enum { kTsid = 1, kOnid = 2, kSid = 4, kPatterns = 8 };
    struct Key {
        uint32_t pattern;
        int32_t tsid, onid, sid;  // 0 where the pattern leaves the id unset
        bool operator==(const Key& o) const
        {
            return pattern == o.pattern && tsid == o.tsid && onid == o.onid && sid == o.sid;
        }
    };
    struct Named {
        Named(const eString& n, int p) : name(n), position(p) {}
        eString name;
        int position;  // of the first map under its bucket with this name
    };
    // The maps under one pattern and one set of ids.
    struct Bucket {
        Key key;
        int firstUnnamed;  // position of the first without a name, or kNone
        int firstNamed;    // position of the first with a name, or kNone
        uint32_t namedBegin, namedEnd;  // its names in 'named_', sorted
    };
    enum { kNone = 0x7fffffff };

    // The build's list of maps by key, and the orders the index is built and
    // searched in (service_map_index.cpp).
    struct Entry;
    struct EntryOrder;
    struct NamedOrder;
    struct SameName;
    struct NameBelow;

    static Key keyOf(unsigned pattern, int tsid, int onid, int sid);
    static uint32_t hashOf(const Key& key);
    const Bucket* bucket(const Key& key, uint32_t hash) const;
    int namedPosition(const Bucket& bucket, const eString& name) const;

    // The patterns in use, most specific first.
    unsigned patterns_[kPatterns];
    unsigned patternCount_;
    std::vector<Bucket> buckets_;
    std::vector<Named> named_;
    // Open addressing, linear probing: bucket number + 1, 0 for a free slot.
    std::vector<uint32_t> slots_;
    uint32_t slotMask_;
};

// One configuration's maps, as the mapper reads them: immutable once built.
class ServiceMapSnapshot {
public:
    explicit ServiceMapSnapshot(const std::list<ServiceMap>& maps);

    // The first map in file order that applies to 'ref', or null.
    const ServiceMap* find(const eServiceReferenceDVB& ref) const
    {
        int position = index_.find(ref);
        return position < 0 ? 0 : &maps_[position];
    }
    const std::vector<ServiceMap>& maps() const { return maps_; }

private:
    std::vector<ServiceMap> maps_;
    ServiceMapIndex index_;
};

#endif
