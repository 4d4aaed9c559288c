// The EPG cache: its own thread works off the messages of its pump in order.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/epgcache.h"
#include "host/estring.h"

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

namespace {
eEPGCache* theCache = nullptr;
}

struct eEPGCache::Store {
    std::thread thread;

    void handle(eEPGCache& cache, const Message& msg)
    {
        switch (msg.type) {
        case flush:
            eDebug("[host] EPG cache: all events dropped");
            cache.EPGUpdated.emit();
            break;
        default:
            eDebug("[host] EPG cache: message type %d ignored", static_cast<int>(msg.type));
            break;
        }
    }
};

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
