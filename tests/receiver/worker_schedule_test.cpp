// The worker's schedule with the receiver's clock running 60 times faster: a
// minute of schedule passes in a second. Attempts are read from the log, with
// the receiver time of each line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "emu/console_app_access.h"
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

using velmtest::writeTextFile;

std::vector<double> timesOf(const std::string& needle)
{
    std::vector<double> t;
    for (const auto& e : emu::logEntries())
        if (e.text.find(needle) != std::string::npos)
            t.push_back(e.at);
    return t;
}

// Waits (real time) until 'n' log lines contain the text.
bool waitLines(const std::string& needle, size_t n, int seconds = 30)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (timesOf(needle).size() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits until the receiver clock has advanced by 'seconds'.
void receiverWait(int seconds)
{
    const time_t until = time(nullptr) + seconds;
    while (time(nullptr) < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Processes below this one whose command line mentions 'text'.
bool processRunningWith(const std::string& text)
{
    DIR* d = opendir("/proc");
    bool found = false;
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || atoi(e->d_name) == getpid())
            continue;
        std::string cmd = velmtest::readTextFile(std::string("/proc/") + e->d_name + "/cmdline");
        for (char& c : cmd)
            if (c == '\0')
                c = ' ';
        found = found || cmd.find(text) != std::string::npos;
    }
    if (d)
        closedir(d);
    return found;
}

const char* const kAttempt = "[VelmEPG] updating epg info...";

class WorkerScheduleTest : public PluginReceiverTest {
protected:
    void TearDown() override
    {
        stopReceiver();
        emu::setCommandEndsReported(true);
        emu::resumeClock();
        emu::setTimeScale(1);
        feed_.reset();
        PluginReceiverTest::TearDown();
    }

    // Serves an index with 'files' small data files under "good/index.xml";
    // "bad/index.xml" does not exist.
    void serve(int files)
    {
        feed_ = std::make_unique<velmtest::ServedFeed>("/tmp/www");
        mkdir("/tmp/www/good", 0755);
        std::vector<feed::Record> records;
        for (int i = 0; i < files; ++i) {
            EPGFileInfo info = feed_->publish("good/f" + std::to_string(i), feed::none, 1, 1, 1 + i,
                                              "Show " + std::to_string(i), time(nullptr));
            records.push_back(velmtest::ServedFeed::recordOf("f" + std::to_string(i), info));
        }
        writeTextFile("/tmp/www/good/index.xml", feed::indexDocument(records));
    }
    std::string good() { return feed_->server().url("good/index.xml"); }
    std::string bad() { return feed_->server().url("bad/index.xml"); }

    static std::string group(const std::vector<std::string>& urls, const char* type = "sequence")
    {
        std::string g = std::string("<EPGInfoURLGroup type=\"") + type + "\">";
        for (auto& u : urls)
            g += "<EPGInfoURL>" + u + "</EPGInfoURL>";
        return g + "</EPGInfoURLGroup>";
    }

    void start(const std::string& groups, int intervalMinutes, int retryTimes, bool autoDownload,
               double scale = 60)
    {
        writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG>" + groups + "<EPGUpdateInterval>" +
                                              std::to_string(intervalMinutes) + "</EPGUpdateInterval><RetryTimes>" +
                                              std::to_string(retryTimes) +
                                              "</RetryTimes><EPGCacheFolder>/var/epgcache</EPGCacheFolder>"
                                              "</VelmoraEPG>");
        mkdir("/var/epgcache", 0755);
        if (autoDownload)
            writeTextFile("/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");
        emu::setTimeScale(scale);
        startReceiver();
    }

    std::unique_ptr<velmtest::ServedFeed> feed_;
};

TEST_F(WorkerScheduleTest, ANewCycleStartsAtTheFirstWaitEndingAfterTheInterval)
{
    serve(1);
    start(group({good()}), 1, 10, true);
    ASSERT_TRUE(waitLines(kAttempt, 3));
    auto t = timesOf(kAttempt);
    for (int i = 1; i < 3; ++i) {
        EXPECT_GT(t[i] - t[i - 1], 60) << "cycle " << i;
        // An attempt's own time counts too; on a loaded machine a real second is
        // a receiver minute, so the bound leaves room for it.
        EXPECT_LT(t[i] - t[i - 1], 60 + 30 + 30) << "cycle " << i;
    }
    EXPECT_EQ(timesOf("[VelmEPG] epg data loaded.").size(), 1u) << "a loaded file is not loaded again";
}

// The interval to the second, on a stopped receiver clock: the waits that end
// exactly one interval after the attempt began start no new cycle; the first
// one ending a second later does.
TEST_F(WorkerScheduleTest, ANewCycleStartsOnlyOnceTheIntervalIsPassedToTheSecond)
{
    serve(1);
    const time_t began = time(nullptr);
    emu::freezeClock(began);
    start(group({good()}), 1, 3, true);
    ASSERT_TRUE(waitLines("[VelmEPG] epg data loaded.", 1));
    ASSERT_EQ(timesOf(kAttempt).size(), 1u);
    emu::freezeClock(began + 60);
    // Waits of 30 receiver seconds are half a real second: three end here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(timesOf(kAttempt).size(), 1u) << "a new cycle when the interval had passed, not more";
    emu::freezeClock(began + 61);
    EXPECT_TRUE(waitLines(kAttempt, 2, 10)) << "no new cycle a second past the interval";
}

TEST_F(WorkerScheduleTest, AFailingGroupIsRetriedOnlyInCyclesAfterTheFirst)
{
    serve(0);
    start(group({bad()}), 2, 3, true);
    ASSERT_TRUE(waitLines(kAttempt, 5, 60));
    auto t = timesOf(kAttempt);
    EXPECT_GT(t[1] - t[0], 120) << "no retry after the first attempt after start";
    EXPECT_LT(t[1] - t[0], 120 + 30 + 30);
    for (int i = 2; i <= 3; ++i) {
        EXPECT_GT(t[i] - t[i - 1], 29) << "retry " << i;
        EXPECT_LT(t[i] - t[i - 1], 30 + 30) << "retry " << i;
    }
    EXPECT_GT(t[4] - t[3], 120) << "three attempts in all, then the next cycle";
    EXPECT_GE(timesOf("[VelmEPG] failed to download velmora epg info file!").size(), 4u);
}

TEST_F(WorkerScheduleTest, RetriesTouchOnlyTheGroupThatFailed)
{
    serve(0);
    start(group({good()}) + group({bad()}), 2, 3, true);
    // Cycle 1: both; cycle 2: both, then two retries of the second only.
    ASSERT_TRUE(waitLines("url=" + bad(), 4, 60));
    EXPECT_EQ(timesOf("url=" + good()).size(), 2u);
}

TEST_F(WorkerScheduleTest, DownloadNowWithUpdatingOffRunsOneAttempt)
{
    serve(0);
    start(group({bad()}), 1, 5, false);
    receiverWait(90);
    EXPECT_TRUE(timesOf(kAttempt).empty()) << "updating is off";
    plugin()->downloadEPGNow(false);
    ASSERT_TRUE(waitLines(kAttempt, 1, 10));
    receiverWait(150);
    EXPECT_EQ(timesOf(kAttempt).size(), 1u) << "no retries while updating is off";
}

TEST_F(WorkerScheduleTest, ClearAndRedownloadWhileWaitingDropsTheGuideAndLoadsItAgain)
{
    serve(2);
    start(group({good()}), 60, 3, true);
    ASSERT_TRUE(waitLines("[VelmEPG] epg data loaded.", 2));
    const double requested = time(nullptr);
    plugin()->redownloadEPG();
    ASSERT_TRUE(waitLines("[host] EPG cache: all events dropped", 1, 10));
    EXPECT_LT(timesOf("[host] EPG cache: all events dropped")[0] - requested, 10) << "taken up within a wait step";
    ASSERT_TRUE(waitLines("[VelmEPG] epg data loaded.", 4));
    EXPECT_EQ(eEPGCacheAccess::eventCount(*eEPGCache::getInstance()), 2u);
    // The drop is followed by its fixed 3-second sleep before the new attempt.
    const double asked = timesOf("[VelmEPG] start clear and redownload epg now...").at(0);
    const auto attempts = timesOf(kAttempt);
    const auto next = std::find_if(attempts.begin(), attempts.end(), [&](double t) { return t > asked; });
    ASSERT_NE(next, attempts.end());
    EXPECT_GE(*next - asked, 3) << "clearEPG did not sleep its 3 seconds";
}

TEST_F(WorkerScheduleTest, ClearAndRedownloadDuringAnUpdateStopsItEarly)
{
    serve(3);
    // The cache never confirms, so each load waits its full ten seconds.
    start(group({good()}), 60, 3, false);
    eEPGCacheAccess::setSignalsUpdates(*eEPGCache::getInstance(), false);
    plugin()->downloadEPGNow(false);
    ASSERT_TRUE(waitLines("[VelmEPG] loading epg data...", 1));
    plugin()->redownloadEPG();
    ASSERT_TRUE(waitLines("[host] EPG cache: all events dropped", 1, 20));
    EXPECT_LT(timesOf("[VelmEPG] epg data loaded.").size(), 3u) << "the update stopped before its last file";
    // A full update follows: every file again.
    const size_t before = timesOf("[VelmEPG] downloading http").size();
    ASSERT_TRUE(waitLines("[VelmEPG] downloading http", before + 3, 30));
}

// The request comes while the first file loads (at the cache's update): that
// file ends its load, no further file is begun, then the guide is cleared.
TEST_F(WorkerScheduleTest, ClearAndRedownloadStopsAPassBetweenFiles)
{
    serve(3);
    start(group({good()}), 60, 3, false, 10);
    std::atomic<bool> asked{false};
    velmtest::UpdateHook request([&] {
        if (!asked.exchange(true))
            plugin()->redownloadRequested = true;
    });
    plugin()->downloadEPGNow(false);
    ASSERT_TRUE(waitLines("[host] EPG cache: all events dropped", 1, 60));
    size_t downloads = 0, loads = 0;
    for (const auto& line : emu::logLines()) {
        if (line.find("[host] EPG cache: all events dropped") != std::string::npos)
            break;
        downloads += line.find("[VelmEPG] downloading http") != std::string::npos;
        loads += line.find("[VelmEPG] epg data loaded.") != std::string::npos;
    }
    EXPECT_EQ(downloads, 1u) << "a file was begun after the request";
    EXPECT_EQ(loads, 1u);
}

TEST_F(WorkerScheduleTest, ReloadsWhileTheWorkerWalksTheGroupsAreSafe)
{
    serve(1);
    // Interval 0: a new cycle after every wait, so the worker keeps walking.
    start(group({good()}) + group({bad()}), 0, 2, true, 240);
    const std::string other = "<VelmoraEPG>" + group({bad()}) + group({good()}) + group({good(), bad()}) +
                              "<EPGUpdateInterval>0</EPGUpdateInterval></VelmoraEPG>";
    const std::string first = velmtest::readTextFile("/etc/VelmEPG.xml");
    for (int i = 0; i < 60; ++i) {
        writeTextFile("/etc/VelmEPG.xml", i % 2 ? first : other);
        plugin()->reloadConfigFile();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitLines(kAttempt, 6, 30));
    EXPECT_TRUE(plugin()->thread_running());
}

TEST_F(WorkerScheduleTest, AddressesAreTriedUntilOneGivesAnIndex)
{
    serve(1);
    writeTextFile("/tmp/www/html.xml", "<html><body>Not found<br></body></html>");
    writeTextFile("/tmp/www/other.xml", "<?xml version=\"1.0\"?><rss><channel/></rss>");
    start("", 60, 3, false);
    struct Case {
        std::string first;
        const char* why;
    } cases[] = {
        {feed_->server().url("html.xml"), "[VelmEPG] failed to parse epg info file!"},
        {feed_->server().url("other.xml"), "'Velmora' section is not found"},
        {"http://127.0.0.1:9/index.xml", "[VelmEPG] failed to download velmora epg info file!"},
        {bad(), "[VelmEPG] failed to download velmora epg info file!"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        EPGInfoURLGroup g;
        g.urls = {c.first, good(), feed_->server().url("never.xml")};
        g.type = EPGInfoURLGroupSequence;
        g.generateGroupID();
        emu::clearLog();
        EXPECT_EQ(plugin()->loadEPGFileInfos(&g), 1);
        EXPECT_EQ(plugin()->epgFileInfos.size(), 1u);
        auto lines = emu::logLines();
        std::vector<std::string> wanted = {"[VelmEPG] updating epg info...", "url=" + c.first, c.why,
                                           "url=" + good(), "[VelmEPG] epg info downloaded, parsing...",
                                           "[VelmEPG] EPG file: url=" + feed_->server().url("good/f0")};
        size_t at = 0;
        for (auto& w : wanted) {
            while (at < lines.size() && lines[at].find(w) == std::string::npos)
                ++at;
            EXPECT_LT(at, lines.size()) << "missing, or out of order: " << w;
        }
        EXPECT_EQ(timesOf("never.xml").size(), 0u) << "the third address is not tried";
    }

    EPGInfoURLGroup none;
    emu::clearLog();
    plugin()->epgFileInfos.push_back(EPGFileInfo());
    EXPECT_EQ(plugin()->loadEPGFileInfos(&none), 0);
    EXPECT_TRUE(plugin()->epgFileInfos.empty());
    EXPECT_EQ(timesOf("downloading epg info").size(), 0u);
}

// A /tmp that refuses new files (read-only here) fails each address like any
// failed download, with the failure line, and the walk goes on to the next.
TEST_F(WorkerScheduleTest, AnIndexFileThatCannotBeMadeFailsItsAddressAndTheNextIsTried)
{
    serve(1);
    start("", 60, 3, false);
    ASSERT_EQ(mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        ~Unmount() { umount2("/tmp", MNT_DETACH); }
    } unmount;
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EPGInfoURLGroup g;
    g.urls = {bad(), good()};
    g.type = EPGInfoURLGroupSequence;
    g.generateGroupID();
    emu::clearLog();
    EXPECT_EQ(plugin()->loadEPGFileInfos(&g), 0);
    const char* const kFailed = "[VelmEPG] failed to download velmora epg info file!";
    std::vector<std::string> wanted = {"url=" + bad(), "cannot create a file beside", kFailed, "url=" + good(),
                                       "cannot create a file beside", kFailed};
    auto lines = emu::logLines();
    size_t at = 0;
    for (auto& w : wanted) {
        while (at < lines.size() && lines[at].find(w) == std::string::npos)
            ++at;
        EXPECT_LT(at++, lines.size()) << "missing, or out of order: " << w;
    }
}

TEST_F(WorkerScheduleTest, ARandomGroupTriesEachAddressOnceInAnOrderFixedPerSecond)
{
    start("", 60, 3, false, 1);
    for (int count = 0; count <= 8; ++count) {
        SCOPED_TRACE(count);
        emu::freezeClock(1750000000);
        std::vector<int> first, again;
        plugin()->fillEPGInfoURLQueue(first, count, EPGInfoURLGroupRandom);
        plugin()->fillEPGInfoURLQueue(again, count, EPGInfoURLGroupRandom);
        EXPECT_EQ(first, again) << "the same second, the same order";
        std::vector<int> sorted = first;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> identity(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            identity[static_cast<size_t>(i)] = i;
        EXPECT_EQ(sorted, identity) << "each address exactly once";
        std::vector<int> sequence;
        plugin()->fillEPGInfoURLQueue(sequence, count, EPGInfoURLGroupSequence);
        EXPECT_EQ(sequence, identity);
    }
    std::set<std::vector<int>> orders;
    for (int second = 0; second < 20; ++second) {
        emu::freezeClock(1750000000 + second);
        std::vector<int> q;
        plugin()->fillEPGInfoURLQueue(q, 5, EPGInfoURLGroupRandom);
        orders.insert(q);
    }
    emu::resumeClock();
    EXPECT_GT(orders.size(), 3u) << "other seconds, other orders";

    EPGInfoURLGroup g;
    g.urls = {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c"};
    g.type = EPGInfoURLGroupRandom;
    emu::clearLog();
    EXPECT_EQ(plugin()->loadEPGFileInfos(&g), 0);
    for (auto& u : g.urls)
        EXPECT_EQ(timesOf("url=" + u + "...").size(), 1u) << u;
}

// Over many seconds (each its own seed) every order of the addresses is drawn
// about as often as every other, and so is every first address. The bounds are
// the chi-square values a uniform draw exceeds once in a million runs; the
// seconds are fixed, so a run repeats exactly. A draw that favours positions, or
// one that only rotates the list (uniform first picks, but 'count' orders out
// of count!), lies far beyond them.
TEST_F(WorkerScheduleTest, ARandomGroupDrawsEveryOrderAlike)
{
    start("", 60, 3, false, 1);
    struct Case {
        int count;
        double orderBound;  // count! - 1 degrees of freedom
        double firstBound;  // count - 1 degrees of freedom
    } cases[] = {{3, 35.89, 27.63}, {4, 70.55, 30.66}, {5, 207.2, 33.38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<int> identity(static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i)
            identity[static_cast<size_t>(i)] = i;
        int orderCount = 1;
        for (int i = 2; i <= c.count; ++i)
            orderCount *= i;
        const int draws = 50 * orderCount;
        std::map<std::vector<int>, int> orders;
        std::vector<int> firsts(static_cast<size_t>(c.count));
        for (int i = 0; i < draws; ++i) {
            emu::freezeClock(1750000000 + i);
            std::vector<int> q;
            plugin()->fillEPGInfoURLQueue(q, c.count, EPGInfoURLGroupRandom);
            ASSERT_EQ(q.size(), identity.size());
            ++orders[q];
            ++firsts[static_cast<size_t>(q[0])];
        }
        double orderChi2 = 0;
        std::vector<int> order = identity;
        const double perOrder = static_cast<double>(draws) / orderCount;
        do {
            const auto found = orders.find(order);
            const double seen = found == orders.end() ? 0 : found->second;
            orderChi2 += (seen - perOrder) * (seen - perOrder) / perOrder;
        } while (std::next_permutation(order.begin(), order.end()));
        EXPECT_LT(orderChi2, c.orderBound) << orders.size() << " of " << orderCount << " orders drawn";
        double firstChi2 = 0;
        const double perFirst = static_cast<double>(draws) / c.count;
        for (int seen : firsts)
            firstChi2 += (seen - perFirst) * (seen - perFirst) / perFirst;
        EXPECT_LT(firstChi2, c.firstBound) << "first addresses drawn unevenly";
    }
    emu::resumeClock();
}

// A request stops the index download before each address: set when the call
// begins, no address is fetched at all.
TEST_F(WorkerScheduleTest, ARequestBeforeAnAddressStopsTheIndexDownload)
{
    serve(1);
    // The worker idles in its 5-second steps (real seconds here) and does not
    // take the request up while the call runs.
    start("", 60, 3, false, 1);
    EPGInfoURLGroup g;
    g.urls = {good(), good()};
    g.type = EPGInfoURLGroupSequence;
    g.generateGroupID();
    const std::string before = feed_->server().requests();
    emu::clearLog();
    plugin()->epgFileInfos.push_back(EPGFileInfo());
    plugin()->redownloadRequested = true;
    EXPECT_EQ(plugin()->loadEPGFileInfos(&g), 0);
    plugin()->redownloadRequested = false;
    EXPECT_TRUE(plugin()->epgFileInfos.empty());
    EXPECT_EQ(timesOf("downloading epg info").size(), 0u);
    EXPECT_EQ(feed_->server().requests(), before) << "an address was fetched";
}

// Between attempts the worker waits six steps of 5 seconds: with the interval
// at 0 each wait starts a new cycle, so the time from an attempt's last line to
// the next attempt is that wait alone (the receiver's clock runs 10 times
// faster; the upper bound leaves 0.4 real seconds for the steps' overhead).
TEST_F(WorkerScheduleTest, TheWaitBetweenAttemptsIsThirtySeconds)
{
    serve(0);
    start(group({bad()}), 0, 3, true, 10);
    const char* const failed = "[VelmEPG] failed to download velmora epg info file!";
    ASSERT_TRUE(waitLines(kAttempt, 4, 60));
    const auto attempts = timesOf(kAttempt);
    const auto ends = timesOf(failed);
    ASSERT_GE(ends.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LT(ends[i], attempts[i + 1]) << "attempt " << i << " ended after the next began";
        EXPECT_GE(attempts[i + 1] - ends[i], 29.9) << "wait " << i;
        EXPECT_LT(attempts[i + 1] - ends[i], 34) << "wait " << i;
    }
}

// A retry series ends with the attempt that succeeds: the next attempt waits
// for the interval, not for the next retry.
TEST_F(WorkerScheduleTest, ASuccessEndsTheRetrySeries)
{
    serve(1);
    ASSERT_EQ(rename("/tmp/www/good/index.xml", "/tmp/www/good/index.later"), 0);
    start(group({good()}), 2, 5, true);
    // The first attempt fails without retries; the second cycle's first attempt
    // fails and starts a series of retries, one of which finds the index.
    ASSERT_TRUE(waitLines("[VelmEPG] failed to download velmora epg info file!", 2, 60));
    ASSERT_EQ(rename("/tmp/www/good/index.later", "/tmp/www/good/index.xml"), 0);
    ASSERT_TRUE(waitLines("[VelmEPG] epg data loaded.", 1, 60));
    const double loaded = timesOf("[VelmEPG] epg data loaded.")[0];
    auto attempts = timesOf(kAttempt);
    const size_t success =
        static_cast<size_t>(std::count_if(attempts.begin(), attempts.end(), [&](double t) { return t < loaded; })) - 1;
    ASSERT_GE(success, 2u);
    EXPECT_LT(attempts[success] - attempts[success - 1], 60) << "the success was not a retry";
    ASSERT_TRUE(waitLines(kAttempt, success + 2, 60));
    attempts = timesOf(kAttempt);
    EXPECT_GT(attempts[success + 1] - attempts[success], 120) << "retries went on after the success";
}

// A request empties the completed groups: made while an attempt loads the first
// of two groups, the attempt that follows fetches both again, although only the
// second failed.
TEST_F(WorkerScheduleTest, ARequestAttemptsEveryGroupAgain)
{
    serve(1);
    start(group({good()}) + group({bad()}), 60, 3, false);
    std::atomic<bool> asked{false};
    velmtest::UpdateHook request([&] {
        if (!asked.exchange(true))
            plugin()->downloadEPGNow(false);
    });
    plugin()->downloadEPGNow(false);
    ASSERT_TRUE(waitLines("url=" + bad(), 2, 30));
    EXPECT_TRUE(asked);
    EXPECT_EQ(timesOf("url=" + good()).size(), 2u);
}

// A server that takes connections and never answers: wget waits its 15 s, and
// retries after that.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = std::to_string(ntohs(addr.sin_port));
    }
    ~SilentServer() { close(fd_); }
    const std::string& port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + port_ + "/index.xml"; }

private:
    int fd_ = -1;
    std::string port_;
};

// The receiver's clock at a fifth of real speed: a poll of one second lasts
// five real ones, so that a stop or a request that waited for the end of a poll
// instead of ending it would come far later than the bound of 2.5 s, however
// the test's steps fall into the poll.
const double kSlowClock = 0.2;

// Starts the receiver on a group of the silent server's address and waits until
// wget waits for it.
#define START_WAITING_ON(silent)                                                   \
    start(group({(silent).url()}), 60, 3, true, kSlowClock);                       \
    ASSERT_TRUE(waitLines("url=" + (silent).url(), 1, 10));                         \
    std::this_thread::sleep_for(std::chrono::milliseconds(300));                   \
    ASSERT_TRUE(processRunningWith((silent).port())) << "wget should be waiting"

TEST_F(WorkerScheduleTest, ShutdownWhileWaitingForWgetIsPromptAndLeavesNoProcess)
{
    SilentServer silent;
    START_WAITING_ON(silent);
    auto begin = std::chrono::steady_clock::now();
    stopReceiver();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(processRunningWith(silent.port())) << "wget was left running";
}

// A clear-and-redownload request ends an index download as it ends a data file's.
TEST_F(WorkerScheduleTest, ClearAndRedownloadEndsAnIndexDownload)
{
    SilentServer silent;
    START_WAITING_ON(silent);
    auto begin = std::chrono::steady_clock::now();
    plugin()->redownloadEPG();
    ASSERT_TRUE(waitLines("[host] EPG cache: all events dropped", 1, 20));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
    EXPECT_EQ(timesOf("url=" + silent.url()).size(), 1u) << "the download was not waited for";
}

// A host whose runner reported the end of wget before the plug-in connected:
// the wait ends when its output has not grown for the stall bound, and the
// attempt counts as failed.
TEST_F(WorkerScheduleTest, ADownloadWhoseEndIsNeverReportedEndsAtItsStallBound)
{
    serve(1);
    emu::setCommandEndsReported(false);
    start(group({good()}), 60, 3, true);
    // Its output complete and no longer growing: the stall bound, or the
    // minimum rate in the same second, ends it.
    ASSERT_TRUE(waitLines("[VelmEPG] failed to download velmora epg info file!", 1, 20));
    const double began = timesOf("url=" + good())[0];
    const double ended = timesOf("[VelmEPG] failed to download velmora epg info file!")[0];
    // Not before the bound; after it by no more than the polls' own time,
    // which the fast clock magnifies on a slow (sanitized, loaded) build.
    EXPECT_GE(ended - began, 59);
    EXPECT_LE(ended - began, 120);
    EXPECT_EQ(timesOf("[VelmEPG] epg info downloaded, parsing...").size(), 0u);
}

TEST_F(WorkerScheduleTest, ShutdownWhileWaitingForTheCacheIsPrompt)
{
    serve(1);
    start(group({good()}), 60, 3, false, 1);
    eEPGCacheAccess::setSignalsUpdates(*eEPGCache::getInstance(), false);
    plugin()->downloadEPGNow(false);
    ASSERT_TRUE(waitLines("[VelmEPG] loading epg data...", 1, 20));
    // From here a receiver second lasts five real ones: 1.5 s on, the worker is
    // in the fixed second before the load or in the first check of the wait
    // for the cache, with seconds of it left.
    emu::setTimeScale(kSlowClock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto begin = std::chrono::steady_clock::now();
    stopReceiver();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
    EXPECT_EQ(timesOf("[VelmEPG] epg data loaded.").size(), 0u) << "a load cut short is not reported as done";
}

}  // namespace
