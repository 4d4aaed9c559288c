// The service maps as the mapper reads them: an immutable snapshot (the maps in
// file order and their index) that a reload replaces.
#ifndef EPG_SERVICE_MAP_PUBLICATION_H
#define EPG_SERVICE_MAP_PUBLICATION_H

#include <pthread.h>

#include "epg/shared/atomic_flag.h"

class ServiceMapSnapshot;

// Lookups run on the host's threads, many at once, while a reload on the main
// thread may replace the snapshot. The scheme uses nothing but the C library's
// mutexes, as every receiver's thread library has them (LinuxThreads included):
//
// A small table of slots, each a mutex on a cache line of its own. A reader
// locks one slot and, holding it, reads the pointer to the current snapshot;
// it unlocks the slot when done with the snapshot. A publisher locks every
// slot, in order, swaps the pointer, and unlocks them: a reader that read the
// old pointer held its slot, and the publisher got that slot only after the
// reader had let it go; a reader that locks a slot after the swap reads the new
// pointer. So the old snapshot is free to delete as soon as the swap is done,
// and at most two snapshots exist, however many reloads there are.
//
// A thread starts at a slot chosen by its stack address and takes the first
// that is free (a try-lock each), so that lookups running at the same time
// mostly use different slots and different cache lines; when every slot is
// taken, it waits for its first one. A lookup is short and takes no other lock
// of ours, so a publisher's wait for the slots ends.
//
// The reader's cost: one uncontended lock and unlock, however many maps there are.
class ServiceMapPublication {
public:
    ServiceMapPublication();
    ~ServiceMapPublication();  // frees the current snapshot; no reader may be left

    // A read section: the snapshot it shows stays valid until it ends. Keep it
    // short, and do not publish from inside one (the publisher would wait for
    // itself), nor open a second one on the same thread.
    class Reader {
    public:
        explicit Reader(const ServiceMapPublication& publication);
        ~Reader();
        // The current snapshot, or null before the first publication.
        const ServiceMapSnapshot* snapshot() const { return snapshot_; }

    private:
        pthread_mutex_t* slot_;
        const ServiceMapSnapshot* snapshot_;

        Reader(const Reader&);
        Reader& operator=(const Reader&);
    };

    // Whether the published snapshot holds no map; a lookup that sees none needs
    // no read section. Updated with each publication.
    bool empty() const { return !hasMaps_; }

    // Makes 'fresh' (owned from now on; null publishes none) the current
    // snapshot and returns the previous one, which no reader can see any more:
    // the caller deletes it, outside any lock of its own if it likes.
    const ServiceMapSnapshot* exchange(const ServiceMapSnapshot* fresh);
    // exchange(), and the previous snapshot deleted.
    void publish(const ServiceMapSnapshot* fresh);

private:
    enum { kSlots = 16, kCacheLine = 64 };
    struct Slot {
        pthread_mutex_t mutex;
        char pad[sizeof(pthread_mutex_t) < kCacheLine ? kCacheLine - sizeof(pthread_mutex_t) : 1];
    };

    // Guarded by every slot: written with all of them held, read with one.
    const ServiceMapSnapshot* current_;
    AtomicFlag hasMaps_;
    mutable Slot slots_[kSlots];

    ServiceMapPublication(const ServiceMapPublication&);
    ServiceMapPublication& operator=(const ServiceMapPublication&);
};

#endif
