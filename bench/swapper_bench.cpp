// What the language swapper adds to the building of every guide event: the
// host's event building for another provider's event without the plug-in, with
// it, and with a plug-in that does nothing (the host's own cost of calling a
// decoration plug-in; the swapper's cost there is one comparison); for the
// provider's events with the exchange off and on; and the plug-in's call alone.
//
//   build/bench/swapper_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "emu/config_file.h"
#include "eit/eit_codec.h"
#include "emu/epg_cache_access.h"
#include "emu/log.h"
#include "host/econfig.h"
#include "host/epgcache.h"
#include "swapper/swapper_plugin.h"

namespace {

const int kOtherOrigin = (0x0001 << 16) | 0x0001;
const int kProviderOrigin = (0x0010 << 16) | QVR_ORIGINAL_NETWORK_ID;

// One event as the EPG cache stores it: a title, a short text and a Chinese
// description in an extended event descriptor.
std::string storedEvent()
{
    emu::eit::Event e;
    e.eventId = 1;
    e.startTime = 1750000000;
    e.duration = 3600;
    e.runningStatus = 4;
    e.descriptors =
        emu::eit::shortEventDescriptor("eng", "Evening News", "The news of the day") +
        emu::eit::extendedEventDescriptor(0, 0, "chi", {},
                                          emu::eit::utf8ToText("晚间新闻：今日要闻、天气预报和体育消息。", 0x15));
    return emu::eit::encodeEventEntry(e);
}

struct Receiver {
    std::unique_ptr<eConfig> config;
    std::string bytes = storedEvent();
    eventData other{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), kOtherOrigin};
    eventData provider{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                       kProviderOrigin};

    Receiver()
    {
        emu::setLogSink(nullptr);
        // A store of its own that is never saved.
        emu::setConfigFile("/nonexistent/velm-swapper-bench/config");
        config = std::make_unique<eConfig>();
    }
};

Receiver& receiver()
{
    static Receiver* r = new Receiver;
    return *r;
}

// A decoration plug-in that does nothing: what the host's walk over its
// plug-ins costs by itself.
class NothingDecorator : public eVelmPluginInterface, public eVelmEITEventDecoratePlugin {
public:
    eString GetPluginName() override { return "nothing"; }
    int GetPluginCap() override { return VELM_CAP_EIT_EVENT_DECORATE; }
    void* GetInterface(unsigned bit) override
    {
        return (bit & VELM_CAP_EIT_EVENT_DECORATE) ? static_cast<eVelmEITEventDecoratePlugin*>(this) : nullptr;
    }
    void onInitEITEvent(EITEvent* event, int) override { benchmark::DoNotOptimize(event); }
};

// The plug-in registered itself when its library was loaded.
void withSwapper(bool registered)
{
    if (registered)
        eVelmPluginManager::getInstance()->registerPlugin(&plugin);
    else
        eVelmPluginManager::getInstance()->unregisterPlugin(&plugin);
}

void build(benchmark::State& state, const eventData& data, bool registered, int swapKey)
{
    Receiver& r = receiver();
    r.config->setKey(QVR_SWAP_KEY, swapKey);
    withSwapper(registered);
    for (auto _ : state) {
        EITEvent* ev = eEPGCacheAccess::buildEvent(data);
        benchmark::DoNotOptimize(ev);
        delete ev;
    }
    withSwapper(true);
}

void BM_BuildOtherProvidersEvent_WithoutSwapper(benchmark::State& s) { build(s, receiver().other, false, 1); }
void BM_BuildOtherProvidersEvent_WithSwapper(benchmark::State& s) { build(s, receiver().other, true, 1); }
void BM_BuildOtherProvidersEvent_WithDoNothingPlugin(benchmark::State& s)
{
    NothingDecorator nothing;
    eVelmPluginManager::getInstance()->registerPlugin(&nothing);
    build(s, receiver().other, false, 1);
    eVelmPluginManager::getInstance()->unregisterPlugin(&nothing);
}
void BM_BuildProvidersEvent_SwapperOff(benchmark::State& s) { build(s, receiver().provider, true, 0); }
void BM_BuildProvidersEvent_SwapperOn(benchmark::State& s) { build(s, receiver().provider, true, 1); }

// The plug-in's call alone, on an event built once.
void decorate(benchmark::State& state, int origin, int swapKey)
{
    Receiver& r = receiver();
    r.config->setKey(QVR_SWAP_KEY, swapKey);
    withSwapper(false);
    EITEvent* ev = eEPGCacheAccess::buildEvent(r.other);
    withSwapper(true);
    for (auto _ : state) {
        plugin.onInitEITEvent(ev, origin);
        benchmark::ClobberMemory();
    }
    delete ev;
}

void BM_OnInitEITEvent_OtherProvider(benchmark::State& s) { decorate(s, kOtherOrigin, 1); }
void BM_OnInitEITEvent_ProviderSwapperOff(benchmark::State& s) { decorate(s, kProviderOrigin, 0); }
void BM_OnInitEITEvent_ProviderSwapperOn(benchmark::State& s) { decorate(s, kProviderOrigin, 1); }

BENCHMARK(BM_BuildOtherProvidersEvent_WithoutSwapper);
BENCHMARK(BM_BuildOtherProvidersEvent_WithSwapper);
BENCHMARK(BM_BuildOtherProvidersEvent_WithDoNothingPlugin);
BENCHMARK(BM_BuildProvidersEvent_SwapperOff);
BENCHMARK(BM_BuildProvidersEvent_SwapperOn);
BENCHMARK(BM_OnInitEITEvent_OtherProvider);
BENCHMARK(BM_OnInitEITEvent_ProviderSwapperOff);
BENCHMARK(BM_OnInitEITEvent_ProviderSwapperOn);

}  // namespace

BENCHMARK_MAIN();
