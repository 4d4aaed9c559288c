// The plug-in manager. What a plug-in offers is asked once, when it registers:
// its name, its capability bits and the sub-object of each bit.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "emu/plugin_walk.h"
#include "host/estring.h"

namespace {

// One registered plug-in, as asked at registration; alive and callers are guarded by the
// registry's mutex.
struct Entry {
    eVelmPluginInterface* plugin;
    std::string name;
    int caps;
    // One slot per capability bit, indexed by the bit's position; null where the plug-in did not
    // offer that bit.
    void* interfaces[32];
    bool alive = true;
    // Threads now inside a visit of this plug-in; a thread appears once for each visit it is in.
    std::vector<std::thread::id> callers;
};

}  // namespace

struct eVelmPluginManager::Registry {
    std::mutex mutex;
    // Notified each time a walk leaves a plug-in, so that unregisterPlugin can check its callers
    // again.
    std::condition_variable idle;
    std::vector<std::shared_ptr<Entry>> entries;
};

eVelmPluginManager* eVelmPluginManager::getInstance()
{
    // Plug-in libraries register from their static initialisers, before the
    // receiver's own start-up, and unregister from their exit handlers.
    static eVelmPluginManager* manager = new eVelmPluginManager;
    return manager;
}

eVelmPluginManager::eVelmPluginManager() : registry_(new Registry) {}
eVelmPluginManager::~eVelmPluginManager() { delete registry_; }

int eVelmPluginManager::registerPlugin(eVelmPluginInterface* plugin)
{
    if (!plugin)
        return 0;
    // The plug-in is queried before the lock is taken, so no plug-in code runs under the registry
    // mutex; a duplicate is still queried and then discarded.
    auto entry = std::make_shared<Entry>();
    entry->plugin = plugin;
    entry->name = plugin->GetPluginName();
    entry->caps = plugin->GetPluginCap();
    for (unsigned i = 0; i < 32; ++i)
        entry->interfaces[i] = (entry->caps & (1u << i)) ? plugin->GetInterface(1u << i) : nullptr;
    std::lock_guard<std::mutex> lock(registry_->mutex);
    for (auto& e : registry_->entries)
        if (e->plugin == plugin)
            return 0;
    registry_->entries.push_back(entry);
    eDebug("[host] plug-in registered: %s (capabilities %d)", entry->name.c_str(), entry->caps);
    return 1;
}

int eVelmPluginManager::unregisterPlugin(eVelmPluginInterface* plugin)
{
    std::unique_lock<std::mutex> lock(registry_->mutex);
    auto& v = registry_->entries;
    auto it = std::find_if(v.begin(), v.end(), [&](const std::shared_ptr<Entry>& e) { return e->plugin == plugin; });
    if (it == v.end())
        return 0;
    // The copy keeps the entry alive after erase; walks holding it in their snapshot still see
    // alive as false and skip it.
    std::shared_ptr<Entry> entry = *it;
    v.erase(it);
    entry->alive = false;
    const auto self = std::this_thread::get_id();
    // Waits only for callers on other threads, so a plug-in unregistering from inside its own
    // visit on this thread does not deadlock.
    registry_->idle.wait(lock, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(), [&](std::thread::id t) { return t == self; });
    });
    eDebug("[host] plug-in unregistered: %s", entry->name.c_str());
    return 1;
}

int eVelmPluginWalk::forEach(unsigned bit, void (*visit)(void*, void*), void* context)
{
    int index = 0;
    // Turns the bit into its position, e.g. 8 → 4 → 2 → 1 gives index 3; 0 and 1 give 0, and for
    // several set bits the highest counts (12 gives 3).
    while (bit > 1u && index < 31) {
        bit >>= 1;
        ++index;
    }
    auto* reg = eVelmPluginManager::getInstance()->registry_;
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard<std::mutex> lock(reg->mutex);
        if (reg->entries.empty())
            return 0;
        // Visits run on this copy without the lock held, so a visit may register or unregister
        // plug-ins.
        snapshot = reg->entries;
    }
    const auto self = std::this_thread::get_id();
    int calls = 0;
    for (auto& entry : snapshot) {
        void* iface = entry->interfaces[index];
        if (!iface)
            continue;
        {
            std::lock_guard<std::mutex> lock(reg->mutex);
            if (!entry->alive)
                continue;
            // Entering under the same lock that unregisterPlugin sets alive with means a plug-in
            // is either skipped or waited for.
            entry->callers.push_back(self);
        }
        struct Leave {
            eVelmPluginManager::Registry* r;
            Entry& e;
            std::thread::id id;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(r->mutex);
                e.callers.erase(std::find(e.callers.begin(), e.callers.end(), id));
                r->idle.notify_all();
            }
        } leave{reg, *entry, self};
        visit(iface, context);
        ++calls;
    }
    return calls;
}

std::vector<eVelmPluginWalk::Registered> eVelmPluginWalk::list()
{
    auto* reg = eVelmPluginManager::getInstance()->registry_;
    std::lock_guard<std::mutex> lock(reg->mutex);
    std::vector<Registered> out;
    for (auto& e : reg->entries)
        out.push_back({e->name, e->caps});
    return out;
}
