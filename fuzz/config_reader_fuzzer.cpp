// The configuration reader on arbitrary files: each input is written as the
// configuration file into a private folder and read with eVelmEPGConfig::parse.
//
// Properties: a file that exists either reads (1, no message box) or fails with
// exactly one error box and leaves the defaults in force; reading the same file
// again into the same object gives the same result and the same configuration.
#include <cstdint>
#include <string>

#include "emu/log.h"
#include "emu/modal.h"
#include "epg/plugin/epg_config.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_dir.h"

namespace {

// Everything the reader fills in, as one text.
std::string describe(const eVelmEPGConfig& config)
{
    std::string s;
    for (const EPGInfoURLGroup& group : config.epgInfoURLGroups) {
        s += "group " + std::to_string(group.groupID) + " type " + std::to_string(group.type) + "\n";
        for (const eString& url : group.urls)
            s += "  url [" + url + "]\n";
    }
    s += "interval " + std::to_string(config.epgUpdateInterval) + "\n";
    s += "retries " + std::to_string(config.retryTimes) + "\n";
    s += "hours " + std::to_string(config.epgCacheHours) + "\n";
    s += "folder [" + config.epgCacheFolder + "]\n";
    s += "cache files " + std::to_string(config.cacheEPGFiles) + "\n";
    for (const ServiceMap& map : config.serviceMaps)
        s += "map [" + map.name + "] " + std::to_string(map.tsid) + " " + std::to_string(map.onid) + " " +
             std::to_string(map.sid) + " -> " + std::to_string(map.newtsid) + " " + std::to_string(map.newonid) +
             " " + std::to_string(map.newsid) + "\n";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    emu::setLogSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = velmfuzz::scratchDir() + "/VelmEPG.xml";
    static eVelmEPGConfig config;
    static const std::string defaults = [] {
        eVelmEPGConfig fresh;
        fresh.clear();
        return describe(fresh);
    }();

    velmfuzz::writeFile(path, data, size);
    emu::clearShownBoxes();
    const int result = config.parse(path);
    const size_t boxes = emu::shownBoxes().size();
    const std::string read = describe(config);
    emu::clearLog();

    VELM_REQUIRE(result == 0 || result == 1, "parse returns 0 or 1, not " + std::to_string(result));
    if (result == 1) {
        VELM_REQUIRE(boxes == 0, "a file that reads shows no message box");
    } else {
        VELM_REQUIRE(boxes == 1, "a file that fails shows one error box, not " + std::to_string(boxes));
        VELM_REQUIRE(read == defaults, "a file that fails leaves the defaults, not:\n" + read);
    }

    emu::clearShownBoxes();
    const int again = config.parse(path);
    emu::clearLog();
    VELM_REQUIRE(again == result, "the same file reads with the same result");
    const std::string reread = describe(config);
    VELM_REQUIRE(reread == read, "the same file gives the same configuration:\n" + read + "then:\n" + reread);
    return 0;
}
