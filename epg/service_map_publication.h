// The service maps as the mapper reads them: an immutable snapshot (the maps in
// file order and their index) that a reload replaces, read without a lock.
#ifndef EPG_SERVICE_MAP_PUBLICATION_H
#define EPG_SERVICE_MAP_PUBLICATION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class ServiceMapSnapshot;

// Why not a std::shared_ptr with the atomic shared_ptr functions: the C++
// runtime implements those with a table of mutexes (a load takes one), and every
// reader would also change the snapshot's reference count. Why not an atomic
// pointer whose old snapshots are kept until the plug-in ends: a receiver that
// stays up for months and is reloaded now and then would grow without bound.
//
// So: one atomic pointer to the current snapshot, and a small table of slots in
// which readers show which snapshot they are reading (hazard pointers). A reader
// loads the pointer, claims a free slot by putting the pointer there
// (compare-and-swap from null), and checks that the pointer is still current;
// if not, it frees the slot and starts again. It frees the slot when done. A
// publisher swaps the pointer, then waits until no slot holds the old snapshot,
// and frees it. A reader that checked the old pointer as current had claimed
// its slot before the swap, so the publisher sees it there; a reader that claims
// after the swap finds the pointer changed and never uses the old one. New
// readers cannot keep the wait going. At most two snapshots exist (the current
// one and one being retired), however many reloads there are.
//
// A thread starts looking for a free slot at one chosen by its stack address, so
// that threads running lookups at the same time mostly use different slots (each
// slot has a cache line to itself). When more lookups run at once than there are
// slots, a reader yields the processor and tries the slots again until one is free.
//
// Only 32-bit atomics are used on the receiver's 32-bit PowerPC (pointers and an
// unsigned count), so the reader's path is lock-free there; 64-bit atomics would
// need a lock-based helper library. The claim, the check and the publisher's
// swap and slot loads are sequentially consistent: a reader's claim must not
// pass its check, nor the swap the publisher's loads.
//
// The reader's cost: one compare-and-swap, two loads and a store, however many
// maps there are. A publisher (a reload on the main thread) may wait for the
// lookups that are running to end; a lookup is short and takes no lock of ours,
// so the wait ends.
class ServiceMapPublication {
    struct Slot {
        std::atomic<const ServiceMapSnapshot*> reading{nullptr};
        char pad[64 - sizeof(std::atomic<const ServiceMapSnapshot*>)];
    };

public:
    ServiceMapPublication() = default;
    ~ServiceMapPublication();  // frees the current snapshot; no reader may be left
    ServiceMapPublication(const ServiceMapPublication&) = delete;
    ServiceMapPublication& operator=(const ServiceMapPublication&) = delete;

    // A read section: the snapshot it shows stays valid until it ends. Keep it
    // short, and do not publish from inside one (the publisher would wait for
    // itself).
    class Reader {
    public:
        explicit Reader(const ServiceMapPublication& publication) : slot_(publication.claim(snapshot_)) {}
        ~Reader()
        {
            if (slot_)
                slot_->reading.store(nullptr, std::memory_order_release);
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // The current snapshot, or null before the first publication.
        const ServiceMapSnapshot* snapshot() const { return snapshot_; }

    private:
        const ServiceMapSnapshot* snapshot_ = nullptr;  // set by claim(), before slot_
        Slot* slot_;
    };

    // Whether the published snapshot holds no map; a lookup that sees none needs
    // no read section. Updated with each publication.
    bool empty() const { return mapCount_.load(std::memory_order_acquire) == 0; }

    // Makes 'fresh' the current snapshot and returns the previous one, which
    // readers may still be using: hand it to retire().
    const ServiceMapSnapshot* exchange(std::unique_ptr<const ServiceMapSnapshot> fresh);
    // Waits until no reader can still see 'old', then frees it.
    void retire(const ServiceMapSnapshot* old);
    // exchange() and retire() in one.
    void publish(std::unique_ptr<const ServiceMapSnapshot> fresh);

private:
    enum { kSlots = 16 };
    static_assert(std::atomic<const ServiceMapSnapshot*>::is_always_lock_free, "the pointers must be lock-free");
    static_assert(std::atomic<unsigned>::is_always_lock_free, "the count must be lock-free");

    // The claimed slot, with the snapshot it protects in 'snapshot'; null (and
    // a null snapshot) when nothing is published.
    Slot* claim(const ServiceMapSnapshot*& snapshot) const
    {
        char here;
        unsigned i = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&here) >> 12) % kSlots;
        for (;;) {
            const ServiceMapSnapshot* current = current_.load(std::memory_order_seq_cst);
            if (!current)
                return nullptr;
            unsigned tries = 0;
            for (; tries < kSlots; ++tries, i = (i + 1) % kSlots) {
                const ServiceMapSnapshot* none = nullptr;
                if (!slots_[i].reading.compare_exchange_strong(none, current, std::memory_order_seq_cst,
                                                               std::memory_order_relaxed))
                    continue;
                if (current_.load(std::memory_order_seq_cst) == current) {
                    snapshot = current;
                    return &slots_[i];
                }
                // Replaced meanwhile: start again with the new one.
                slots_[i].reading.store(nullptr, std::memory_order_release);
                break;
            }
            // Every slot taken: let their readers run before trying again.
            if (tries == kSlots)
                std::this_thread::yield();
        }
    }

    std::atomic<const ServiceMapSnapshot*> current_{nullptr};
    std::atomic<unsigned> mapCount_{0};
    mutable Slot slots_[kSlots];
};

#endif
