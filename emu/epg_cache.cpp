// The EPG cache: events per service, a thread that works off the messages of its
// pump in order, and lookups that the external-EPG plug-ins may answer instead.
//
// The store is guarded by a mutex that is never held while plug-ins run, so a
// plug-in may ask the cache again from inside a lookup. Maps handed out point into
// the store and stay valid until the service's events change.
//
// It is as strict as a receiver's cache may be (see emu/epg_cache_access.h): a
// load needs its start message, a lookup names its service by every field of the
// reference, and the lookups' flag asks for the event's header only. What reached
// it is kept in order (exchange()), with the configuration it was sent under.
#include <unistd.h>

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
#include <vector>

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
    std::vector<std::string> exchange;  // see eEPGCacheAccess::exchange

    void record(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        exchange.push_back(std::move(line));
    }
    bool stopped()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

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

namespace {

// A string key of the receiver's configuration store; 'fallback' when it is not set.
eString configString(const char* key, const char* fallback)
{
    eConfig* config = eConfig::instance;
    char* value = nullptr;
    eString out = fallback;
    if (config && config->getKey(key, value) == 0 && value)
        out = value;
    free(value);
    return out;
}

// How a message shows in the exchange: its type and the keys a load reads.
std::string exchangeLine(const void* data, int length)
{
    if (length != static_cast<int>(sizeof(eEPGCache::Message)))
        return "refused " + std::to_string(length) + " bytes";
    eEPGCache::Message msg;
    memcpy(&msg, data, sizeof msg);
    return std::to_string(msg.type) + " " + configString("/extras/epgcachepath", "-") + " " +
           configString("/extras/epgfile", "-");
}

}  // namespace

eMessagePump::eMessagePump() : queue_(new Queue) {}
eMessagePump::~eMessagePump() { delete queue_; }

int eMessagePump::send(const void* data, int length)
{
    if (!data || length <= 0)
        return -1;
    // Described before the lock: the configuration store has a lock of its own.
    std::string line = exchangeLine(data, length);
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->stopping)
        return -1;
    queue_->messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    queue_->exchange.push_back(std::move(line));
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

// The host's event object for stored bytes; 'plain': its header only, which the
// decoration plug-ins do not see. Null for bad bytes.
EITEvent* builtEvent(const eventData& data, bool plain);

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
    std::map<uniqueEPGKey, int> serviceTypes;  // those not of the default type
    updatedMap updated;
    std::atomic<bool> signalsUpdates{true};
    std::atomic<long> updateDelayMs{0};  // receiver milliseconds
    // Where the load exchange stands; the cache's thread alone uses these.
    bool announced = false;  // a type 3 came, its load not yet
    bool loaded = false;     // a load was taken, its type 4 not yet

    void loadDataFile(eEPGCache& cache);

    // The pump keeps the exchange, as it sees the messages first.
    std::vector<std::string> exchange(eEPGCache& cache)
    {
        std::lock_guard<std::mutex> lock(cache.messages.queue_->mutex);
        return cache.messages.queue_->exchange;
    }
    void clearExchange(eEPGCache& cache)
    {
        std::lock_guard<std::mutex> lock(cache.messages.queue_->mutex);
        cache.messages.queue_->exchange.clear();
    }

    void signalUpdate(eEPGCache& cache)
    {
        if (!signalsUpdates)
            return;
        cache.messages.queue_->record("update");
        cache.EPGUpdated.emit();
    }

    // The events of the service a reference names; null when it names none. The
    // store's mutex is held.
    ServiceEvents* eventsOf(const eServiceReferenceDVB& ref)
    {
        if (ref.type != eServiceReference::idDVB)
            return nullptr;
        for (int i = 5; i < 8; ++i)
            if (ref.data[i] != 0)
                return nullptr;
        const uniqueEPGKey key(ref);
        auto t = serviceTypes.find(key);
        if (ref.getServiceType() != (t == serviceTypes.end() ? eEPGCacheAccess::kDefaultServiceType : t->second))
            return nullptr;
        auto s = services.find(key);
        return s == services.end() ? nullptr : &s->second;
    }

    void handle(eEPGCache& cache, const Message& msg)
    {
        switch (msg.type) {
        case startLoad:
            if (announced || loaded)
                eDebug("[host] EPG cache: a data file is announced (type 3) while the last load is not ended");
            else
                eDebug("[host] EPG cache: a data file is announced");
            announced = true;
            loaded = false;
            break;
        case load:
            if (!announced) {
                eDebug("[host] EPG cache: load (type 11) without its start message (type 3), refused: nothing "
                       "read, no update");
                break;
            }
            announced = false;
            loaded = true;
            loadDataFile(cache);
            break;
        case finishLoad:
            if (loaded)
                eDebug("[host] EPG cache: load exchange finished (type 4)");
            else
                eDebug("[host] EPG cache: end of a load (type 4) without a load, ignored");
            announced = loaded = false;
            break;
        case flush: {
            {
                std::lock_guard<std::mutex> lock(mutex);
                services.clear();
                updated.clear();
            }
            eDebug("[host] EPG cache: all events dropped");
            signalUpdate(cache);
            break;
        }
        default:
            eDebug("[host] EPG cache: message type %d ignored", static_cast<int>(msg.type));
            break;
        }
    }
};

namespace {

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
    // A slow cache: the receiver's clock decides, in steps, so that a stopping
    // cache does not wait it out.
    const long kStepMs = 50;
    for (long waited = 0; waited < updateDelayMs && !cache.messages.queue_->stopped(); waited += kStepMs)
        usleep(kStepMs * 1000);
    signalUpdate(cache);
}

void eEPGCacheAccess::setSignalsUpdates(eEPGCache& cache, bool on) { cache.store_->signalsUpdates = on; }

void eEPGCacheAccess::setUpdateDelay(eEPGCache& cache, double seconds)
{
    cache.store_->updateDelayMs = seconds > 0 ? static_cast<long>(seconds * 1000) : 0;
}

void eEPGCacheAccess::setServiceType(eEPGCache& cache, const uniqueEPGKey& service, int type)
{
    std::lock_guard<std::mutex> lock(cache.store_->mutex);
    if (type == kDefaultServiceType)
        cache.store_->serviceTypes.erase(service);
    else
        cache.store_->serviceTypes[service] = type;
}

std::vector<std::string> eEPGCacheAccess::exchange(eEPGCache& cache)
{
    return cache.store_->exchange(cache);
}

void eEPGCacheAccess::clearExchange(eEPGCache& cache)
{
    cache.store_->clearExchange(cache);
}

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
        ServiceEvents* s = store_->eventsOf(service);
        if (s && !s->byTime.empty()) {
            auto it = s->byTime.upper_bound(at);
            if (it != s->byTime.begin()) {
                --it;
                if (at < it->first + it->second->getDuration())
                    found = builtEvent(*it->second, plain);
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
        ServiceEvents* s = store_->eventsOf(service);
        if (s) {
            auto it = s->byId.find(static_cast<unsigned short>(eventId));
            if (it != s->byId.end())
                found = builtEvent(*it->second, plain);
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
        if (ServiceEvents* s = store_->eventsOf(service))
            current = &s->byTime;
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
        if (ServiceEvents* s = store_->eventsOf(service))
            current = &s->byId;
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

EITEvent* eEPGCacheAccess::buildEvent(const eventData& data) { return builtEvent(data, false); }

namespace {

EITEvent* builtEvent(const eventData& data, bool plain)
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
    if (plain)
        return ev;
    emu::eit::buildDescriptors(e.descriptors, ev->descriptor);
    const int origin = data.getOrigin();
    eVelmPluginWalk::forEachOf<eVelmEITEventDecoratePlugin>(
        VELM_CAP_EIT_EVENT_DECORATE, [&](eVelmEITEventDecoratePlugin* p) { p->onInitEITEvent(ev, origin); });
    return ev;
}

}  // namespace
