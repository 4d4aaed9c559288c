// What the service mapper adds to the host's guide lookups, which all pass
// through it: a lookup for a service no map matches, and one a map redirects,
// with 0 to 1000 configured maps, beside the same lookup without the plug-in.
//
//   build/bench/service_mapper_bench
#include <benchmark/benchmark.h>

#include "eit/eit_codec.h"
#include "emu/epg_cache_access.h"
#include "emu/log.h"
#include "epg/epg_config.h"
#include "epg/remap_plugin.h"
#include "host/edvb.h"
#include "host/epgcache.h"
#include "host/velm_plugin.h"

namespace {

const time_t kNow = 1750000000;
const int kUnmapped = 1, kTarget = 2, kMapped = 3;

eServiceReferenceDVB refOf(int sid) { return eServiceReferenceDVB(0, 1, 1, sid, 1); }

struct Receiver {
    eDVB dvb;
    eEPGCache cache;
    eVelmEPGConfig config;
    eVelmEPGRemapPlugin mapper;

    Receiver()
    {
        for (int sid : {kUnmapped, kTarget}) {
            emu::eit::Event e;
            e.eventId = static_cast<uint16_t>(sid);
            e.startTime = kNow - 600;
            e.duration = 3600;
            e.runningStatus = 4;
            e.freeCAMode = false;
            e.descriptors = emu::eit::shortEventDescriptor("eng", "Show", "A programme");
            std::string error;
            eEPGCacheAccess::addEvent(cache, uniqueEPGKey(sid, 1, 1), emu::eit::encodeEventEntry(e), 1, &error);
        }
    }

    // 'count' maps; only the last one matches (and redirects) kMapped. Set while
    // no lookup runs, so the members are written directly.
    void setMaps(int count)
    {
        config.serviceMaps.clear();
        for (int i = 0; i < count; ++i) {
            ServiceMap m;
            m.init();
            m.tsid = 1;
            m.onid = 1;
            m.sid = i + 1 == count ? kMapped : 1000 + i;
            m.newsid = kTarget;
            config.serviceMaps.push_back(m);
        }
    }
};

Receiver& receiver()
{
    static Receiver* r = [] {
        emu::setLogSink(nullptr);
        return new Receiver;
    }();
    return *r;
}

void withPlugin(bool registered)
{
    Receiver& r = receiver();
    if (registered)
        eVelmPluginManager::getInstance()->registerPlugin(&r.mapper);
    else
        eVelmPluginManager::getInstance()->unregisterPlugin(&r.mapper);
}

void lookup(benchmark::State& state, int sid, bool registered)
{
    Receiver& r = receiver();
    r.setMaps(static_cast<int>(state.range(0)));
    withPlugin(registered);
    const eServiceReferenceDVB ref = refOf(sid);
    for (auto _ : state) {
        EITEvent* ev = r.cache.lookupEvent(ref, static_cast<long>(kNow));
        benchmark::DoNotOptimize(ev);
        delete ev;
    }
    withPlugin(false);
}

void timeMapLookup(benchmark::State& state, int sid, bool registered)
{
    Receiver& r = receiver();
    r.setMaps(static_cast<int>(state.range(0)));
    withPlugin(registered);
    const eServiceReferenceDVB ref = refOf(sid);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.cache.getTimeMap(ref));
    withPlugin(false);
}

// The mapper's own share: its hook called directly, without the host's dispatch.
void mapperAlone(benchmark::State& state, int sid)
{
    Receiver& r = receiver();
    r.setMaps(static_cast<int>(state.range(0)));
    const eServiceReferenceDVB ref = refOf(sid);
    timeMap* own = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.mapper.onGetTimeMap(ref, own));
}

void BM_MapperHookAlone_Unmatched(benchmark::State& s) { mapperAlone(s, kUnmapped); }
void BM_LookupEvent_WithoutPlugin(benchmark::State& s) { lookup(s, kUnmapped, false); }
void BM_LookupEvent_Unmatched(benchmark::State& s) { lookup(s, kUnmapped, true); }
void BM_LookupEvent_Redirected(benchmark::State& s) { lookup(s, kMapped, true); }
void BM_GetTimeMap_WithoutPlugin(benchmark::State& s) { timeMapLookup(s, kUnmapped, false); }
void BM_GetTimeMap_Unmatched(benchmark::State& s) { timeMapLookup(s, kUnmapped, true); }
void BM_GetTimeMap_Redirected(benchmark::State& s) { timeMapLookup(s, kMapped, true); }

BENCHMARK(BM_LookupEvent_WithoutPlugin)->Arg(0);
BENCHMARK(BM_LookupEvent_Unmatched)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_LookupEvent_Redirected)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetTimeMap_WithoutPlugin)->Arg(0);
BENCHMARK(BM_GetTimeMap_Unmatched)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetTimeMap_Redirected)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MapperHookAlone_Unmatched)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
