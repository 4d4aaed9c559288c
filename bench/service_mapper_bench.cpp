// What the service mapper adds to the host's guide lookups, which all pass
// through it: a lookup for a service no map matches, and one a map redirects,
// with 0 to 1000 configured maps, beside the same lookup without the plug-in.
// The maps select services by ids, or (the "Named" cases) by name only, so that
// every map's name test applies to every service.
//
// The maps are loaded as a reload loads them, from a configuration file (written
// beside the program, with the receiver's service list).
//
//   build/bench/service_mapper_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "eit/eit_codec.h"
#include "emu/epg_cache_access.h"
#include "emu/log.h"
#include "emu/service_list.h"
#include "epg/plugin/epg_config.h"
#include "epg/plugin/remap_plugin.h"
#include "host/edvb.h"
#include "host/epgcache.h"
#include "host/velm_plugin.h"

namespace {

const time_t kNow = 1750000000;
const int kUnmapped = 1, kTarget = 2, kMapped = 3;

eServiceReferenceDVB refOf(int sid) { return eServiceReferenceDVB(0, 1, 1, sid, 1); }

// A file of this program's own, beside it.
std::string workFile(const std::string& name)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./service_mapper_bench");
    return path + "." + name;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

enum class MapKind { ByIds, ByName };

struct Receiver {
    eDVB dvb;
    eEPGCache cache;
    eVelmEPGConfig config;
    eVelmEPGRemapPlugin mapper;

    Receiver()
    {
        // Every service the bench asks for is known to the transponder list.
        const std::string services = workFile("services");
        writeFile(services, "1 1 1 Unmapped\n1 1 2 Target\n1 1 3 Mapped\n");
        eTransponderListAccess::load(*dvb.getTransponders(), services);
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

    // 'count' maps; only the last one matches (and redirects) kMapped: by its
    // ids, or by its name (the others name services that do not exist).
    void setMaps(int count, MapKind kind = MapKind::ByIds)
    {
        std::string xml = "<VelmoraEPG><ServiceMaps>";
        for (int i = 0; i < count; ++i) {
            const bool last = i + 1 == count;
            if (kind == MapKind::ByIds)
                xml += "<Service tsid=\"1\" onid=\"1\" sid=\"" + std::to_string(last ? kMapped : 1000 + i) + "\">";
            else
                xml += std::string("<Service name=\"") + (last ? "Mapped" : "Other " + std::to_string(i)) + "\">";
            xml += "<newsid>" + std::to_string(kTarget) + "</newsid></Service>";
        }
        xml += "</ServiceMaps></VelmoraEPG>";
        const std::string path = workFile("xml");
        writeFile(path, xml);
        if (!config.parse(path.c_str()) || static_cast<int>(config.serviceMaps.size()) != count)
            std::abort();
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

void lookup(benchmark::State& state, int sid, bool registered, MapKind kind = MapKind::ByIds)
{
    Receiver& r = receiver();
    r.setMaps(static_cast<int>(state.range(0)), kind);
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
void mapperAlone(benchmark::State& state, int sid, MapKind kind = MapKind::ByIds)
{
    Receiver& r = receiver();
    r.setMaps(static_cast<int>(state.range(0)), kind);
    const eServiceReferenceDVB ref = refOf(sid);
    timeMap* own = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.mapper.onGetTimeMap(ref, own));
}

void BM_MapperHookAlone_Unmatched(benchmark::State& s) { mapperAlone(s, kUnmapped); }
void BM_MapperHookAlone_NamedUnmatched(benchmark::State& s) { mapperAlone(s, kUnmapped, MapKind::ByName); }
void BM_LookupEvent_NamedRedirected(benchmark::State& s) { lookup(s, kMapped, true, MapKind::ByName); }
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
BENCHMARK(BM_MapperHookAlone_NamedUnmatched)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_LookupEvent_NamedRedirected)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
