/*
 * Formats the EPG cache for the guide commands. guideText() lists a header and the events now and
 * next for every service known to the cache or to the transponder list. scheduleText() lists each
 * event the cache holds for one service, with its extended text. Times print in local time, and
 * service names come from the DVB transponder list. The event objects that lookups and buildEvent
 * return are deleted here once they are formatted.
 */
#include "velmhost/guide_view.h"

#include <ctime>
#include <set>

#include "eit/eit_codec.h"
#include "emu/epg_cache_access.h"
#include "emu/service_list.h"
#include "host/edvb.h"
#include "host/epgcache.h"

namespace emu {
namespace {

// localtime_r fills a local struct instead of a shared static one. The 64-byte buffer holds both
// formats used below.
std::string localText(time_t t, const char* format)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string clock(time_t t) { return localText(t, "%H:%M"); }
std::string dateTime(time_t t) { return localText(t, "%Y-%m-%d %H:%M"); }

// The title is the event name of the first short-event descriptor, converted to UTF-8. An event
// without such a descriptor prints (no title).
std::string titleOf(const EITEvent& ev)
{
    for (const Descriptor* d : ev.descriptor)
        if (d->Tag() == DESCR_SHORT_EVENT)
            return eit::textToUtf8(static_cast<const ShortEventDescriptor*>(d)->event_name);
    return "(no title)";
}

// Example: label "now ", start 20:00 and duration 5400 s give "  now  20:00-21:30  Title".
std::string line(const char* label, const EITEvent& ev)
{
    return std::string("  ") + label + " " + clock(ev.start_time) + "-" + clock(ev.start_time + ev.duration) + "  " +
           titleOf(ev) + "\n";
}

std::string serviceName(const eServiceReferenceDVB& ref)
{
    eDVB* dvb = eDVB::instance;
    // With no eDVB instance, or no matching service, the name is (unnamed).
    eService* s = dvb ? dvb->getTransponders()->searchService(ref) : nullptr;
    return s ? s->service_name : std::string("(unnamed)");
}

std::string serviceHeader(int onid, int tsid, int sid, const eServiceReferenceDVB& ref)
{
    char ids[32];
    // Each id is masked to 16 bits and printed as four lowercase hex digits. Example: 1, 1025 and
    // 28006 give 0001:0401:6d66.
    snprintf(ids, sizeof ids, "%04x:%04x:%04x", onid & 0xFFFF, tsid & 0xFFFF, sid & 0xFFFF);
    return std::string(ids) + " " + serviceName(ref) + "\n";
}

}  // namespace

std::string guideText()
{
    eEPGCache* cache = eEPGCache::getInstance();
    if (!cache)
        return "the receiver has no EPG cache\n";
    const time_t now = time(nullptr);
    // The set merges keys from both sources, so a service known to both is listed once. A service
    // with no current event is still listed, marked (no event now).
    std::set<uniqueEPGKey> keys;
    for (const auto& k : eEPGCacheAccess::services(*cache))
        keys.insert(k);
    for (const auto& k : eTransponderListAccess::keys(*eDVB::instance->getTransponders()))
        keys.insert(k);
    std::string out = "guide at " + dateTime(now) + ": " + std::to_string(eEPGCacheAccess::eventCount(*cache)) +
                      " events of " + std::to_string(eEPGCacheAccess::services(*cache).size()) + " services\n";
    for (const auto& k : keys) {
        eServiceReferenceDVB ref(0, k.tsid, k.onid, k.sid, 1);
        out += serviceHeader(k.onid, k.tsid, k.sid, ref);
        EITEvent* current = cache->lookupEvent(ref, static_cast<long>(now));
        if (!current) {
            out += "  (no event now)\n";
            continue;
        }
        out += line("now ", *current);
        // The next event is looked up at the end of the current one. It is printed only if it
        // starts after the current event, so the same event is never listed twice.
        EITEvent* next = cache->lookupEvent(ref, static_cast<long>(current->start_time + current->duration));
        if (next && next->start_time > current->start_time)
            out += line("next", *next);
        delete next;
        delete current;
    }
    return out;
}

std::string scheduleText(int onid, int tsid, int sid)
{
    eEPGCache* cache = eEPGCache::getInstance();
    if (!cache)
        return "the receiver has no EPG cache\n";
    eServiceReferenceDVB ref(0, tsid, onid, sid, 1);
    std::string out = serviceHeader(onid, tsid, sid, ref);
    timeMap* events = cache->getTimeMap(ref);
    // A missing or empty time map gives just the header and (no events).
    if (!events || events->empty())
        return out + "  (no events)\n";
    // Events come in the time map's key order. Any that buildEvent cannot build are skipped.
    for (const auto& [start, data] : *events) {
        EITEvent* ev = eEPGCacheAccess::buildEvent(*data);
        if (!ev)
            continue;
        out += "  " + dateTime(ev->start_time) + "-" + clock(ev->start_time + ev->duration) + "  " + titleOf(*ev) +
               "\n";
        std::string more = eit::joinedExtendedText(ev->descriptor);
        if (!more.empty())
            out += "      " + more + "\n";
        delete ev;
    }
    return out;
}

}  // namespace emu
