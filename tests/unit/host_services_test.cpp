// The emulated receiver's own services: signals, init table, configuration
// store, the EPG cache's strictness, threads and the receiver clock.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "eit/eit_codec.h"
#include "emu/config_file.h"
#include "emu/epg_cache_access.h"
#include "emu/log.h"
#include "velmhost/receiver_clock.h"
#include "host/econfig.h"
#include "host/einit.h"
#include "host/epgcache.h"
#include "host/ethread.h"
#include "host/sigc.h"
#include "tests/support/test_paths.h"

namespace {

// Global rather than a Counter member, because the test reads it after the Counter that sets it
// has been deleted.
std::atomic<bool> slowFinished{false};

// Counter derives from SigC::Object, so connections to its methods are tracked and end when it is
// destroyed; its fields are atomic because slots may run on an emitter thread while the test
// thread reads them.
struct Counter : SigC::Object {
    std::atomic<int> calls{0};
    std::atomic<int> sum{0};
    std::atomic<bool> entered{false};
    void tick() { ++calls; }
    void add(int v) { sum += v; }
    // Sets entered before sleeping, so another thread can tell the slot is running; slowFinished
    // is written last, after calls, so seeing it proves the whole body ran.
    void slow(int ms)
    {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++calls;
        slowFinished = true;
    }
};

// One signal per arity: s1's connection ends through its handle, s0's only through the object's
// destruction, and size() counts live connections in each case.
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

// The emission runs slow(200) on the emitter thread, and the test thread deletes the object while
// that slot sleeps; slowFinished being true afterwards shows that delete blocked for the roughly
// 200 ms the slot still had to run.
TEST(SignalTest, DestroyingAnObjectWaitsForItsSlotOnAnotherThread)
{
    SigC::Signal1<void, int> s;
    auto* c = new Counter;
    s.connect(SigC::slot(*c, &Counter::slow));
    slowFinished = false;
    std::thread emitter([&] { s.emit(200); });
    // Spinning until the slot has started matters: deleting earlier would simply drop the
    // connection before any emission, and the test would no longer show the wait.
    while (!c->entered)
        std::this_thread::yield();
    delete c;  // returns only once slow() has returned
    EXPECT_TRUE(slowFinished);
    emitter.join();
}

// A stress test: 2000 objects are connected and destroyed while another thread emits without
// pause, and each destruction must remove its connection, leaving none at the end.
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
    // stop must be set before the join, or the emitter loops forever.
    stop = true;
    emitter.join();
    EXPECT_EQ(s.size(), 0);
}

// A method of a base class, bound through the derived object, is tracked by the
// derived object; a plain function and an object that is not a SigC::Object are
// not tracked and stay connected until disconnected.
struct DerivedCounter : Counter {
};
// Untracked does not derive from SigC::Object, so nothing ends its connection when it goes away.
struct Untracked {
    int calls = 0;
    void tick() { ++calls; }
};
int freeCalls = 0;
void freeTick() { ++freeCalls; }
// A two-argument free function that accumulates through the pointer it is handed.
void freeAdd(int* total, int v) { *total += v; }

// emit() and the call operator both emit, so two emissions give each target 2 calls, and s2 adds 3
// then 4 into total, making 7.
TEST(SignalTest, EveryFormOfSlotReachesItsTarget)
{
    SigC::Signal0<void> s0;
    SigC::Signal2<void, int*, int> s2;
    auto* derived = new DerivedCounter;
    Untracked plain;
    freeCalls = 0;
    s0.connect(SigC::slot(*derived, &Counter::tick));
    s0.connect(SigC::slot(plain, &Untracked::tick));
    SigC::Connection byFunction = s0.connect(SigC::slot(&freeTick));
    s2.connect(SigC::slot(&freeAdd));
    s0.emit();
    s0();
    int total = 0;
    s2.emit(&total, 3);
    s2(&total, 4);
    EXPECT_EQ(derived->calls, 2);
    EXPECT_EQ(plain.calls, 2);
    EXPECT_EQ(freeCalls, 2);
    EXPECT_EQ(total, 7);

    // Of the three connections on s0, only the derived object's one ends; the plain object's and
    // the free function's stay.
    delete derived;
    EXPECT_EQ(s0.size(), 2) << "only the derived object's connection ends with it";
    byFunction.disconnect();
    // Only the Untracked connection is left: plain.calls goes from 2 to 3, while freeCalls stays
    // at 2.
    s0.emit();
    EXPECT_EQ(plain.calls, 3);
    EXPECT_EQ(freeCalls, 2);
}

TEST(SignalTest, AConnectionMadeDuringAnEmissionIsCalledFromTheNextOne)
{
    // connectLate adds the late connection on its first call only (calls++ == 0), so later
    // emissions never add more.
    struct Connector : SigC::Object {
        SigC::Signal0<void>* signal = nullptr;
        Counter late;
        int calls = 0;
        void connectLate()
        {
            if (calls++ == 0)
                signal->connect(SigC::slot(late, &Counter::tick));
        }
    };
    SigC::Signal0<void> s;
    Connector c;
    c.signal = &s;
    s.connect(SigC::slot(c, &Connector::connectLate));
    // The first emission makes the connection but does not reach it; the second reaches it once,
    // and size stays 2 because connectLate connects nothing more.
    s.emit();
    EXPECT_EQ(c.late.calls, 0) << "called from the emission it was made in";
    EXPECT_EQ(s.size(), 2);
    s.emit();
    EXPECT_EQ(c.late.calls, 1);
}

TEST(SignalTest, AnObjectMayDeleteItselfFromItsOwnSlot)
{
    // The destructor reports through a pointer to a bool on the test's stack, so the test can see
    // the deletion without touching the freed object.
    struct SelfDeleting : SigC::Object {
        bool* deleted;
        explicit SelfDeleting(bool* d) : deleted(d) {}
        ~SelfDeleting() override { *deleted = true; }
        void done(int) { delete this; }
    };
    SigC::Signal1<void, int> s;
    bool deleted = false;
    // The object is held by no variable; only its own slot ever deletes it.
    s.connect(SigC::slot(*new SelfDeleting(&deleted), &SelfDeleting::done));
    s.emit(1);  // would wait for itself forever
    EXPECT_TRUE(deleted);
    // The connection ended with the object even though it was destroyed inside its own emission.
    EXPECT_EQ(s.size(), 0);
}

// Copies of a connection handle name one connection, and copies of a slot one
// callable: connecting a slot twice makes two connections to the same target.
TEST(SignalTest, CopiesOfHandlesAndSlotsShareTheirOriginal)
{
    SigC::Signal1<void, int> s;
    Counter c;
    // Both copies wrap Counter::add; assigned first held slow, and the assignment replaces it, so
    // no emission sleeps.
    SigC::Slot1<void, int> slot = SigC::slot(c, &Counter::add);
    SigC::Slot1<void, int> copied(slot);
    SigC::Slot1<void, int> assigned = SigC::slot(c, &Counter::slow);
    assigned = slot;
    SigC::Connection first = s.connect(copied);
    SigC::Connection second = s.connect(assigned);
    // Two connections each add 2, so sum is 4: one callable connected twice runs twice.
    s.emit(2);
    EXPECT_EQ(c.sum, 4);

    // copy names first's connection, so disconnecting copy ends first; other is assigned second
    // and ends that one.
    SigC::Connection copy(first);
    SigC::Connection other;
    EXPECT_FALSE(other.connected());
    other.disconnect();  // a handle of no connection does nothing
    other = second;
    copy.disconnect();
    EXPECT_FALSE(first.connected());
    EXPECT_TRUE(other.connected());
    other.disconnect();
    EXPECT_FALSE(second.connected());
    EXPECT_EQ(s.size(), 0);
    // With both connections gone, sum stays at 4.
    s.emit(2);
    EXPECT_EQ(c.sum, 4);
}

// What an emission returns: the marshaller's value from the slots' results, its
// default when no slot ran; a marshaller that returns true stops the emission.
struct Doubler : SigC::Object {
    int calls = 0;
    int twice(int v)
    {
        ++calls;
        return 2 * v;
    }
    bool isPositive(int v)
    {
        ++calls;
        return v > 0;
    }
};
// A marshaller as Signal1's third argument: it declares InType and OutType, value() gives the
// result after slots ran, default_value() gives it when none ran, and marshal() is fed each slot's
// result.
struct FirstTrue {
    typedef bool InType;
    typedef bool OutType;
    bool found = false;
    OutType value() { return found; }
    static OutType default_value() { return false; }
    bool marshal(InType v)
    {
        // Each result overwrites found, so value() reports the last result seen; returning v asks
        // the emission to stop on true.
        found = v;
        return v;
    }
};

TEST(SignalTest, TheMarshallerMakesTheEmissionsResult)
{
    SigC::Signal1<int, int> last;
    // With no slot connected, the int signal returns 0.
    EXPECT_EQ(last.emit(5), 0) << "nothing connected";
    Doubler a, b;
    last.connect(SigC::slot(a, &Doubler::twice));
    last.connect(SigC::slot(b, &Doubler::twice));
    // Both slots return 10 for 5, and each runs once.
    EXPECT_EQ(last(5), 10);
    EXPECT_EQ(a.calls + b.calls, 2);

    SigC::Signal1<bool, int, FirstTrue> any;
    Doubler first, second;
    any.connect(SigC::slot(first, &Doubler::isPositive));
    any.connect(SigC::slot(second, &Doubler::isPositive));
    // For -1 both slots return false, so neither stops the emission and second runs once.
    EXPECT_FALSE(any.emit(-1));
    EXPECT_EQ(second.calls, 1) << "a false result goes on";
    // For 1 first returns true, so the emission stops before second; first.calls is 2,
    // second.calls stays 1.
    EXPECT_TRUE(any.emit(1));
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 1) << "a true result stops the emission";
}

TEST(InitTableTest, LevelsRunInOrderAndCloseInReverse)
{
    // Static so the member functions of the local struct can reach it, since a local class cannot
    // use the enclosing function's locals.
    static std::string trace;
    struct Entry : eAutoInit {
        // Each Entry adds itself to eInit at its level when built and removes itself from the same
        // level when destroyed.
        Entry(int level, const char* name) : eAutoInit(level, name) { eInit::add(level, this); }
        ~Entry() override { eInit::remove(getLevel(), this); }
        void initNow() override { trace += std::string("+") + getDescription(); }
        void closeNow() override { trace += std::string("-") + getDescription(); }
    };
    trace.clear();
    {
        // Built as b, a, c: raising the run level to 10 runs level 5 only; raising it to 30 runs
        // level 20 in the order its entries were added, b then c; closeAll undoes all three in
        // reverse.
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
    // The config file is moved into a fresh directory for the test and moved back at its end; the
    // second eConfig can read only what the first flushed.
    std::string dir = velmtest::freshDir("config");
    std::string saved = emu::configFile();
    emu::setConfigFile(dir + "/sub/config");
    {
        eConfig c;
        int i = 42;
        // getKey returns 0 on success and nonzero otherwise.
        EXPECT_NE(c.getKey("/velmora/epg/enableAutoDownload", i), 0);
        EXPECT_EQ(i, 42) << "a missing key leaves the variable alone";
        c.setKey("/velmora/epg/enableAutoDownload", 1);
        // The value holds a newline and a backslash and must read back unchanged.
        c.setKey("/extras/epgcachepath", "/tmp\nwith \\ line");
        c.flush();
    }
    {
        eConfig c;
        int i = 0;
        char* s = nullptr;
        EXPECT_EQ(c.getKey("/velmora/epg/enableAutoDownload", i), 0);
        EXPECT_EQ(i, 1);
        // A string key is handed back in a char* the caller frees with free().
        ASSERT_EQ(c.getKey("/extras/epgcachepath", s), 0);
        EXPECT_STREQ(s, "/tmp\nwith \\ line");
        free(s);
        s = nullptr;
        // A missing string key leaves the pointer null.
        EXPECT_NE(c.getKey("/extras/epgfile", s), 0);
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(c.getKey("/extras/epgcachepath", i), 0) << "a string key is not an integer key";
    }
    emu::setConfigFile(saved);
    velmtest::removeTree(dir);
}

// Renders one recorded change as "key before -> after", with "(unset)" for an absent side; values
// carry their kind, as in s:/hdd or i:3.
std::string changeText(const emu::ConfigChange& c)
{
    return c.key + " " + c.before.value_or("(unset)") + " -> " + c.after.value_or("(unset)");
}

TEST(ConfigStoreTest, EveryChangeIsRecordedInOrder)
{
    std::string dir = velmtest::freshDir("config-changes");
    std::string saved = emu::configFile();
    emu::setConfigFile(dir + "/config");
    {
        eConfig c;
        // Cleared after the eConfig is built, so only the changes made below are compared.
        emu::clearConfigChanges();
        c.setKey("/a", "/hdd");
        c.setKey("/a", "/tmp");
        c.setKey("/a", 3);
        // Setting /b to the same empty string twice records two changes, while the second delete
        // of /a, having nothing to remove, records none.
        c.setKey("/b", "");
        c.setKey("/b", "");
        c.delKey("/a");
        c.delKey("/a");  // nothing to delete: no change
        std::vector<std::string> got;
        for (const auto& change : emu::configChanges())
            got.push_back(changeText(change));
        EXPECT_EQ(got, (std::vector<std::string>{"/a (unset) -> s:/hdd", "/a s:/hdd -> s:/tmp", "/a s:/tmp -> i:3",
                                                 "/b (unset) -> s:", "/b s: -> s:", "/a i:3 -> (unset)"}));
    }
    emu::setConfigFile(saved);
    velmtest::removeTree(dir);
}

// The emulated EPG cache is as strict as a receiver's may be: a load needs its
// start message, lookups name the whole service, the flag asks for the header.
class EpgCacheTest : public ::testing::Test {
protected:
    // Writes one EIT section with event 7 for service 3 on transport stream 2 and network 1; it
    // starts 600 seconds before kNow and lasts 3600, so kNow falls inside it.
    void SetUp() override
    {
        dir_ = velmtest::freshDir("epg-cache");
        savedConfigFile_ = emu::configFile();
        emu::setConfigFile(dir_ + "/config");
        config_ = std::make_unique<eConfig>();
        cache_ = std::make_unique<eEPGCache>();
        emu::eit::Section section;
        section.tableId = 0x50;
        section.serviceId = 3;
        section.transportStreamId = 2;
        section.originalNetworkId = 1;
        emu::eit::Event e;
        e.eventId = 7;
        e.startTime = kNow - 600;
        e.duration = 3600;
        e.runningStatus = 4;
        e.descriptors = emu::eit::shortEventDescriptor("eng", "Show", "");
        section.events.push_back(e);
        velmtest::writeTextFile(dir_ + "/epg.dat", emu::eit::writeSection(section));
        // These two keys point the cache at the file just written.
        config_->setKey("/extras/epgcachepath", dir_.c_str());
        config_->setKey("/extras/epgfile", "epg.dat");
    }
    void TearDown() override
    {
        // The cache is released before the config it may read from.
        cache_.reset();
        config_.reset();
        emu::setConfigFile(savedConfigFile_);
        velmtest::removeTree(dir_);
    }
    // Sends the types in order; returns once the cache has worked them off (the
    // last is a type 4, which the cache always logs).
    void send(const std::vector<int>& types)
    {
        // The log position is taken first, so the wait matches only a type 4 line logged after
        // this call.
        const size_t from = emu::logLineCount();
        for (int type : types) {
            // Message's leading field is the type; the rest are left at -1 and 0.
            eEPGCache::Message msg{type, -1, -1, -1, 0};
            ASSERT_EQ(cache_->messages.send(&msg, sizeof msg), 0);
        }
        ASSERT_GE(emu::waitForLogLine("(type 4)", from, 10000), 0);
    }
    // Counts the log lines since from that contain needle; each match adds 1.
    static int linesWith(const std::string& needle, size_t from)
    {
        int n = 0;
        for (const std::string& line : emu::logLinesFrom(from))
            n += line.find(needle) != std::string::npos;
        return n;
    }

    // A fixed receiver time.
    static constexpr time_t kNow = 1750000000;
    std::string dir_, savedConfigFile_;
    std::unique_ptr<eConfig> config_;
    std::unique_ptr<eEPGCache> cache_;
};

TEST_F(EpgCacheTest, ALoadNeedsItsStartMessage)
{
    struct Case {
        const char* name;
        std::vector<int> types;
        size_t events;
        int refused, endsWithoutLoad, updates;
    } cases[] = {
        {"start, load, end", {3, 11, 4}, 1, 0, 0, 1},
        {"load without its start", {11, 4}, 0, 1, 1, 0},
        {"a start serves one load", {3, 11, 11, 4}, 1, 1, 0, 1},
        {"an end without a load", {3, 4}, 0, 0, 1, 0},
    };
    // Traced cases: 3,11,4 loads one event with one update; 11,4 refuses the load and its end;
    // 3,11,11,4 loads once and refuses the second 11, since a start serves a single load.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The events and the exchange record are emptied, so each case starts from nothing.
        eEPGCacheAccess::clear(*cache_);
        eEPGCacheAccess::clearExchange(*cache_);
        const size_t from = emu::logLineCount();
        send(c.types);
        EXPECT_EQ(eEPGCacheAccess::eventCount(*cache_), c.events);
        EXPECT_EQ(linesWith("load (type 11) without its start message (type 3), refused", from), c.refused);
        EXPECT_EQ(linesWith("end of a load (type 4) without a load", from), c.endsWithoutLoad);
        std::vector<std::string> exchange = eEPGCacheAccess::exchange(*cache_);
        EXPECT_EQ(std::count(exchange.begin(), exchange.end(), "update"), c.updates);
        // Every message sent leaves one exchange entry and each update one more: 3,11,4 gives 3
        // plus 1.
        EXPECT_EQ(exchange.size(), c.types.size() + static_cast<size_t>(c.updates));
        // The first entry names the message type, the cache directory and the file name.
        EXPECT_EQ(exchange.front(), std::to_string(c.types.front()) + " " + dir_ + " epg.dat");
    }
}

TEST_F(EpgCacheTest, LookupsNameTheWholeServiceAndTheFlagAsksForTheHeader)
{
    send({3, 11, 4});
    ASSERT_EQ(eEPGCacheAccess::eventCount(*cache_), 1u);
    // Only data word 0, the last constructor argument, the first constructor argument and data
    // word 5 vary; the other constructor arguments stay fixed.
    auto ref = [](int word0, int word4, int word5) {
        eServiceReferenceDVB r(word4, 2, 1, 3, word0);
        r.data[5] = word5;
        return r;
    };
    struct Case {
        const char* name;
        eServiceReferenceDVB ref;
        bool found;
    } cases[] = {
        {"a television service", ref(1, 0, 0), true},
        {"its namespace plays no part", ref(1, -1, 0), true},
        {"data word 0 of another service type", ref(2, 0, 0), false},
        {"data word 0 left 0", ref(0, 0, 0), false},
        {"a sub-service", ref(1, 0, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain flag drops the descriptors: the whole event carries the single short event
        // descriptor, the plain one carries none.
        for (bool plain : {false, true}) {
            SCOPED_TRACE(plain ? "plain" : "whole");
            // Each service is looked up both by a time inside the event and by event id 7; a found
            // event is owned and deleted by the caller.
            for (EITEvent* ev : {cache_->lookupEvent(c.ref, static_cast<long>(kNow), plain),
                                 cache_->lookupEvent(c.ref, 7, plain)}) {
                ASSERT_EQ(ev != nullptr, c.found);
                if (!ev)
                    continue;
                EXPECT_EQ(ev->event_id, 7);
                EXPECT_EQ(ev->start_time, kNow - 600);
                EXPECT_EQ(ev->duration, 3600);
                EXPECT_EQ(ev->descriptor.size(), plain ? 0u : 1u);
                delete ev;
            }
        }
        EXPECT_EQ(cache_->getTimeMap(c.ref) != nullptr, c.found);
        EXPECT_EQ(cache_->getEventMap(c.ref) != nullptr, c.found);
    }

    // A radio service answers to its own type only.
    eEPGCacheAccess::setServiceType(*cache_, uniqueEPGKey(3, 1, 2), 2);
    EXPECT_EQ(cache_->getEventMap(ref(1, 0, 0)), nullptr);
    ASSERT_NE(cache_->getEventMap(ref(2, 0, 0)), nullptr);
    EXPECT_EQ(cache_->getEventMap(ref(2, 0, 0))->size(), 1u);
}

TEST(ThreadTest, KillWakesAThreadFromItsSleepAndNeverRunThreadsAreFine)
{
    struct Sleeper : eThread {
        std::atomic<bool> stop{false};
        std::atomic<bool> returned{false};
        void thread() override
        {
            while (!stop)
                sleep(60);
            returned = true;
        }
    };
    Sleeper never;
    // kill() of a thread never run must not block.
    never.kill(true);  // never started: returns at once

    Sleeper s;
    ASSERT_EQ(s.run(), 0);
    // Gives the thread time to reach sleep(60), so kill has a sleep to wake it from.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto begin = std::chrono::steady_clock::now();
    // stop is set before kill, so once woken the loop ends instead of sleeping again.
    s.stop = true;
    s.kill(true);
    // A sleep of 60 that ran out would far exceed the 5 second bound, so passing means kill woke
    // the thread early.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(s.returned) << "kill() returned before the thread had ended";
}

TEST(ReceiverClockTest, ScaledClockRunsFasterAndSleepsShorter)
{
    // At scale 1000 the test's sleep() and time() run on the receiver clock: sleep(100) lasts 0.1
    // s of real time while time() advances at least 100 seconds.
    emu::setTimeScale(1000);
    time_t before = time(nullptr);
    auto realBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(sleep(100), 0u);  // 0.1 s of real time
    auto real = std::chrono::steady_clock::now() - realBefore;
    time_t after = time(nullptr);
    emu::setTimeScale(1);
    EXPECT_GE(after - before, 100);
    // The 20 second bound is loose, allowing slow machines.
    EXPECT_LT(real, std::chrono::seconds(20)) << "the sleep did not follow the scale";
    time_t now = time(nullptr);
    // After the scale returns to 1, time() must agree with the system clock within a second.
    EXPECT_LE(std::abs(static_cast<long>(now - std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()))),
              1L)
        << "scale 1 is real time again";
}

// A sleep and a select() that a signal interrupts behave as the C library's
// do: sleep() returns the whole seconds left rounded down (3.7 left is 3), and
// select() leaves the time not waited in its time-out, in receiver time.
TEST(ReceiverClockTest, InterruptedWaitsReportWhatIsLeftAsTheCLibraryDoes)
{
    // The handler does nothing; the old action is saved and put back at the end.
    struct sigaction quiet = {}, old = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGUSR2, &quiet, &old);  // no SA_RESTART: the wait returns
    const pthread_t self = pthread_self();
    // Returns a thread that sends SIGUSR2 to the test thread after ms real milliseconds.
    auto interruptAfter = [self](int ms) {
        return std::thread([self, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            pthread_kill(self, SIGUSR2);
        });
    };

    std::thread a = interruptAfter(1300);
    // Interrupted after 1.3 of 5 seconds, about 3.7 remain, which rounds down to 3.
    const unsigned left = sleep(5);
    a.join();
    EXPECT_EQ(left, 3u) << "about 3.7 seconds were left";

    emu::setTimeScale(10);
    // At scale 10, 130 ms of real time is 1.3 receiver seconds, so about 3.7 of the 5 second
    // time-out should remain.
    std::thread b = interruptAfter(130);  // 1.3 receiver seconds
    struct timeval timeout = {5, 0};
    const int n = select(0, nullptr, nullptr, nullptr, &timeout);
    b.join();
    emu::setTimeScale(1);
    // -1 means the signal interrupted the wait.
    EXPECT_EQ(n, -1);
    const double notWaited = timeout.tv_sec + timeout.tv_usec / 1e6;
    // The window around 3.7 leaves room for scheduling delay on either side.
    EXPECT_GT(notWaited, 2.5);
    EXPECT_LT(notWaited, 3.9);
    sigaction(SIGUSR2, &old, nullptr);
}

}  // namespace
