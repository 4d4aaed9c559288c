// Publishing a configuration's service maps to the lookups on other threads;
// the scheme is described in the header.
#include "epg/service_map_publication.h"

#include <chrono>
#include <thread>

#include "epg/service_map_index.h"

ServiceMapPublication::~ServiceMapPublication() { delete current_.load(); }

const ServiceMapSnapshot* ServiceMapPublication::exchange(std::unique_ptr<const ServiceMapSnapshot> fresh)
{
    const unsigned count = fresh ? static_cast<unsigned>(fresh->maps().size()) : 0;
    const ServiceMapSnapshot* old = current_.exchange(fresh.release(), std::memory_order_seq_cst);
    // After the pointer: a lookup that sees maps counted finds their snapshot.
    mapCount_.store(count, std::memory_order_release);
    return old;
}

void ServiceMapPublication::retire(const ServiceMapSnapshot* old)
{
    if (!old)
        return;
    // Lookups are short; this waits for the ones that still read 'old'. New ones
    // cannot take it up any more. A reader that keeps it longer has lost the
    // processor in its lookup: then this sleeps rather than compete with it.
    for (const Slot& slot : slots_)
        for (unsigned round = 0; slot.reading.load(std::memory_order_seq_cst) == old; ++round) {
            if (round < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    delete old;
}

void ServiceMapPublication::publish(std::unique_ptr<const ServiceMapSnapshot> fresh)
{
    retire(exchange(std::move(fresh)));
}
