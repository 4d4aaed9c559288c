// The EPG plug-in's start-up, commands and shutdown, with the real library in a
// receiver of its own (fresh /etc, /var and /tmp per test).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "emu/log.h"
#include "emu/modal.h"
#include "emu/plugin_walk.h"
#include "velmhost/receiver_clock.h"
#include "epg/plugin/epg_plugin.h"
#include "host/epgcache.h"
#include "host/setup.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::writeTextFile;

// The first of the two configuration paths; the tests show it is tried before kVarConfig, and a
// valid file here means the /var file is never read.
const char* const kEtcConfig = "/etc/VelmEPG.xml";
const char* const kVarConfig = "/var/etc/VelmEPG.xml";
// The name the plug-in's service mapper registers under; mapperRegistered compares it exactly, so
// any change to the name makes every running check fail.
const char* const kMapperName = "Service mapper for Velmora EPG";

// True when any entry in eVelmPluginWalk's list has exactly kMapperName; the tests use it to see
// that start-up registered the mapper and shutdown removed it.
bool mapperRegistered()
{
    for (const auto& p : eVelmPluginWalk::list())
        if (p.name == kMapperName)
            return true;
    return false;
}

// Collects the text of each box shown so far, in order, so a test can compare the whole sequence
// at once, e.g. against {"Configuration file reloaded."}.
std::vector<std::string> boxTexts()
{
    std::vector<std::string> texts;
    for (const auto& b : emu::shownBoxes())
        texts.push_back(b.text);
    return texts;
}

// A substring search over every captured log line, so a needle matches anywhere in a line and any
// "[VelmEPG]" prefix must appear in it.
bool logHas(const std::string& needle)
{
    for (const auto& line : emu::logLines())
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

// Runs a check while a modal box is open, then closes it.
class ProbeDriver : public emu::ModalDriver {
public:
    // Registers itself as the modal driver when built and unregisters when destroyed, so the probe
    // only runs for boxes opened while the object lives; keep it scoped to one command.
    explicit ProbeDriver(std::function<void()> probe) : probe_(std::move(probe)) { emu::setModalDriver(this); }
    ~ProbeDriver() override { emu::setModalDriver(nullptr); }
    void runModal(eWidget& w) override
    {
        // The probe runs before close, while the box is still open, so it sees the state as it was
        // when the notice appeared.
        probe_();
        w.close(1);
    }

private:
    std::function<void()> probe_;
};

class PluginStartupTest : public PluginReceiverTest {
protected:
    // A configuration whose update interval tells which file was read.
    static std::string configWithInterval(int minutes)
    {
        // Builds a minimal valid file with one URL group and the given interval; e.g. 45 gives
        // <EPGUpdateInterval>45</EPGUpdateInterval>, which the tests read back as
        // config.epgUpdateInterval == 45.
        return "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>http://127.0.0.1:9/i.xml</EPGInfoURL></EPGInfoURLGroup>"
               "<EPGUpdateInterval>" +
               std::to_string(minutes) + "</EPGUpdateInterval></VelmoraEPG>\n";
    }
    // Running means four things together: a worker thread, the registered mapper, exactly one
    // setup hook and exactly one EPGUpdated connection, so a second connection made by a reload
    // would raise a count to 2.
    static void expectRunning(eVelmEPGPlugin* p)
    {
        EXPECT_TRUE(p->thread_running());
        EXPECT_TRUE(mapperRegistered());
        EXPECT_EQ(eSetupWindow::setupHook.size(), 1);
        EXPECT_EQ(eEPGCache::getInstance()->EPGUpdated.size(), 1);
    }
};

TEST_F(PluginStartupTest, ValidFirstFileIsUsedAndTheSecondNeverRead)
{
    writeTextFile(kEtcConfig, configWithInterval(45));
    // Were this file read, its wrong root element would show a box.
    writeTextFile(kVarConfig, "<NotVelmora/>\n");
    startReceiver();
    ASSERT_NE(plugin(), nullptr);
    // Any box here would mean the malformed /var file had been parsed.
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(plugin()->config.epgUpdateInterval, 45);
    expectRunning(plugin());
    EXPECT_TRUE(logHas("[VelmEPG] initializing..."));
    EXPECT_TRUE(logHas("[VelmEPG] update interval: 45 minutes"));

    // A successful reload reports itself with a box even when the file has not changed.
    plugin()->reloadConfigFile();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Configuration file reloaded."});

    // Stopping must undo the registrations that start-up made.
    stopReceiver();
    EXPECT_FALSE(mapperRegistered());
    EXPECT_EQ(eSetupWindow::setupHook.size(), 0);
}

TEST_F(PluginStartupTest, WrongRootInFirstFileFallsBackToTheSecond)
{
    writeTextFile(kEtcConfig, "<velmoraepg/>\n");
    writeTextFile(kVarConfig, configWithInterval(30));
    startReceiver();
    auto boxes = emu::shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Invalid configuration file!");
    EXPECT_EQ(boxes[0].caption, "Velmora EPG");
    // Both error boxes carry flags 129, while the command notices further down carry 17; the tests
    // pin these exact values.
    EXPECT_EQ(boxes[0].flags, 129);
    EXPECT_EQ(plugin()->config.epgUpdateInterval, 30);
    expectRunning(plugin());
}

TEST_F(PluginStartupTest, WithoutConfigurationThePluginStaysInert)
{
    startReceiver();
    auto boxes = emu::shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failed to load configuration file!");
    EXPECT_EQ(boxes[0].caption, "Velmora EPG");
    EXPECT_EQ(boxes[0].flags, 129);
    EXPECT_EQ(boxes[0].defaultButton, 1);
    EXPECT_EQ(boxes[0].timeout, 0);
    ASSERT_NE(plugin(), nullptr);
    // Without a configuration nothing starts: no worker, no mapper and no hooks.
    EXPECT_FALSE(plugin()->thread_running());
    EXPECT_FALSE(mapperRegistered());
    EXPECT_EQ(eSetupWindow::setupHook.size(), 0);
    EXPECT_EQ(eEPGCache::getInstance()->EPGUpdated.size(), 0);
    stopReceiver();
    // Shutting down an inert plug-in shows no further box.
    EXPECT_EQ(boxTexts().size(), 1u);
}

TEST_F(PluginStartupTest, ReloadTakesTheNewFileOrFallsBackToDefaults)
{
    writeTextFile(kEtcConfig, configWithInterval(45));
    startReceiver();

    writeTextFile(kEtcConfig, configWithInterval(90));
    plugin()->reloadConfigFile();
    EXPECT_EQ(plugin()->config.epgUpdateInterval, 90);
    EXPECT_EQ(plugin()->config.epgInfoURLGroups.size(), 1u);

    remove(kEtcConfig);
    emu::clearShownBoxes();
    plugin()->reloadConfigFile();
    auto boxes = emu::shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failed to load configuration file!");
    EXPECT_EQ(boxes[0].flags, 129);
    // The defaults are in force, and the worker and the mapper carry on.
    EXPECT_EQ(plugin()->config.epgUpdateInterval, 120);
    EXPECT_TRUE(plugin()->config.epgInfoURLGroups.empty());
    expectRunning(plugin());
    EXPECT_TRUE(logHas("[VelmEPG] reloading configuration file..."));
}

TEST_F(PluginStartupTest, CommandsSetTheirRequestBeforeTheNoticeShows)
{
    // No configuration: the plug-in stays inert and no worker takes the requests
    // up (a running one takes them at once), so each stays set for the test to
    // read. The commands are the same either way.
    startReceiver();
    eVelmEPGPlugin* p = plugin();
    // The loop below depends on no worker being there to consume the flags.
    ASSERT_FALSE(p->thread_running());

    struct Case {
        const char* name;
        std::function<void()> command;
        // Held by reference, so reads through it see the plug-in's live flag rather than a
        // snapshot.
        const std::atomic<bool>& flag;
        const char* notice;  // null: no box
        const char* logLine;
    } cases[] = {
        {"download now with notice", [&] { p->downloadEPGNow(true); }, p->downloadNowRequested,
         "Download will start in 5 seconds.", "[VelmEPG] start download epg now..."},
        {"download now silently", [&] { p->downloadEPGNow(false); }, p->downloadNowRequested, nullptr,
         "[VelmEPG] start download epg now..."},
        {"clear and redownload", [&] { p->redownloadEPG(); }, p->redownloadRequested,
         "All epg data will be clear and download will start in 5 seconds.",
         "[VelmEPG] start clear and redownload epg now..."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags, boxes and log are reset for each case, so leftovers from one case cannot satisfy
        // the next.
        p->downloadNowRequested = false;
        p->redownloadRequested = false;
        emu::clearShownBoxes();
        emu::clearLog();
        bool setWhileOpen = false;
        {
            // The probe records the flag while the notice is open, which proves the command sets
            // its request before it shows the box.
            ProbeDriver probe([&] { setWhileOpen = c.flag; });
            c.command();
        }
        // The flag is still set afterwards, because nothing takes it up.
        EXPECT_TRUE(c.flag);
        EXPECT_TRUE(logHas(c.logLine));
        auto boxes = emu::shownBoxes();
        if (c.notice) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.notice);
            EXPECT_EQ(boxes[0].flags, 17);
            EXPECT_TRUE(setWhileOpen);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }

    // Requests do not queue: two before the worker looks are one.
    p->downloadNowRequested = false;
    p->downloadEPGNow(false);
    p->downloadEPGNow(false);
    // exchange(false) reads and clears in one step: true on the first call and false on the second
    // shows that two calls left one pending request.
    EXPECT_TRUE(p->downloadNowRequested.exchange(false));
    EXPECT_FALSE(p->downloadNowRequested.exchange(false));
}

TEST_F(PluginStartupTest, SlotsClearTheirFlagsThroughTheHostSignals)
{
    writeTextFile(kEtcConfig, configWithInterval(45));
    startReceiver();
    eVelmEPGPlugin* p = plugin();

    // With waitingEPGUpdate false the slot ignores the signal and logs nothing.
    eEPGCache::getInstance()->EPGUpdated.emit();
    EXPECT_FALSE(logHas("[VelmEPG] got EPGUpdated signal..."));

    p->waitingEPGUpdate = true;
    eEPGCache::getInstance()->EPGUpdated.emit();
    EXPECT_FALSE(p->waitingEPGUpdate);
    EXPECT_TRUE(logHas("[VelmEPG] got EPGUpdated signal..."));

    p->downloading = true;
    // Called directly, as the host would call it, the slot must clear downloading.
    p->epgDownloadFinished(1);
    EXPECT_FALSE(p->downloading);
}

TEST_F(PluginStartupTest, ClearEPGDropsTheCacheAndTheProcessedList)
{
    writeTextFile(kEtcConfig, configWithInterval(45));
    startReceiver();
    eVelmEPGPlugin* p = plugin();
    p->processedEPGFiles.push_back(EPGFileInfo());
    emu::setTimeScale(1000);  // the 3-second pause passes in a few milliseconds
    p->clearEPG();
    // The scale is restored before the assertions so that the later wait runs at real speed.
    emu::setTimeScale(1);
    EXPECT_TRUE(p->processedEPGFiles.empty());
    // The test waits for the host's log line instead of checking the log immediately.
    EXPECT_GE(emu::waitForLogLine("[host] EPG cache: all events dropped", 0, 5000), 0);
}

TEST_F(PluginStartupTest, ShutdownEndsAnIdleWorkerAtOnce)
{
    writeTextFile(kEtcConfig, configWithInterval(45));
    startReceiver();
    ASSERT_TRUE(plugin()->thread_running());
    // The worker sleeps in 5-second steps; deleting the plug-in must not wait for one.
    auto begin = std::chrono::steady_clock::now();
    stopReceiver();
    auto took = std::chrono::steady_clock::now() - begin;
    // Two seconds is well below the worker's 5-second sleep step, so passing shows that the worker
    // is woken rather than waited for.
    EXPECT_LT(took, std::chrono::seconds(2));
    // Once the receiver has stopped, plugin() returns null.
    EXPECT_EQ(plugin(), nullptr);
}

}  // namespace
