// The worker wakes on what it waits for: a request from the menu, the end of a
// download, the EPG cache's update signal. Read on the receiver's clock, running
// at half speed so that the machine's own delays count for little: each wait
// ends when its event comes, and only the protocol's fixed sleeps remain. A
// wake that brings nothing a wait looks for changes nothing about that wait,
// and setting the receiver's clock does not change how long a wait lasts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "emu/console_app_access.h"
#include "emu/epg_cache_access.h"
#include "emu/log.h"
#include "epg/plugin/epg_plugin.h"
#include "tests/support/feed_fixture.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tools/publish/feed_builder.h"
#include "velmhost/receiver_clock.h"

namespace {

using velmtest::writeTextFile;

// Receiver time of the first log line with the text after 'from', or -1.
double firstAfter(const std::string& needle, double from)
{
    for (const auto& e : emu::logEntries())
        if (e.at >= from && e.text.find(needle) != std::string::npos)
            return e.at;
    return -1;
}

// Waits (real time) for such a line.
double waitFor(const std::string& needle, double from, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    double at;
    while ((at = firstAfter(needle, from)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return at;
}

double receiverNow()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

// Calls 'poke' every 5 ms of real time on a thread of its own while it lives.
class Poker {
public:
    explicit Poker(std::function<void()> poke)
        : thread_([this, poke] {
              while (!stop_) {
                  poke();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~Poker()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class WorkerWakeTest : public PluginReceiverTest {
protected:
    void TearDown() override
    {
        stopReceiver();
        emu::setCommandEndsReported(true);
        emu::setTimeScale(1);
        feed_.reset();
        PluginReceiverTest::TearDown();
    }

    // One plain data file in the feed; updating off, so the worker idles in its
    // waits of five seconds until asked.
    void start()
    {
        feed_ = std::make_unique<velmtest::ServedFeed>("/tmp/www");
        EPGFileInfo info = feed_->publish("f0", feed::none, 1, 1, 1, "Show", time(nullptr));
        writeTextFile("/tmp/www/index.xml", feed::indexDocument({velmtest::ServedFeed::recordOf("f0", info)}));
        writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" +
                                              feed_->server().url("index.xml") +
                                              "</EPGInfoURL></EPGInfoURLGroup><EPGCacheFolder>/var/epgcache"
                                              "</EPGCacheFolder></VelmoraEPG>");
        mkdir("/var/epgcache", 0755);
        emu::setTimeScale(scale_);
        startReceiver();
    }

    double scale_ = 0.5;

    std::unique_ptr<velmtest::ServedFeed> feed_;
};

TEST_F(WorkerWakeTest, EachWaitEndsWithItsEvent)
{
    start();
    // Inside its first wait of five seconds (it began when the worker started).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double asked = receiverNow();
    plugin()->downloadEPGNow(false);
    const double attempt = waitFor("[VelmEPG] updating epg info...", asked);
    ASSERT_GE(attempt, 0) << "no attempt after the request";
    EXPECT_LT(attempt - asked, 0.5) << "the request waited for the end of a wait step";

    // Download, then the fixed second before unpacking, then the MD5 test: the
    // end of the download is seen when it comes, not at the next whole second.
    const double downloading = waitFor("[VelmEPG] downloading http", attempt);
    const double checking = waitFor("[VelmEPG] checking md5...", downloading);
    ASSERT_GE(downloading, 0);
    ASSERT_GE(checking, 0);
    EXPECT_GE(checking - downloading, 1.0) << "the fixed second before unpacking is gone";
    EXPECT_LT(checking - downloading, 1.5) << "the end of the download was noticed late";

    // Start message, the fixed second, load message, the cache's update, end
    // message: the update is seen when the cache signals it.
    const double loading = waitFor("[VelmEPG] loading epg data...", checking);
    const double loaded = waitFor("[VelmEPG] epg data loaded.", loading);
    ASSERT_GE(loading, 0);
    ASSERT_GE(loaded, 0);
    EXPECT_GE(loaded - loading, 1.0) << "the fixed second between start and load is gone";
    EXPECT_LT(loaded - loading, 1.5) << "the cache's update signal was noticed late";
}

// A fixed sleep of the protocol (clearEPG's three seconds, here on the test's
// thread: without a configuration the plug-in has no worker) lasts its length
// while wakes come every few milliseconds; a stop, which comes with a wake, ends
// it at once.
TEST_F(WorkerWakeTest, AFixedSleepLastsItsLengthWhateverWakesCome)
{
    emu::setTimeScale(2);
    startReceiver();
    eVelmEPGPlugin* p = plugin();
    ASSERT_FALSE(p->thread_running());
    {
        Poker wakes([p] { p->downloadEPGNow(false); });
        const double begin = receiverNow();
        p->clearEPG();
        EXPECT_GE(receiverNow() - begin, 3.0) << "a wake cut the fixed sleep short";
        EXPECT_LT(receiverNow() - begin, 5.0);
    }
    {
        const double begin = receiverNow();
        std::thread stopper([p] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));  // half a receiver second
            p->stopRequested = true;
            p->downloadEPGNow(false);
        });
        p->clearEPG();
        stopper.join();
        EXPECT_LT(receiverNow() - begin, 2.5) << "the stop did not end the fixed sleep";
    }
}

// The receiver sets its clock from the broadcast: a jump of an hour either way
// in the middle of a fixed sleep neither ends it nor makes it last an hour.
TEST_F(WorkerWakeTest, AWaitDoesNotFollowAJumpOfTheClock)
{
    emu::setTimeScale(10);
    startReceiver();
    eVelmEPGPlugin* p = plugin();
    for (double jump : {3600.0, -3600.0}) {
        SCOPED_TRACE(jump);
        std::thread setter([jump] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            emu::jumpClock(jump);
        });
        const auto begin = std::chrono::steady_clock::now();
        p->clearEPG();  // three receiver seconds: 300 ms
        const auto took = std::chrono::steady_clock::now() - begin;
        setter.join();
        EXPECT_GE(took, std::chrono::milliseconds(290));
        EXPECT_LT(took, std::chrono::milliseconds(1500));
    }
}

// While the cache never signals its update, the load waits its ten one-second
// checks, and menu requests arriving all the while (news for other waits, not
// for this one) neither end a check nor count as one.
TEST_F(WorkerWakeTest, AWakeWithoutNewsIsNotASecondOfTheCacheWait)
{
    scale_ = 10;
    start();
    eEPGCacheAccess::setSignalsUpdates(*eEPGCache::getInstance(), false);
    const double asked = receiverNow();
    plugin()->downloadEPGNow(false);
    const double loading = waitFor("[VelmEPG] loading epg data...", asked);
    ASSERT_GE(loading, 0);
    double loaded;
    {
        Poker wakes([this] { plugin()->downloadEPGNow(false); });
        loaded = waitFor("[VelmEPG] epg data loaded.", loading);
    }
    ASSERT_GE(loaded, 0);
    // The fixed second before the load message, then ten checks.
    EXPECT_GE(loaded - loading, 11.0) << "wakes without news shortened the wait for the cache";
    EXPECT_LT(loaded - loading, 16.0);
}

// A download whose end is never reported ends at its stall bound, counted in
// seconds of waiting: wakes without news in between are not seconds.
TEST_F(WorkerWakeTest, AWakeWithoutNewsIsNotASecondOfADownloadBound)
{
    scale_ = 60;
    emu::setCommandEndsReported(false);
    start();
    const double asked = receiverNow();
    double began, ended;
    {
        Poker wakes([this] { plugin()->downloadEPGNow(false); });
        began = waitFor("[VelmEPG] downloading epg info", asked);
        ended = waitFor("[VelmEPG] failed to download velmora epg info file!", asked);
    }
    ASSERT_GE(began, 0);
    ASSERT_GE(ended, 0);
    EXPECT_GE(ended - began, 59) << "wakes without news counted as seconds of the deadline";
    EXPECT_LE(ended - began, 120);
}

}  // namespace
