// EPG data files from a real HTTP server, through real wget, bunzip2 and gunzip,
// into the receiver's EPG cache.
#include <gtest/gtest.h>

#include <dirent.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "eit/eit_codec.h"
#include "emu/config_file.h"
#include "emu/epg_cache_access.h"
#include "emu/log.h"
#include "velmhost/receiver_clock.h"
#include "epg/plugin/epg_plugin.h"
#include "host/econfig.h"
#include "host/epgcache.h"
#include "tests/support/feed_fixture.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tests/support/update_hook.h"

namespace {

using velmtest::fileExists;
using velmtest::writeTextFile;

const std::string kCache = "/var/epgcache";

using velmtest::namesIn;

std::string stored(const EPGFileInfo& info, uint32_t group, const char* suffix)
{
    char id[16];
    snprintf(id, sizeof id, "%08x", group);
    return info.md5 + "." + id + ".velmepg" + suffix;
}

// A command this process runs whose command line holds 'needle' (the runner
// makes each command a process group of its own); 0 when there is none.
pid_t commandProcess(const std::string& needle)
{
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = velmtest::readTextFile("/proc/" + std::to_string(pid) + "/stat");
        int ppid = 0;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1)
            continue;
        if (ppid == getpid() &&
            velmtest::readTextFile("/proc/" + std::to_string(pid) + "/cmdline").find(needle) != std::string::npos) {
            found = pid;
            break;
        }
    }
    if (proc)
        closedir(proc);
    return found;
}

// True while a process of the group is alive (not a zombie).
bool groupAlive(pid_t group)
{
    bool alive = false;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const std::string stat = velmtest::readTextFile(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z')
            alive = true;
    }
    if (proc)
        closedir(proc);
    return alive;
}

int countLines(const std::string& needle)
{
    int n = 0;
    for (const auto& line : emu::logLines())
        n += line.find(needle) != std::string::npos;
    return n;
}

class DataFilesTest : public PluginReceiverTest {
protected:
    static constexpr uint32_t kGroup = 0x1234abcd;

    void TearDown() override
    {
        emu::resumeClock();
        emu::setTimeScale(1);
        feed_.reset();
        PluginReceiverTest::TearDown();
    }

    // A receiver whose worker has nothing to do: no cached index, no groups.
    void start(bool cacheFiles, const std::string& extra = "")
    {
        writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG><EPGCacheFolder>" + kCache + "</EPGCacheFolder><CacheEPGFiles>" +
                                              (cacheFiles ? "true" : "false") + "</CacheEPGFiles>" + extra +
                                              "</VelmoraEPG>");
        mkdir(kCache.c_str(), 0755);
        startReceiver();
        ASSERT_TRUE(plugin()->thread_running());
        // Sleeps pass ten times faster; downloads keep their real pace.
        emu::setTimeScale(10);
        feed_ = std::make_unique<velmtest::ServedFeed>("/tmp/www");
        now_ = time(nullptr);
    }

    std::string titleNow(int onid, int tsid, int sid)
    {
        eServiceReferenceDVB ref(0, tsid, onid, sid, 1);
        EITEvent* ev = eEPGCache::getInstance()->lookupEvent(ref, static_cast<long>(time(nullptr)));
        std::string title = "(none)";
        if (ev)
            for (Descriptor* d : ev->descriptor)
                if (d->Tag() == DESCR_SHORT_EVENT)
                    title = emu::eit::textToUtf8(static_cast<ShortEventDescriptor*>(d)->event_name);
        delete ev;
        return title;
    }

    int process(std::list<EPGFileInfo> infos) { return plugin()->processEPGFiles(kGroup, infos); }

    std::list<EPGFileInfo> threeForms()
    {
        return {feed_->publish("plain.dat", feed::none, 1, 1, 1, "Plain show", now_),
                feed_->publish("packed.dat", feed::bzip2, 1, 1, 2, "Bzip2 show", now_),
                feed_->publish("zipped.dat", feed::gzip, 1, 1, 3, "Gzip show", now_)};
    }

    std::unique_ptr<velmtest::ServedFeed> feed_;
    int64_t now_ = 0;
};

TEST_F(DataFilesTest, PlainBzip2AndGzipFilesReachTheGuideAndLeaveNothingBehind)
{
    start(false);
    auto infos = threeForms();
    EXPECT_EQ(process(infos), 1);
    EXPECT_EQ(titleNow(1, 1, 1), "Plain show");
    EXPECT_EQ(titleNow(1, 1, 2), "Bzip2 show");
    EXPECT_EQ(titleNow(1, 1, 3), "Gzip show");
    EXPECT_EQ(plugin()->processedEPGFiles.size(), 3u);
    EXPECT_EQ(countLines("[VelmEPG] epg data loaded."), 3);
    EXPECT_EQ(countLines("[VelmEPG] got EPGUpdated signal..."), 3);
    EXPECT_TRUE(namesIn(kCache).empty());
    for (const auto& name : namesIn("/tmp"))
        EXPECT_EQ(name.rfind("epg.dat", 0), std::string::npos) << name << " left in /tmp";

    // Loaded files are remembered: a second pass fetches nothing.
    const size_t before = emu::logLineCount();
    EXPECT_EQ(process(infos), 1);
    EXPECT_EQ(emu::waitForLogLine("[VelmEPG] downloading", before, 0), -1);
}

TEST_F(DataFilesTest, StoredCopiesServeLaterLoadsInEachForm)
{
    start(true);
    auto infos = threeForms();
    ASSERT_EQ(process(infos), 1);
    const std::set<std::string> storedNames = {stored(infos.front(), kGroup, ""),
                                               stored(*std::next(infos.begin()), kGroup, ".bz2"),
                                               stored(infos.back(), kGroup, ".gz")};
    EXPECT_EQ(namesIn(kCache), storedNames);
    EXPECT_EQ(velmtest::readTextFile(kCache + "/" + stored(infos.back(), kGroup, ".gz")),
              velmtest::readTextFile("/tmp/www/zipped.dat.gz"))
        << "a stored download keeps its packing";

    // No network any more: everything comes from the cache folder, and stays there.
    feed_->stopServer();
    eEPGCacheAccess::clear(*eEPGCache::getInstance());
    plugin()->processedEPGFiles.clear();
    emu::clearLog();
    EXPECT_EQ(process(infos), 1);
    EXPECT_EQ(countLines("[VelmEPG] local cache file found, download canceled..."), 3);
    EXPECT_EQ(titleNow(1, 1, 2), "Bzip2 show");
    EXPECT_EQ(namesIn(kCache), storedNames);

    // Without CacheEPGFiles a stored copy is still used, then removed.
    writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG><EPGCacheFolder>" + kCache + "</EPGCacheFolder></VelmoraEPG>");
    plugin()->reloadConfigFile();
    plugin()->processedEPGFiles.clear();
    emu::clearLog();
    EXPECT_EQ(process(infos), 1);
    EXPECT_EQ(countLines("[VelmEPG] local cache file found, download canceled..."), 3);
    EXPECT_EQ(titleNow(1, 1, 3), "Gzip show");
    EXPECT_TRUE(namesIn(kCache).empty());
}

TEST_F(DataFilesTest, AStoredCopyInAnotherFormWinsAndChangesTheRecord)
{
    start(true);
    EPGFileInfo packed = feed_->publish("packed.dat", feed::bzip2, 1, 1, 2, "Bzip2 show", now_);
    EPGFileInfo asPlain = packed;
    asPlain.compress = compressNone;
    asPlain.url = feed_->server().url("nothing-here");
    writeTextFile(kCache + "/" + stored(packed, kGroup, ".bz2"), velmtest::readTextFile("/tmp/www/packed.dat.bz2"));
    // A gzip copy too: the plain form would come first, then bzip2.
    writeTextFile(kCache + "/" + stored(packed, kGroup, ".gz"), "not used");
    std::list<EPGFileInfo> infos = {asPlain};
    EXPECT_EQ(plugin()->processEPGFiles(kGroup, infos), 1);
    EXPECT_EQ(infos.front().compress, compressBzip2) << "the change stays in the list";
    EXPECT_EQ(titleNow(1, 1, 2), "Bzip2 show");
    EXPECT_TRUE(fileExists(kCache + "/" + stored(packed, kGroup, ".bz2")));
}

// A stored copy that cannot be renamed to the download name (a folder has
// that name) is left where it is, whole; once the name is free it loads.
TEST_F(DataFilesTest, AStoredCopyThatCannotBeRenamedStaysInPlace)
{
    start(true);
    EPGFileInfo packed = feed_->publish("packed.dat", feed::bzip2, 1, 1, 2, "Bzip2 show", now_);
    const std::string copy = kCache + "/" + stored(packed, kGroup, ".bz2");
    const std::string bytes = velmtest::readTextFile("/tmp/www/packed.dat.bz2");
    writeTextFile(copy, bytes);
    ASSERT_EQ(mkdir((kCache + "/epg.dat.bz2").c_str(), 0755), 0);
    writeTextFile(kCache + "/epg.dat.bz2/inside", "x");

    EXPECT_EQ(process({packed}), 0);
    EXPECT_EQ(countLines("cannot replace " + kCache + "/epg.dat.bz2"), 2) << "the copy, then the download";
    ASSERT_TRUE(fileExists(copy)) << "a stored copy was deleted";
    EXPECT_EQ(velmtest::readTextFile(copy), bytes);

    velmtest::removeTree(kCache + "/epg.dat.bz2");
    emu::clearLog();
    EXPECT_EQ(process({packed}), 1);
    EXPECT_EQ(countLines("[VelmEPG] local cache file found, download canceled..."), 1);
    EXPECT_EQ(titleNow(1, 1, 2), "Bzip2 show");
}

TEST_F(DataFilesTest, BadDataFailsAndIsCleanedUp)
{
    const char* const kMd5Error = "[VelmEPG] md5 error!";
    const char* const kDownloadFailed = "[VelmEPG] failed to download epg file!";
    start(false);
    EPGFileInfo good = feed_->publish("good.dat", feed::none, 1, 1, 1, "Good", now_);
    EPGFileInfo wrongMd5 = good;
    wrongMd5.md5 = std::string(32, '0');
    EPGFileInfo missing = good;
    missing.url = feed_->server().url("missing.dat");
    missing.md5 = std::string(32, '1');
    EPGFileInfo missingPacked = missing;
    missingPacked.compress = compressBzip2;
    missingPacked.md5 = std::string(32, '2');
    EPGFileInfo deadServer = good;
    deadServer.url = "http://127.0.0.1:9/nowhere.dat";
    deadServer.md5 = std::string(32, '3');
    struct Case {
        const char* name;
        EPGFileInfo info;
        const char* logLine;
    } cases[] = {
        // Bytes arrived and differ: an md5 error. Nothing arrived (a 404, a
        // refused connection): a failed download, and no md5 error.
        {"wrong md5", wrongMd5, kMd5Error},
        {"not on the server", missing, kDownloadFailed},
        {"packed and not on the server", missingPacked, kDownloadFailed},
        {"no server", deadServer, kDownloadFailed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu::clearLog();
        EXPECT_EQ(process({c.info}), 0);
        EXPECT_EQ(countLines(c.logLine), 1);
        for (const char* other : {kMd5Error, kDownloadFailed}) {
            if (other != c.logLine) {
                EXPECT_EQ(countLines(other), 0) << other;
            }
        }
        EXPECT_EQ(countLines("[VelmEPG] epg data loaded."), 0);
        EXPECT_TRUE(namesIn(kCache).empty());
        EXPECT_FALSE(fileExists("/tmp/epg.dat"));
        EXPECT_TRUE(plugin()->processedEPGFiles.empty());
    }
    EXPECT_EQ(titleNow(1, 1, 1), "(none)");
}

TEST_F(DataFilesTest, TheWindowDecidesToTheSecond)
{
    start(false, "<EPGCacheHours>2</EPGCacheHours>");
    const time_t t = 1800000000;
    emu::freezeClock(t);
    struct Case {
        const char* name;
        time_t start, end;
        bool taken;
    } cases[] = {
        {"starts when the window ends", t + 2 * 3600, t + 3 * 3600, false},
        {"starts a second before", t + 2 * 3600 - 1, t + 3 * 3600, true},
        {"ended an hour ago", t - 7200, t - 3600, true},
        {"ended an hour and a second ago", t - 7200, t - 3601, false},
    };
    std::list<EPGFileInfo> infos;
    int n = 0;
    for (auto& c : cases) {
        EPGFileInfo info;
        info.url = "http://127.0.0.1:9/case" + std::to_string(n++) + ".dat";
        info.md5 = std::string(32, static_cast<char>('a' + n));
        info.startTime = c.start;
        info.endTime = c.end;
        infos.push_back(info);
    }
    process(infos);
    n = 0;
    for (auto& c : cases)
        EXPECT_EQ(countLines("case" + std::to_string(n++) + ".dat..."), c.taken ? 1 : 0) << c.name;

    // No configured number of hours makes the window wrap around.
    EPGFileInfo late;
    late.url = "http://127.0.0.1:9/late.dat";
    late.md5 = std::string(32, 'f');
    late.startTime = 2145900000;
    late.endTime = 2145916799;
    for (const char* hours : {"2147483647", "-2147483648"}) {
        writeTextFile("/etc/VelmEPG.xml", std::string("<VelmoraEPG><EPGCacheFolder>") + kCache +
                                              "</EPGCacheFolder><EPGCacheHours>" + hours +
                                              "</EPGCacheHours></VelmoraEPG>");
        plugin()->reloadConfigFile();
        emu::clearLog();
        process({late});
        EXPECT_EQ(countLines("late.dat..."), hours[0] == '-' ? 0 : 1) << hours;
    }
}

TEST_F(DataFilesTest, TwoRecordsWithOneMd5LoadOnce)
{
    start(false);
    EPGFileInfo first = feed_->publish("one.dat", feed::none, 1, 1, 1, "Once", now_);
    EPGFileInfo second = first;
    second.url = feed_->server().url("one-again.dat");
    EXPECT_EQ(process({first, second}), 1);
    EXPECT_EQ(countLines("[VelmEPG] downloading"), 1);
    EXPECT_EQ(plugin()->processedEPGFiles.size(), 1u);
}

// "Already processed" is a matter of the md5 text alone (the same bytes), among
// the files remembered since the start or the last clearEPG; an entry whose file
// ended more than an hour ago leaves when another file is remembered.
TEST_F(DataFilesTest, AlreadyProcessedMeansAnEqualMd5AmongTheRememberedFiles)
{
    start(false);
    const time_t t = 1800000000;
    emu::freezeClock(t);
    auto record = [&](const std::string& md5, const std::string& name, time_t end) {
        EPGFileInfo info;
        info.url = "http://127.0.0.1:9/" + name;
        info.md5 = md5;
        info.startTime = t - 7200;
        info.endTime = end;
        return info;
    };
    const std::string a(32, 'a');
    EPGFileInfo loaded = record(a, "a.dat", t + 3600);
    eVelmEPGPlugin* p = plugin();
    EXPECT_EQ(p->epgFileProcessed(loaded), 0);
    p->markProcessed(loaded);

    EPGFileInfo otherForm = record(a, "elsewhere/a.dat.bz2", t + 7200);
    otherForm.compress = compressBzip2;
    std::string lastDigit = a, upper = a;
    lastDigit.back() = 'b';
    upper[0] = 'A';
    struct Case {
        const char* name;
        EPGFileInfo info;
        int processed;
    } cases[] = {
        {"the same record", loaded, 1},
        {"the same md5 under another url, packing and times", otherForm, 1},
        {"another md5", record(std::string(32, 'b'), "a.dat", t + 3600), 0},
        {"the last digit differs", record(lastDigit, "a.dat", t + 3600), 0},
        {"the md5 in upper case", record(upper, "a.dat", t + 3600), 0},
        {"a part of the md5", record(a.substr(0, 31), "a.dat", t + 3600), 0},
        {"an empty md5", record("", "a.dat", t + 3600), 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(p->epgFileProcessed(c.info), c.processed) << c.name;

    // Expired entries leave at the next markProcessed, and only they: a copy of
    // an md5 that is still in the window keeps it processed.
    EPGFileInfo hourAgo = record(std::string(32, 'c'), "c.dat", t - 3600);
    EPGFileInfo longAgo = record(std::string(32, 'd'), "d.dat", t - 3601);
    EPGFileInfo aExpired = record(a, "a-old.dat", t - 3601);
    for (EPGFileInfo* info : {&hourAgo, &longAgo, &aExpired}) {
        p->markProcessed(*info);
        EXPECT_EQ(p->epgFileProcessed(*info), 1) << info->url << " is remembered until the next one";
    }
    // Each markProcessed removed what had expired before it: 'longAgo' went
    // with the last one, and 'aExpired' is still there.
    EXPECT_EQ(p->processedEPGFiles.size(), 3u);
    EPGFileInfo later = record(std::string(32, 'e'), "e.dat", t + 60);
    p->markProcessed(later);
    EXPECT_EQ(p->processedEPGFiles.size(), 3u);
    EXPECT_EQ(p->epgFileProcessed(longAgo), 0);
    EXPECT_EQ(p->epgFileProcessed(hourAgo), 1) << "ended an hour ago to the second: kept";
    EXPECT_EQ(p->epgFileProcessed(loaded), 1) << "an expired copy of its md5 took the md5 along";

    // clearEPG forgets every file; what is remembered afterwards counts again.
    p->clearEPG();
    EXPECT_TRUE(p->processedEPGFiles.empty());
    for (auto& c : cases)
        EXPECT_EQ(p->epgFileProcessed(c.info), 0) << c.name;
    EXPECT_EQ(p->epgFileProcessed(hourAgo), 0);
    p->markProcessed(otherForm);
    EXPECT_EQ(p->epgFileProcessed(loaded), 1);
    EXPECT_EQ(p->epgFileProcessed(hourAgo), 0);
}

TEST_F(DataFilesTest, ACacheThatNeverSignalsStillEndsTheLoad)
{
    start(false);
    eEPGCacheAccess::setSignalsUpdates(*eEPGCache::getInstance(), false);
    EXPECT_EQ(process({feed_->publish("quiet.dat", feed::none, 1, 1, 1, "Quiet", now_)}), 1);
    EXPECT_EQ(countLines("[VelmEPG] epg data loaded."), 1);
    EXPECT_EQ(countLines("[VelmEPG] got EPGUpdated signal..."), 0);
    EXPECT_FALSE(plugin()->waitingEPGUpdate);
    EXPECT_EQ(titleNow(1, 1, 1), "Quiet");
}

// Each load is one exchange with the cache: start (3), load (11), the cache's
// update, end (4), all under the folder of that file; the key goes back after it.
TEST_F(DataFilesTest, EachLoadIsStartedLoadedAndEndedUnderItsFolder)
{
    start(false);
    eConfig* store = eConfig::instance;
    eEPGCache& cache = *eEPGCache::getInstance();
    store->setKey("/extras/epgcachepath", "/media/usb");
    store->setKey("/extras/epgfile", "guide.eit");
    eEPGCacheAccess::clearExchange(cache);
    emu::clearConfigChanges();
    EXPECT_EQ(process({feed_->publish("plain.dat", feed::none, 1, 1, 1, "Plain show", now_),
                       feed_->publish("zipped.dat", feed::gzip, 1, 1, 2, "Gzip show", now_)}),
              1);
    EXPECT_EQ(eEPGCacheAccess::exchange(cache),
              (std::vector<std::string>{"3 /var/epgcache guide.eit", "11 /var/epgcache guide.eit", "update",
                                        "4 /var/epgcache guide.eit", "3 /tmp guide.eit", "11 /tmp guide.eit",
                                        "update", "4 /tmp guide.eit"}));
    std::vector<std::string> changes;
    for (const auto& c : emu::configChanges())
        changes.push_back(c.key + " " + c.before.value_or("-") + " -> " + c.after.value_or("-"));
    EXPECT_EQ(changes, (std::vector<std::string>{"/extras/epgcachepath s:/media/usb -> s:/var/epgcache",
                                                 "/extras/epgcachepath s:/var/epgcache -> s:/media/usb",
                                                 "/extras/epgcachepath s:/media/usb -> s:/tmp",
                                                 "/extras/epgcachepath s:/tmp -> s:/media/usb"}));
    EXPECT_EQ(titleNow(1, 1, 1), "Plain show");
    EXPECT_EQ(titleNow(1, 1, 2), "Gzip show");
}

// A cache may take seconds over a load: the plug-in waits up to ten seconds
// for its update before it ends the load.
TEST_F(DataFilesTest, ASlowCacheIsWaitedFor)
{
    start(false);
    emu::setTimeScale(4);  // four receiver seconds of room on either side are a real second
    eEPGCache& cache = *eEPGCache::getInstance();
    eEPGCacheAccess::setUpdateDelay(cache, 4);
    eEPGCacheAccess::clearExchange(cache);
    EXPECT_EQ(process({feed_->publish("slow.dat", feed::none, 1, 1, 1, "Slow show", now_)}), 1);
    EXPECT_EQ(eEPGCacheAccess::exchange(cache), (std::vector<std::string>{"3 /var/epgcache -", "11 /var/epgcache -",
                                                                          "update", "4 /var/epgcache -"}));
    EXPECT_EQ(countLines("[VelmEPG] got EPGUpdated signal..."), 1);
    EXPECT_EQ(titleNow(1, 1, 1), "Slow show");
}

// A file that failed is tried again in the next pass, up to three passes; a
// loaded one is not. "late" reaches the server once the first load is done.
TEST_F(DataFilesTest, AnUpdateRetriesTheFilesThatFailedInThreePasses)
{
    start(false);
    const EPGFileInfo late = feed_->publish("late.dat", feed::none, 1, 1, 1, "Late show", now_);
    ASSERT_EQ(rename("/tmp/www/late.dat", "/tmp/late.dat"), 0);
    const EPGFileInfo gone = feed_->publish("gone.dat", feed::none, 1, 1, 2, "Gone show", now_);
    ASSERT_EQ(unlink("/tmp/www/gone.dat"), 0);
    const EPGFileInfo first = feed_->publish("first.dat", feed::none, 1, 1, 3, "First show", now_);
    velmtest::UpdateHook publishLate([] { rename("/tmp/late.dat", "/tmp/www/late.dat"); });
    plugin()->epgFileInfos = {late, gone, first};
    EXPECT_EQ(plugin()->updateEPG(kGroup), 0) << "one file never loaded";
    for (const auto& [info, attempts] : {std::make_pair(late, 2), std::make_pair(gone, 3), std::make_pair(first, 1)})
        EXPECT_EQ(countLines("[VelmEPG] downloading " + info.url + "..."), attempts) << info.url;
    EXPECT_EQ(titleNow(1, 1, 1), "Late show");
    EXPECT_EQ(titleNow(1, 1, 2), "(none)");
    EXPECT_EQ(titleNow(1, 1, 3), "First show");
}

TEST_F(DataFilesTest, TheCachePathKeyPointsAtTheDataFileAndIsRestored)
{
    start(false);
    eConfig* store = eConfig::instance;
    struct Case {
        const char* name;
        const char* before;  // null: unset
        feed::Compression how;
        const char* loadedFrom;
        const char* after;
    } cases[] = {
        {"set, plain file", "/media/usb", feed::none, "/var/epgcache/epg.dat", "/media/usb"},
        {"unset, packed file", nullptr, feed::gzip, "/tmp/epg.dat", "/hdd"},
        {"empty, packed file", "", feed::bzip2, "/tmp/epg.dat", "/hdd"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->delKey("/extras/epgcachepath");
        if (c.before)
            store->setKey("/extras/epgcachepath", c.before);
        emu::clearLog();
        ASSERT_EQ(process({feed_->publish("f" + std::to_string(n), c.how, 1, 1, 10 + n, "Show", now_)}), 1);
        ++n;
        EXPECT_EQ(countLines(std::string("from ") + c.loadedFrom + " "), 1);
        char* value = nullptr;
        ASSERT_EQ(store->getKey("/extras/epgcachepath", value), 0);
        EXPECT_STREQ(value, c.after);
        free(value);
    }
}

// The receiver names the file its EPG cache reads ("/extras/epgfile"); the
// plug-in puts the data there, whatever the packing, and cleans up after it.
TEST_F(DataFilesTest, TheReceiversFileNameKeyNamesTheDataFile)
{
    start(false);
    eConfig* store = eConfig::instance;
    store->setKey("/extras/epgfile", "guide.eit");
    EXPECT_EQ(process({feed_->publish("plain.dat", feed::none, 1, 1, 1, "Plain show", now_),
                       feed_->publish("packed.dat", feed::bzip2, 1, 1, 2, "Bzip2 show", now_)}),
              1);
    EXPECT_EQ(countLines("from /var/epgcache/guide.eit "), 1);
    EXPECT_EQ(countLines("from /tmp/guide.eit "), 1);
    EXPECT_EQ(titleNow(1, 1, 2), "Bzip2 show");
    EXPECT_TRUE(namesIn(kCache).empty());
    for (const auto& name : namesIn("/tmp"))
        EXPECT_EQ(name.rfind("guide.eit", 0), std::string::npos) << name << " left in /tmp";

    // An empty name is used as it is: it names the folder itself, which is no
    // data file. The load fails, the folder survives and no download is left.
    store->setKey("/extras/epgfile", "");
    emu::clearLog();
    EXPECT_EQ(process({feed_->publish("other.dat", feed::none, 1, 1, 3, "Other show", now_)}), 0);
    EXPECT_EQ(countLines("[VelmEPG] failed to download epg file!"), 1);
    EXPECT_TRUE(fileExists(kCache + "/."));
    EXPECT_TRUE(namesIn(kCache).empty());
    store->delKey("/extras/epgfile");
}

// The plug-in does not create its cache folder: without it nothing can be
// downloaded, which the log says, for every packing.
TEST_F(DataFilesTest, AMissingCacheFolderFailsEachFileWithALogLine)
{
    start(false, "<EPGCacheFolder>/var/nowhere</EPGCacheFolder>");
    EXPECT_EQ(process({feed_->publish("plain.dat", feed::none, 1, 1, 1, "Plain show", now_),
                       feed_->publish("packed.dat", feed::gzip, 1, 1, 2, "Gzip show", now_)}),
              0);
    EXPECT_EQ(countLines("[VelmEPG] failed to download epg file!"), 2);
    EXPECT_EQ(countLines("[VelmEPG] epg data loaded."), 0);
    EXPECT_TRUE(plugin()->processedEPGFiles.empty());
    EXPECT_FALSE(fileExists("/var/nowhere"));
}

TEST_F(DataFilesTest, AddressesAndMd5TextsCannotReachTheShellOrLeaveTheFolder)
{
    start(false);
    // A name with "&" and a query string must reach wget whole.
    EPGFileInfo odd = feed_->publish("a&b.dat", feed::none, 1, 1, 1, "Odd name", now_);
    odd.url = feed_->server().url("a&b.dat?x=1&y=2");
    EXPECT_EQ(process({odd}), 1);
    EXPECT_EQ(titleNow(1, 1, 1), "Odd name");
    EXPECT_NE(feed_->server().requests().find("GET /a&b.dat?x=1&y=2 "), std::string::npos);

    EPGFileInfo injected = odd;
    injected.md5 = std::string(32, '4');
    injected.url = "http://127.0.0.1:9/x'; touch /tmp/pwned; echo '";
    EPGFileInfo escaping = odd;
    escaping.md5 = "../../../../tmp/outside/file";
    EPGFileInfo shortMd5 = odd;
    shortMd5.md5 = "abc";
    emu::clearLog();
    EXPECT_EQ(process({injected, escaping, shortMd5}), 0);
    EXPECT_FALSE(fileExists("/tmp/pwned"));
    EXPECT_FALSE(fileExists("/tmp/outside"));
    EXPECT_EQ(countLines("has no valid md5 sum"), 2);
}

// Unpacking runs like a download: a clear-and-redownload request ends it within
// a second, whatever the unpacker does (here it is frozen as soon as it shows),
// and nothing of it is left.
TEST_F(DataFilesTest, ARequestEndsAnUnpackingAtOnce)
{
    start(false);
    std::string data(4 << 20, '\0'), packed, error;
    unsigned seed = 7;
    for (char& c : data)
        c = static_cast<char>(rand_r(&seed));
    ASSERT_TRUE(feed::compress(data, feed::bzip2, packed, &error)) << error;
    writeTextFile("/tmp/www/random.dat.bz2", packed);
    EPGFileInfo info;
    info.url = feed_->server().url("random.dat.bz2");
    info.md5 = feed::md5Hex(data);
    info.compress = compressBzip2;
    info.startTime = static_cast<time_t>(now_ - 600);
    info.endTime = static_cast<time_t>(now_ + 3600);

    std::atomic<int> result{-1};
    std::thread load([&] { result = plugin()->processEPGFile(kGroup, info); });
    pid_t command = 0;
    for (int i = 0; i < 20000 && !command && result == -1; ++i) {
        command = commandProcess("bunzip2");
        if (!command)
            usleep(1000);
    }
    ASSERT_GT(command, 0) << "no unpacking seen";
    // Its own group, unless something other than the runner started it.
    const pid_t group = getpgid(command) == getpgrp() ? 0 : getpgid(command);
    ::kill(group ? -group : command, SIGSTOP);
    const auto asked = std::chrono::steady_clock::now();
    plugin()->redownloadRequested = true;
    while (result == -1 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
        usleep(10000);
    const auto took = std::chrono::steady_clock::now() - asked;
    if (result == -1)
        ::kill(group ? -group : command, SIGKILL);  // lets a runner that does not stop it finish
    load.join();
    plugin()->redownloadRequested = false;

    EXPECT_EQ(result, 0);
    EXPECT_LT(took, std::chrono::seconds(2)) << "the request waited for the unpacker";
    ASSERT_GT(group, 0) << "the unpacker did not run in a group of its own";
    for (int i = 0; i < 200 && groupAlive(group); ++i)
        usleep(10000);
    EXPECT_FALSE(groupAlive(group));
    for (const auto& name : namesIn("/tmp"))
        EXPECT_NE(name.rfind("epg.dat", 0), 0u) << name << " left in /tmp";
}

TEST_F(DataFilesTest, UpdateRunsTheCleanupFirstAndStopsOnARequest)
{
    start(false);
    plugin()->epgFileInfos.clear();
    EXPECT_EQ(plugin()->updateEPG(kGroup), 1) << "an empty list is up to date at once";

    writeTextFile(kCache + "/" + std::string(32, '5') + ".1234abcd.velmepg", "old");
    plugin()->epgFileInfos = {feed_->publish("later.dat", feed::none, 1, 1, 1, "Later", now_)};
    plugin()->redownloadRequested = true;
    EXPECT_EQ(plugin()->updateEPG(kGroup), 0);
    EXPECT_TRUE(namesIn(kCache).empty()) << "the cleanup ran before the request was seen";
    EXPECT_EQ(countLines("[VelmEPG] downloading"), 0);
    plugin()->redownloadRequested = false;
}

}  // namespace
