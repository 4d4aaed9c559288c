// The emulated receiver's own services: signals, init table, configuration
// store, threads and the receiver clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "emu/config_file.h"
#include "velmhost/receiver_clock.h"
#include "host/econfig.h"
#include "host/einit.h"
#include "host/ethread.h"
#include "host/sigc.h"
#include "tests/support/test_paths.h"

namespace {

std::atomic<bool> slowFinished{false};

struct Counter : SigC::Object {
    std::atomic<int> calls{0};
    std::atomic<int> sum{0};
    std::atomic<bool> entered{false};
    void tick() { ++calls; }
    void add(int v) { sum += v; }
    void slow(int ms)
    {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++calls;
        slowFinished = true;
    }
};

TEST(SignalTest, ConnectionsEndWithTheObject)
{
    SigC::Signal0<void> s0;
    SigC::Signal1<void, int> s1;
    auto* c = new Counter;
    s0.connect(SigC::slot(*c, &Counter::tick));
    auto conn = s1.connect(SigC::slot(*c, &Counter::add));
    s0.emit();
    s1.emit(5);
    EXPECT_EQ(c->calls, 1);
    EXPECT_EQ(c->sum, 5);
    EXPECT_EQ(s0.size(), 1);

    conn.disconnect();
    s1.emit(7);
    EXPECT_EQ(c->sum, 5);
    EXPECT_EQ(s1.size(), 0);

    delete c;
    EXPECT_EQ(s0.size(), 0);
    s0.emit();  // must not touch the destroyed object
}

TEST(SignalTest, DestroyingAnObjectWaitsForItsSlotOnAnotherThread)
{
    SigC::Signal1<void, int> s;
    auto* c = new Counter;
    s.connect(SigC::slot(*c, &Counter::slow));
    slowFinished = false;
    std::thread emitter([&] { s.emit(200); });
    while (!c->entered)
        std::this_thread::yield();
    delete c;  // returns only once slow() has returned
    EXPECT_TRUE(slowFinished);
    emitter.join();
}

TEST(SignalTest, EmittingWhileOthersConnectAndDestroyIsSafe)
{
    SigC::Signal1<void, int> s;
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop)
            s.emit(1);
    });
    for (int i = 0; i < 2000; ++i) {
        auto* c = new Counter;
        s.connect(SigC::slot(*c, &Counter::add));
        delete c;
    }
    stop = true;
    emitter.join();
    EXPECT_EQ(s.size(), 0);
}

TEST(InitTableTest, LevelsRunInOrderAndCloseInReverse)
{
    static std::string trace;
    struct Entry : eAutoInit {
        Entry(int level, const char* name) : eAutoInit(level, name) { eInit::add(level, this); }
        ~Entry() override { eInit::remove(getLevel(), this); }
        void initNow() override { trace += std::string("+") + getDescription(); }
        void closeNow() override { trace += std::string("-") + getDescription(); }
    };
    trace.clear();
    {
        Entry late(20, "b"), early(5, "a"), same(20, "c");
        eInit::setRunlevel(10);
        EXPECT_EQ(trace, "+a");
        eInit::setRunlevel(30);
        EXPECT_EQ(trace, "+a+b+c");
        eInit::closeAll();
        EXPECT_EQ(trace, "+a+b+c-c-b-a");
    }
}

TEST(ConfigStoreTest, KeysSurviveFlushAndRelease)
{
    std::string dir = velmtest::freshDir("config");
    std::string saved = emu::configFile();
    emu::setConfigFile(dir + "/sub/config");
    {
        eConfig c;
        int i = 42;
        EXPECT_NE(c.getKey("/velmora/epg/enableAutoDownload", i), 0);
        EXPECT_EQ(i, 42) << "a missing key leaves the variable alone";
        c.setKey("/velmora/epg/enableAutoDownload", 1);
        c.setKey("/extras/epgcachepath", "/tmp\nwith \\ line");
        c.flush();
    }
    {
        eConfig c;
        int i = 0;
        char* s = nullptr;
        EXPECT_EQ(c.getKey("/velmora/epg/enableAutoDownload", i), 0);
        EXPECT_EQ(i, 1);
        ASSERT_EQ(c.getKey("/extras/epgcachepath", s), 0);
        EXPECT_STREQ(s, "/tmp\nwith \\ line");
        free(s);
        s = nullptr;
        EXPECT_NE(c.getKey("/extras/epgfile", s), 0);
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(c.getKey("/extras/epgcachepath", i), 0) << "a string key is not an integer key";
    }
    emu::setConfigFile(saved);
    velmtest::removeTree(dir);
}

TEST(ThreadTest, KillWakesAThreadFromItsSleepAndNeverRunThreadsAreFine)
{
    struct Sleeper : eThread {
        std::atomic<bool> stop{false};
        void thread() override
        {
            while (!stop)
                sleep(60);
        }
    };
    Sleeper never;
    never.kill(true);  // never started: returns at once

    Sleeper s;
    ASSERT_EQ(s.run(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto begin = std::chrono::steady_clock::now();
    s.stop = true;
    s.kill(true);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_FALSE(s.thread_running());
}

TEST(ReceiverClockTest, ScaledClockRunsFasterAndSleepsShorter)
{
    emu::setTimeScale(1000);
    time_t before = time(nullptr);
    auto realBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(sleep(100), 0u);  // 0.1 s of real time
    auto real = std::chrono::steady_clock::now() - realBefore;
    time_t after = time(nullptr);
    emu::setTimeScale(1);
    EXPECT_GE(after - before, 100);
    EXPECT_LT(real, std::chrono::seconds(20)) << "the sleep did not follow the scale";
    time_t now = time(nullptr);
    EXPECT_LE(std::abs(static_cast<long>(now - std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()))),
              1L)
        << "scale 1 is real time again";
}

}  // namespace
