// The index of the service maps and the snapshot that carries it; how a lookup
// uses the index is described in the header.
#include "epg/service_map/service_map_index.h"

#include <algorithm>

#include "host/edvb.h"

namespace {

unsigned patternOf(const ServiceMap& map)
{
    return (map.tsid != -1 ? 1u : 0u) | (map.onid != -1 ? 2u : 0u) | (map.sid != -1 ? 4u : 0u);
}

// How many bits a pattern sets: the more, the fewer maps a probe finds.
unsigned idsSet(unsigned pattern) { return (pattern & 1) + ((pattern >> 1) & 1) + ((pattern >> 2) & 1); }

}  // namespace

inline ServiceMapIndex::Key ServiceMapIndex::keyOf(unsigned pattern, int tsid, int onid, int sid)
{
    Key key;
    key.pattern = pattern;
    key.tsid = (pattern & kTsid) ? tsid : 0;
    key.onid = (pattern & kOnid) ? onid : 0;
    key.sid = (pattern & kSid) ? sid : 0;
    return key;
}

// 32-bit arithmetic only: the receiver's processor is 32-bit. Each id is
// multiplied by its own odd constant (the products of one lookup are shared by
// all patterns), the pattern's ids are combined, and the high half is folded
// into the low bits that pick the slot.
namespace {
const uint32_t kTsidFactor = 0x9E3779B1u, kOnidFactor = 0x85EBCA77u, kSidFactor = 0xC2B2AE3Du,
               kPatternFactor = 0x27D4EB2Fu;

struct Products {
    uint32_t tsid, onid, sid;
};

inline Products productsOf(int tsid, int onid, int sid)
{
    Products p;
    p.tsid = static_cast<uint32_t>(tsid) * kTsidFactor;
    p.onid = static_cast<uint32_t>(onid) * kOnidFactor;
    p.sid = static_cast<uint32_t>(sid) * kSidFactor;
    return p;
}

inline uint32_t hashOfProducts(unsigned pattern, const Products& p)
{
    uint32_t h = pattern * kPatternFactor;
    if (pattern & 1)
        h ^= p.tsid;
    if (pattern & 2)
        h += p.onid;
    if (pattern & 4)
        h ^= p.sid;
    return h ^ (h >> 16);
}
}  // namespace

uint32_t ServiceMapIndex::hashOf(const Key& key)
{
    return hashOfProducts(key.pattern, productsOf(key.tsid, key.onid, key.sid));
}

// A map under its bucket's key.
struct ServiceMapIndex::Entry {
    Entry(const Key& k, int p) : key(k), position(p) {}
    Key key;
    int position;
};

// Key order and, within a key, file order. Positions are unique, so this order
// is total: no stable sort needed.
struct ServiceMapIndex::EntryOrder {
    bool operator()(const Entry& a, const Entry& b) const
    {
        if (a.key.pattern != b.key.pattern)
            return a.key.pattern < b.key.pattern;
        if (a.key.tsid != b.key.tsid)
            return a.key.tsid < b.key.tsid;
        if (a.key.onid != b.key.onid)
            return a.key.onid < b.key.onid;
        if (a.key.sid != b.key.sid)
            return a.key.sid < b.key.sid;
        return a.position < b.position;
    }
};

// By name, and by position within a name.
struct ServiceMapIndex::NamedOrder {
    bool operator()(const Named& x, const Named& y) const
    {
        int c = x.name.compare(y.name);
        return c != 0 ? c < 0 : x.position < y.position;
    }
};

struct ServiceMapIndex::SameName {
    bool operator()(const Named& x, const Named& y) const { return x.name == y.name; }
};

// Whether a name sorts before the one looked up.
struct ServiceMapIndex::NameBelow {
    bool operator()(const Named& x, const eString& n) const { return x.name.compare(n) < 0; }
};

ServiceMapIndex::ServiceMapIndex() : patternCount_(0), slotMask_(0)
{
    std::fill(patterns_, patterns_ + kPatterns, 0u);
}

ServiceMapIndex::ServiceMapIndex(const std::vector<ServiceMap>& maps) : patternCount_(0), slotMask_(0)
{
    std::fill(patterns_, patterns_ + kPatterns, 0u);

    // Every map under its bucket's key, in key order and, within a key, in file order.
    std::vector<Entry> entries;
    entries.reserve(maps.size());
    bool used[kPatterns] = {};
    for (size_t i = 0; i < maps.size(); ++i) {
        const ServiceMap& m = maps[i];
        const unsigned pattern = patternOf(m);
        used[pattern] = true;
        entries.push_back(Entry(keyOf(pattern, m.tsid, m.onid, m.sid), static_cast<int>(i)));
    }
    std::sort(entries.begin(), entries.end(), EntryOrder());

    for (size_t first = 0; first < entries.size();) {
        size_t end = first;
        while (end < entries.size() && entries[end].key == entries[first].key)
            ++end;
        Bucket b;
        b.key = entries[first].key;
        b.firstUnnamed = kNone;
        b.firstNamed = kNone;
        b.namedBegin = static_cast<uint32_t>(named_.size());
        for (size_t i = first; i < end; ++i) {
            const int position = entries[i].position;
            const ServiceMap& m = maps[position];
            if (m.name.empty()) {
                b.firstUnnamed = std::min(b.firstUnnamed, position);
            } else {
                b.firstNamed = std::min(b.firstNamed, position);
                named_.push_back(Named(m.name, position));
            }
        }
        // Sorted by name, and by position within a name; then the first of each name.
        const std::vector<Named>::iterator begin = named_.begin() + b.namedBegin;
        std::sort(begin, named_.end(), NamedOrder());
        named_.erase(std::unique(begin, named_.end(), SameName()), named_.end());
        b.namedEnd = static_cast<uint32_t>(named_.size());
        buckets_.push_back(b);
        first = end;
    }

    for (unsigned set = 4; set-- > 0;)
        for (unsigned p = 0; p < kPatterns; ++p)
            if (used[p] && idsSet(p) == set)
                patterns_[patternCount_++] = p;

    if (buckets_.empty())
        return;
    // At most half full.
    uint32_t size = 8;
    while (size < 2 * buckets_.size())
        size *= 2;
    slots_.assign(size, 0);
    slotMask_ = size - 1;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        uint32_t slot = hashOf(buckets_[i].key) & slotMask_;
        while (slots_[slot])
            slot = (slot + 1) & slotMask_;
        slots_[slot] = static_cast<uint32_t>(i + 1);
    }
}

inline const ServiceMapIndex::Bucket* ServiceMapIndex::bucket(const Key& key, uint32_t hash) const
{
    for (uint32_t slot = hash & slotMask_;; slot = (slot + 1) & slotMask_) {
        const uint32_t number = slots_[slot];
        if (!number)
            return 0;
        const Bucket& b = buckets_[number - 1];
        if (b.key == key)
            return &b;
    }
}

int ServiceMapIndex::namedPosition(const Bucket& bucket, const eString& name) const
{
    const std::vector<Named>::const_iterator begin = named_.begin() + bucket.namedBegin,
                                             end = named_.begin() + bucket.namedEnd;
    const std::vector<Named>::const_iterator it = std::lower_bound(begin, end, name, NameBelow());
    return it != end && it->name == name ? it->position : static_cast<int>(kNone);
}

int ServiceMapIndex::find(const eServiceReferenceDVB& ref) const
{
    const int tsid = ref.getTransportStreamID(), onid = ref.getOriginalNetworkID(), sid = ref.getServiceID();
    int best = kNone;
    const Bucket* withNames[kPatterns];
    unsigned namedCount = 0;
    const Products products = productsOf(tsid, onid, sid);
    for (unsigned i = 0; i < patternCount_; ++i) {
        const unsigned pattern = patterns_[i];
        const Bucket* b = bucket(keyOf(pattern, tsid, onid, sid), hashOfProducts(pattern, products));
        if (!b)
            continue;
        best = std::min(best, b->firstUnnamed);
        if (b->firstNamed != kNone)
            withNames[namedCount++] = b;
    }
    bool nameNeeded = false;
    for (unsigned i = 0; i < namedCount; ++i)
        nameNeeded = nameNeeded || withNames[i]->firstNamed < best;
    if (nameNeeded) {
        // The same lookup as ServiceMap::match makes, once for all named maps.
        eDVB* dvb = eDVB::instance;
        eTransponderList* list = dvb ? dvb->getTransponders() : 0;
        const eService* service = list ? list->searchService(ref) : 0;
        if (service)
            for (unsigned i = 0; i < namedCount; ++i)
                if (withNames[i]->firstNamed < best)
                    best = std::min(best, namedPosition(*withNames[i], service->service_name));
    }
    return best == kNone ? -1 : best;
}

ServiceMapSnapshot::ServiceMapSnapshot(const std::list<ServiceMap>& maps)
    : maps_(maps.begin(), maps.end()), index_(maps_)
{
}
