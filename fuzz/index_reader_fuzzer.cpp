// The EPG index reader on arbitrary files: each input is written where a
// downloaded index lands, read with parse_xml_flie and handed to
// eVelmEPGPlugin::parseEPGFileInfos, as the worker does.
//
// The reader is a member of the plug-in object, whose constructor reads
// /etc/VelmEPG.xml. So that the machine's files play no part, the program runs
// itself again in a private user and mount namespace (emu::enterPrivateNamespace)
// with a receiver root of its own below $TMPDIR (emu::mountReceiverRoot); there it
// writes a /etc/VelmEPG.xml with the wrong root element, and the plug-in, finding
// no usable configuration, stays inert: no worker, no registrations.
//
// Properties: an index that reads is saved as the index cache
// (saveEPGFileInfosCache) and read back from there, as a restart does; the
// records come back the same, with times outside 1970 to 2037 as -1, and with
// the same fingerprint (getEPGFileInfosCRC).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "emu/log.h"
#include "emu/modal.h"
#include "velmhost/receiver_root.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/shared/xml_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_dir.h"
#include "host/xmltree.h"

namespace {

const char* const kRootMounted = "VELM_FUZZ_ROOT_MOUNTED";
const char* const kIndexPath = "/tmp/velmepgfileinfo.fuzz.xml";
const char* const kBaseURL = "http://epg.example/feed/";
const unsigned int kGroupID = 0x1234abcdu;
// 2038-01-01T00:00:00Z, the first time the index's date-time texts cannot hold.
const time_t kEndOfTexts = 2145916800;

eVelmEPGPlugin* plugin = nullptr;

void unmountRoot()
{
    std::string error;
    if (!emu::unmountReceiverRoot(&error))
        std::fprintf(stderr, "index_reader_fuzzer: %s\n", error.c_str());
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "index_reader_fuzzer: %s\n", what.c_str());
    std::exit(1);
}

std::string describe(const EPGFileInfo& info)
{
    return "url [" + info.url + "] size " + std::to_string(info.size) + " md5 [" + info.md5 + "] compress " +
           std::to_string(info.compress) + " start " + std::to_string(info.startTime) + " end " +
           std::to_string(info.endTime);
}

// What the cache gives back for a record: the times that the date-time texts hold.
EPGFileInfo cached(EPGFileInfo info)
{
    for (time_t* t : {&info.startTime, &info.endTime})
        if (*t < 0 || *t >= kEndOfTexts)
            *t = -1;
    return info;
}

// Reads the index at 'path' into the plug-in's list; 0 when parse_xml_flie or
// the reader refuses it.
int readIndex(const char* path, const eString& baseURL)
{
    plugin->epgFileInfos.clear();
    XMLTreeParser* parser = parse_xml_flie(path);
    if (!parser)
        return 0;
    const int ok = plugin->parseEPGFileInfos(parser, baseURL);
    delete parser;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    std::string error;
    if (!emu::enterPrivateNamespace(*argv, &error))
        fail("cannot create a private user and mount namespace: " + error);
    // Programs that libFuzzer starts itself (-fork, -jobs) share the root.
    if (!std::getenv(kRootMounted)) {
        if (!emu::mountReceiverRoot(velmfuzz::scratchDir() + "/root", {VELM_SOURCE_DIR, VELM_BUILD_DIR}, &error))
            fail(error);
        std::atexit(unmountRoot);
        setenv(kRootMounted, "1", 1);
    }
    setenv("TZ", "<+0130>-1:30", 1);
    emu::setLogSink(nullptr);

    const char wrongRoot[] = "<?xml version=\"1.0\"?>\n<NotVelmoraEPG/>\n";
    velmfuzz::writeFile("/etc/VelmEPG.xml", reinterpret_cast<const uint8_t*>(wrongRoot), sizeof wrongRoot - 1);
    plugin = new eVelmEPGPlugin;
    if (plugin->thread_running())
        fail("the plug-in started its worker without a configuration");
    VELM_REQUIRE(plugin->parseEPGFileInfos(nullptr, kBaseURL) == 0, "no parser reads as no index");
    emu::clearLog();
    emu::clearShownBoxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velmfuzz::writeFile(kIndexPath, data, size);
    const int ok = readIndex(kIndexPath, kBaseURL);
    emu::clearLog();
    if (!ok)
        return 0;

    const std::list<EPGFileInfo> read = plugin->epgFileInfos;
    const unsigned int crc = plugin->getEPGFileInfosCRC(plugin->epgFileInfos);
    if (crc == 0)
        return 0;  // nothing to fingerprint: the cache is not written

    plugin->fileInfosCRCs.clear();
    plugin->saveEPGFileInfosCache(kGroupID);
    char cachePath[64];
    std::snprintf(cachePath, sizeof cachePath, "/tmp/velmepgfileinfo.%08x.xml", kGroupID);
    VELM_REQUIRE(readIndex(cachePath, eString()) == 1, "the index cache reads back");
    emu::clearLog();

    const std::list<EPGFileInfo>& back = plugin->epgFileInfos;
    VELM_REQUIRE(back.size() == read.size(), "the index cache holds " + std::to_string(back.size()) + " records, not " +
                                                 std::to_string(read.size()));
    auto b = back.begin();
    for (const EPGFileInfo& info : read) {
        const std::string expected = describe(cached(info));
        const std::string got = describe(*b++);
        VELM_REQUIRE(got == expected, "a record comes back from the cache as\n  " + got + "\nnot\n  " + expected);
    }
    VELM_REQUIRE(plugin->getEPGFileInfosCRC(plugin->epgFileInfos) == crc, "the cached index has the same fingerprint");
    return 0;
}
