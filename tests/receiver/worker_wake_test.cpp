// The worker wakes on what it waits for: a request from the menu, the end of a
// download, the EPG cache's update signal. Read on the receiver's clock, running
// at half speed so that the machine's own delays count for little: each wait
// ends when its event comes, and only the protocol's fixed sleeps remain.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "emu/log.h"
#include "epg/epg_plugin.h"
#include "tests/support/feed_fixture.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tools/feed_builder.h"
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

class WorkerWakeTest : public PluginReceiverTest {
protected:
    void TearDown() override
    {
        stopReceiver();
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
        emu::setTimeScale(0.5);
        startReceiver();
    }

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

}  // namespace
