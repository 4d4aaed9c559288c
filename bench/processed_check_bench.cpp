// What an update spends deciding which files are loaded already: every record
// of an index that reaches into the window is looked up among the files loaded
// so far (epgFileProcessed), and a file that loads is remembered (markProcessed).
//
// - BM_FirstUpdate/N: nothing loaded yet; each of the N records is looked up,
//   not found, and remembered as if it had loaded.
// - BM_LaterUpdate/N: the same N files were loaded before; each record of the
//   index is looked up again and found.
//
// The plug-in object is made as the receiver makes it, so that its constructor
// reads /etc/VelmEPG.xml: the program runs itself again in a private user and
// mount namespace with a receiver root of its own beside it, whose configuration
// has the wrong root element. The object stays inert (no worker), and only the
// bench touches its lists. The receiver's clock stands still, so that no
// remembered file expires while the bench runs.
//
//   build/bench/processed_check_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/log.h"
#include "epg/plugin/epg_plugin.h"
#include "velmhost/receiver_clock.h"
#include "velmhost/receiver_root.h"

namespace {

const time_t kNow = 1750000000;

eVelmEPGPlugin* plugin = nullptr;

// A folder of this program's own, beside it.
std::string workDir(const std::string& name)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./processed_check_bench");
    return path + "." + name;
}

// An index of 'count' files, each in the window, with md5 texts that look like
// real ones (they differ from their first digits on).
std::vector<EPGFileInfo> makeIndex(int count)
{
    std::vector<EPGFileInfo> infos;
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < count; ++i) {
        char md5[33];
        std::string text;
        for (int part = 0; part < 2; ++part) {
            x += 0x9e3779b97f4a7c15ull;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            snprintf(md5, sizeof md5, "%016llx", static_cast<unsigned long long>(z));
            text += md5;
        }
        EPGFileInfo info;
        info.url = "http://epg.example/feed/f" + std::to_string(i) + ".dat";
        info.md5 = text;
        info.startTime = kNow - 3600 + i;
        info.endTime = kNow + 86400 + i;
        infos.push_back(info);
    }
    return infos;
}

// The processed list emptied the way the plug-in empties it.
void forgetAll()
{
    plugin->clearEPG();
    if (!plugin->processedEPGFiles.empty())
        std::abort();
}

void BM_FirstUpdate(benchmark::State& state)
{
    std::vector<EPGFileInfo> infos = makeIndex(static_cast<int>(state.range(0)));
    int remembered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        forgetAll();
        state.ResumeTiming();
        for (EPGFileInfo& info : infos)
            if (!plugin->epgFileProcessed(info)) {
                plugin->markProcessed(info);
                ++remembered;
            }
    }
    if (remembered != static_cast<int>(infos.size() * state.iterations()))
        state.SkipWithError("a record counted as processed before it was");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FirstUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LaterUpdate(benchmark::State& state)
{
    std::vector<EPGFileInfo> infos = makeIndex(static_cast<int>(state.range(0)));
    forgetAll();
    for (EPGFileInfo& info : infos)
        plugin->markProcessed(info);
    int found = 0;
    for (auto _ : state)
        for (EPGFileInfo& info : infos)
            found += plugin->epgFileProcessed(info);
    if (found != static_cast<int>(infos.size() * state.iterations()))
        state.SkipWithError("a processed record was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LaterUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    if (!emu::enterPrivateNamespace(argv, &error)) {
        fprintf(stderr, "processed_check_bench: cannot create a private user and mount namespace: %s\n",
                error.c_str());
        return 1;
    }
    if (!emu::mountReceiverRoot(workDir("root"), &error)) {
        fprintf(stderr, "processed_check_bench: %s\n", error.c_str());
        return 1;
    }
    emu::setLogSink(nullptr);
    FILE* config = fopen("/etc/VelmEPG.xml", "w");
    if (!config || fputs("<?xml version=\"1.0\"?>\n<NotVelmoraEPG/>\n", config) < 0 || fclose(config) != 0) {
        fprintf(stderr, "processed_check_bench: cannot write the root's configuration\n");
        return 1;
    }
    plugin = new eVelmEPGPlugin;
    if (plugin->thread_running()) {
        fprintf(stderr, "processed_check_bench: the plug-in started its worker\n");
        return 1;
    }
    // clearEPG's 3-second sleep passes at once; time() stands at kNow.
    emu::setTimeScale(1e6);
    emu::freezeClock(static_cast<double>(kNow));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete plugin;
    emu::unmountReceiverRoot(&error);
    return 0;
}
