// The EPG cache: events per service, a thread that works off the messages of its
// pump in order, and lookups that the external-EPG plug-ins may answer instead.
//
// The store is guarded by a mutex that is never held while plug-ins run, so a
// plug-in may ask the cache again from inside a lookup. Maps handed out point into
// the store and stay valid until the service's events change.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "eit/eit_codec.h"
#include "emu/epg_cache_access.h"
#include "emu/plugin_walk.h"
#include "host/econfig.h"
#include "host/estring.h"
#include "host/md5.h"
#include "host/velm_plugin.h"

struct eMessagePump::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> messages;
    bool stopping = false;

    // The next message; false once the pump stops.
    bool take(std::string& out)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return stopping || !messages.empty(); });
        if (messages.empty())
            return false;
        out = std::move(messages.front());
        messages.pop_front();
        return true;
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        ready.notify_all();
    }
};

eMessagePump::eMessagePump() : queue_(new Queue) {}
eMessagePump::~eMessagePump() { delete queue_; }

int eMessagePump::send(const void* data, int length)
{
    if (!data || length <= 0)
        return -1;
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->stopping)
        return -1;
    queue_->messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    queue_->ready.notify_one();
    return 0;
}

eventData::eventData(const uint8_t* data, int length, int origin)
    : data_(new uint8_t[length > 0 ? length : 1]), size_(length > 0 ? length : 0), origin_(origin)
{
    if (size_ > 0)
        memcpy(data_, data, static_cast<size_t>(size_));
}

eventData::~eventData() { delete[] data_; }

int eventData::getEventID() const { return size_ >= 2 ? (data_[0] << 8) | data_[1] : -1; }

time_t eventData::getStartTime() const
{
    emu::eit::Event e;
    return emu::eit::decodeEventEntry(data_, static_cast<size_t>(size_), e, nullptr) ? static_cast<time_t>(e.startTime)
                                                                                    : 0;
}

int eventData::getDuration() const
{
    emu::eit::Event e;
    return emu::eit::decodeEventEntry(data_, static_cast<size_t>(size_), e, nullptr) ? e.duration : 0;
}

namespace {
eEPGCache* theCache = nullptr;

struct ServiceEvents {
    eventMap byId;
    timeMap byTime;
    ~ServiceEvents()
    {
        for (auto& [id, ev] : byId)
            delete ev;
    }
};
}  // namespace

struct eEPGCache::Store {
    std::thread thread;
    std::mutex mutex;
    std::map<uniqueEPGKey, ServiceEvents> services;
    updatedMap updated;
    std::atomic<bool> signalsUpdates{true};

    void loadDataFile(eEPGCache& cache);

    void handle(eEPGCache& cache, const Message& msg)
    {
        switch (msg.type) {
        case startLoad:
            eDebug("[host] EPG cache: a data file is announced");
            break;
        case load:
            loadDataFile(cache);
            break;
        case finishLoad:
            eDebug("[host] EPG cache: load exchange finished");
            break;
        case flush: {
            {
                std::lock_guard<std::mutex> lock(mutex);
                services.clear();
                updated.clear();
            }
            eDebug("[host] EPG cache: all events dropped");
            if (signalsUpdates)
                cache.EPGUpdated.emit();
            break;
        }
        default:
            eDebug("[host] EPG cache: message type %d ignored", static_cast<int>(msg.type));
            break;
        }
    }
};

namespace {

eString configString(const char* key, const char* fallback)
{
    eConfig* config = eConfig::getInstance();
    char* value = nullptr;
    eString out = fallback;
    if (config && config->getKey(key, value) == 0 && value)
        out = value;
    free(value);
    return out;
}

bool readWholeFile(const std::string& path, std::string& out, std::string& error)
{
    const long kLimit = 256L * 1024 * 1024;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        error = strerror(errno);
        return false;
    }
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
        if (static_cast<long>(out.size()) > kLimit) {
            fclose(f);
            error = "larger than 256 MiB";
            return false;
        }
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        error = "read error";
    return !failed;
}

}  // namespace

// Reads the data file named by "/extras/epgfile" in "/extras/epgcachepath": EIT
// sections, each checked. When a digest file (the data file's name and ".md5",
// 16 raw bytes) lies beside it, the data must match it.
void eEPGCache::Store::loadDataFile(eEPGCache& cache)
{
    const eString folder = configString("/extras/epgcachepath", "/hdd");
    const eString file = configString("/extras/epgfile", "epg.dat");
    const std::string path = folder + "/" + file;
    std::string data, error;
    if (!readWholeFile(path, data, error)) {
        eDebug("[host] EPG cache: cannot read %s: %s", path.c_str(), error.c_str());
        return;
    }
    std::string digestFile;
    if (readWholeFile(path + ".md5", digestFile, error)) {
        unsigned char digest[16];
        if (digestFile.size() != 16 || md5_file(path.c_str(), 1, digest) != 0 ||
            memcmp(digest, digestFile.data(), 16) != 0) {
            eDebug("[host] EPG cache: %s does not match its digest file, not loaded", path.c_str());
            return;
        }
    }
    emu::eit::ReadResult read = emu::eit::readSections(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    for (size_t i = 0; i < read.errors.size() && i < 5; ++i)
        eDebug("[host] EPG cache: %s: %s", path.c_str(), read.errors[i].c_str());
    size_t events = 0;
    std::set<uniqueEPGKey> services;
    for (const auto& section : read.sections) {
        const uniqueEPGKey key(section.serviceId, section.originalNetworkId, section.transportStreamId);
        const int origin = (section.transportStreamId << 16) | section.originalNetworkId;
        for (const auto& event : section.events) {
            if (eEPGCacheAccess::addEvent(cache, key, emu::eit::encodeEventEntry(event), origin, &error)) {
                ++events;
                services.insert(key);
            }
        }
    }
    eDebug("[host] EPG cache: loaded %zu events of %zu services from %s (%zu sections, %zu refused)", events,
           services.size(), path.c_str(), read.sections.size(), read.errors.size());
    if (signalsUpdates)
        cache.EPGUpdated.emit();
}

void eEPGCacheAccess::setSignalsUpdates(eEPGCache& cache, bool on) { cache.store_->signalsUpdates = on; }

eEPGCache* eEPGCache::getInstance() { return theCache; }

eEPGCache::eEPGCache() : store_(new Store)
{
    if (!theCache)
        theCache = this;
    store_->thread = std::thread([this] {
        std::string raw;
        while (messages.queue_->take(raw)) {
            if (raw.size() != sizeof(Message)) {
                eDebug("[host] EPG cache: message of %zu bytes refused, expected %zu", raw.size(), sizeof(Message));
                continue;
            }
            Message msg;
            memcpy(&msg, raw.data(), sizeof msg);
            store_->handle(*this, msg);
        }
    });
}

eEPGCache::~eEPGCache()
{
    messages.queue_->stop();
    store_->thread.join();
    if (theCache == this)
        theCache = nullptr;
    delete store_;
}

namespace {

// Hands each external-EPG plug-in what the host has so far; what one returns is
// what the next one sees. An event a plug-in replaces is the host's to delete.
EITEvent* consultLookup(EITEvent* current, const std::function<EITEvent*(eVelmExternalEPGPlugin*, EITEvent*)>& ask)
{
    eVelmPluginWalk::forEachOf<eVelmExternalEPGPlugin>(VELM_CAP_EXTERNAL_EPG, [&](eVelmExternalEPGPlugin* p) {
        EITEvent* answer = ask(p, current);
        if (answer != current)
            delete current;
        current = answer;
    });
    return current;
}

}  // namespace

EITEvent* eEPGCache::lookupEvent(const eServiceReferenceDVB& service, long t, bool plain)
{
    const long at = t > 0 ? t : static_cast<long>(::time(nullptr));
    EITEvent* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        auto s = store_->services.find(uniqueEPGKey(service));
        if (s != store_->services.end() && !s->second.byTime.empty()) {
            auto it = s->second.byTime.upper_bound(at);
            if (it != s->second.byTime.begin()) {
                --it;
                if (at < it->first + it->second->getDuration())
                    found = eEPGCacheAccess::buildEvent(*it->second);
            }
        }
    }
    return consultLookup(found, [&](eVelmExternalEPGPlugin* p, EITEvent* cur) {
        return p->onLookupEvent(service, t, plain, cur);
    });
}

EITEvent* eEPGCache::lookupEvent(const eServiceReferenceDVB& service, int eventId, bool plain)
{
    EITEvent* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        auto s = store_->services.find(uniqueEPGKey(service));
        if (s != store_->services.end()) {
            auto it = s->second.byId.find(static_cast<unsigned short>(eventId));
            if (it != s->second.byId.end())
                found = eEPGCacheAccess::buildEvent(*it->second);
        }
    }
    return consultLookup(found, [&](eVelmExternalEPGPlugin* p, EITEvent* cur) {
        return p->onLookupEvent(service, eventId, plain, cur);
    });
}

timeMap* eEPGCache::getTimeMap(const eServiceReferenceDVB& service)
{
    timeMap* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        auto s = store_->services.find(uniqueEPGKey(service));
        if (s != store_->services.end())
            current = &s->second.byTime;
    }
    eVelmPluginWalk::forEachOf<eVelmExternalEPGPlugin>(
        VELM_CAP_EXTERNAL_EPG, [&](eVelmExternalEPGPlugin* p) { current = p->onGetTimeMap(service, current); });
    return current;
}

eventMap* eEPGCache::getEventMap(const eServiceReferenceDVB& service)
{
    eventMap* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        auto s = store_->services.find(uniqueEPGKey(service));
        if (s != store_->services.end())
            current = &s->second.byId;
    }
    eVelmPluginWalk::forEachOf<eVelmExternalEPGPlugin>(
        VELM_CAP_EXTERNAL_EPG, [&](eVelmExternalEPGPlugin* p) { current = p->onGetEventMap(service, current); });
    return current;
}

updatedMap* eEPGCache::getUpdatedMap()
{
    updatedMap* current = &store_->updated;
    eVelmPluginWalk::forEachOf<eVelmExternalEPGPlugin>(
        VELM_CAP_EXTERNAL_EPG, [&](eVelmExternalEPGPlugin* p) { current = p->onGetUpdatedMap(current); });
    return current;
}

bool eEPGCacheAccess::addEvent(eEPGCache& cache, const uniqueEPGKey& service, const std::string& entry, int origin,
                               std::string* error)
{
    emu::eit::Event e;
    if (!emu::eit::decodeEventEntry(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), e, error))
        return false;
    auto* data = new eventData(reinterpret_cast<const uint8_t*>(entry.data()), static_cast<int>(entry.size()), origin);
    std::lock_guard<std::mutex> lock(cache.store_->mutex);
    ServiceEvents& s = cache.store_->services[service];
    auto old = s.byId.find(e.eventId);
    if (old != s.byId.end()) {
        for (auto it = s.byTime.begin(); it != s.byTime.end(); ++it)
            if (it->second == old->second) {
                s.byTime.erase(it);
                break;
            }
        delete old->second;
        s.byId.erase(old);
    }
    auto clash = s.byTime.find(static_cast<long>(e.startTime));
    if (clash != s.byTime.end()) {
        // Two events cannot start at once on one service: the newer one stays.
        s.byId.erase(static_cast<unsigned short>(clash->second->getEventID()));
        delete clash->second;
        s.byTime.erase(clash);
    }
    s.byId[e.eventId] = data;
    s.byTime[static_cast<long>(e.startTime)] = data;
    cache.store_->updated[service] = {static_cast<long>(::time(nullptr)), static_cast<int>(s.byId.size())};
    return true;
}

void eEPGCacheAccess::clear(eEPGCache& cache)
{
    std::lock_guard<std::mutex> lock(cache.store_->mutex);
    cache.store_->services.clear();
    cache.store_->updated.clear();
}

std::vector<uniqueEPGKey> eEPGCacheAccess::services(eEPGCache& cache)
{
    std::lock_guard<std::mutex> lock(cache.store_->mutex);
    std::vector<uniqueEPGKey> keys;
    for (auto& [key, events] : cache.store_->services)
        keys.push_back(key);
    return keys;
}

size_t eEPGCacheAccess::eventCount(eEPGCache& cache)
{
    std::lock_guard<std::mutex> lock(cache.store_->mutex);
    size_t n = 0;
    for (auto& [key, events] : cache.store_->services)
        n += events.byId.size();
    return n;
}

EITEvent* eEPGCacheAccess::buildEvent(const eventData& data)
{
    emu::eit::Event e;
    std::string error;
    if (!emu::eit::decodeEventEntry(data.get(), static_cast<size_t>(data.getSize()), e, &error)) {
        eDebug("[host] EPG cache: stored event unreadable: %s", error.c_str());
        return nullptr;
    }
    auto* ev = new EITEvent;
    ev->event_id = e.eventId;
    ev->start_time = static_cast<time_t>(e.startTime);
    ev->duration = e.duration;
    ev->running_status = e.runningStatus;
    ev->free_CA_mode = e.freeCAMode ? 1 : 0;
    emu::eit::buildDescriptors(e.descriptors, ev->descriptor);
    const int origin = data.getOrigin();
    eVelmPluginWalk::forEachOf<eVelmEITEventDecoratePlugin>(
        VELM_CAP_EIT_EVENT_DECORATE, [&](eVelmEITEventDecoratePlugin* p) { p->onInitEITEvent(ev, origin); });
    return ev;
}
