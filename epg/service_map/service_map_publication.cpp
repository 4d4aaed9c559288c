// Publishing a configuration's service maps to the lookups on other threads;
// the scheme is described in the header.
#include "epg/service_map/service_map_publication.h"

#include <stdint.h>

#include "epg/service_map/service_map_index.h"

ServiceMapPublication::ServiceMapPublication() : current_(0), hasMaps_(false)
{
    for (int i = 0; i < kSlots; ++i)
        pthread_mutex_init(&slots_[i].mutex, 0);
}

ServiceMapPublication::~ServiceMapPublication()
{
    // Only the current snapshot is deleted here; earlier ones were returned by exchange or deleted
    // by publish.
    delete current_;
    for (int i = 0; i < kSlots; ++i)
        pthread_mutex_destroy(&slots_[i].mutex);
}

ServiceMapPublication::Reader::Reader(const ServiceMapPublication& publication) : slot_(0), snapshot_(0)
{
    char here;
    // Threads whose stack addresses differ above the low 12 bits tend to start at different slots.
    const unsigned first = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&here) >> 12) % kSlots;
    for (unsigned i = 0; i < kSlots && !slot_; ++i) {
        pthread_mutex_t* candidate = &publication.slots_[(first + i) % kSlots].mutex;
        if (pthread_mutex_trylock(candidate) == 0)
            slot_ = candidate;
    }
    if (!slot_) {
        // More lookups at once than slots: wait for the first one.
        slot_ = &publication.slots_[first].mutex;
        pthread_mutex_lock(slot_);
    }
    // The slot stays locked until the destructor, so a publisher, which must lock every slot,
    // cannot swap or free this snapshot meanwhile.
    snapshot_ = publication.current_;
}

ServiceMapPublication::Reader::~Reader() { pthread_mutex_unlock(slot_); }

const ServiceMapSnapshot* ServiceMapPublication::exchange(const ServiceMapSnapshot* fresh)
{
    // Every publisher locks the slots in the same ascending order, and a reader holds only one, so
    // no cycle of waits can form.
    for (int i = 0; i < kSlots; ++i)
        pthread_mutex_lock(&slots_[i].mutex);
    const ServiceMapSnapshot* old = current_;
    current_ = fresh;
    hasMaps_ = fresh && !fresh->maps().empty();
    for (int i = kSlots; i-- > 0;)
        pthread_mutex_unlock(&slots_[i].mutex);
    return old;
}

// When exchange returns, every slot has been locked and released after the swap, so no reader
// still holds the old snapshot.
void ServiceMapPublication::publish(const ServiceMapSnapshot* fresh) { delete exchange(fresh); }
