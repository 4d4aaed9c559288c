// The setup menu with the real plug-ins: the host's setup window and its running
// counter, the EPG plug-in's own window and what each of its entries does, and
// velmhost driven by a script or a person, in English and in Chinese.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "emu/log.h"
#include "emu/modal.h"
#include "emu/widget_kind.h"
#include "velmhost/setup_menu_view.h"
#include "epg/plugin/epg_plugin.h"
#include "host/econfig.h"
#include "host/setup.h"
#include "tests/support/http_server.h"
#include "tests/support/receiver_root.h"
#include "tests/support/sample_guide.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// The file the host's configuration store saves its keys in, written as lines such as
// "i:key=value".
const char* const kConfigStore = "/var/tuxbox/config/enigma/config";
const char* const kAutoDownloadKey = "/velmora/epg/enableAutoDownload";

// Plays the user for modal windows: each run takes the next steps of the script
// until the window is closed, and the trace records what opened and closed.
class MenuScript : public emu::ModalDriver {
public:
    using Step = std::function<void(eWidget&)>;

    // Registers itself as the modal driver, so each modal window opened while it lives is run by
    // this script; only one script may exist at a time.
    MenuScript() { emu::setModalDriver(this); }
    ~MenuScript() override { emu::setModalDriver(nullptr); }

    // Returns *this so steps can be chained; the steps run in the order added, across all nested
    // windows.
    MenuScript& then(Step step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }

    // Steps may open nested modal windows, which re-enter runModal and consume the same queue
    // before control comes back here. If the queue runs out while a window is still open, it
    // closes the window with a box's default or -1 and notes it in the trace, so a short script
    // cannot hang the test.
    void runModal(eWidget& w) override
    {
        auto* box = emu::asMessageBox(&w);
        trace.push_back((box ? "box " + box->getMessage() : "window " + w.getText()));
        while (w.isModalRunning()) {
            if (steps_.empty()) {
                trace.push_back("nothing left to do in " + w.getText());
                w.close(box ? box->getDefault() : -1);
                break;
            }
            // The step is moved out and popped before it runs, because a nested runModal pops the
            // same deque while this step is still executing.
            Step step = std::move(steps_.front());
            steps_.pop_front();
            step(w);
        }
        // Boxes are traced by their message and windows by their title, matching the opening
        // entry.
        trace.push_back("closed " + (box ? box->getMessage() : w.getText()));
    }

    // True once every step has run; a false value means the menus closed earlier than the script
    // expected.
    bool finished() const { return steps_.empty(); }
    std::vector<std::string> trace;

private:
    std::deque<Step> steps_;
};

// Records a non-fatal failure and returns null when another kind of widget is open, so the caller
// can close it.
eSetupWindow* asWindow(eWidget& w)
{
    auto* window = emu::asSetupWindow(&w);
    if (!window)
        ADD_FAILURE() << "expected a setup window, \"" << w.getText() << "\" is open";
    return window;
}

// Steps. A step meant for another kind of window fails and closes what is open,
// so that a wrong turn ends the run instead of hanging it.
MenuScript::Step choose(int number)
{
    // Chooses entry number in the open setup window; a wrong window is closed with -1 so the run
    // ends instead of waiting.
    return [number](eWidget& w) {
        eSetupWindow* window = asWindow(w);
        if (!window)
            return w.close(-1);
        std::string error;
        EXPECT_TRUE(emu::selectEntry(*window, number, &error)) << error;
    };
}

MenuScript::Step ok()
{
    // Answers a box with its default button; any other widget is also closed, after the failure is
    // recorded.
    return [](eWidget& w) {
        auto* box = emu::asMessageBox(&w);
        EXPECT_NE(box, nullptr) << "expected a message box, \"" << w.getText() << "\" is open";
        w.close(box ? box->getDefault() : -1);
    };
}

MenuScript::Step back()
{
    // Checks only for the failure report; reject closes whatever is open, so a wrong turn still
    // ends the run.
    return [](eWidget& w) {
        asWindow(w);
        w.reject();
    };
}

// A probe only checks and closes nothing, so runModal moves straight on to the next step in the
// same window.
MenuScript::Step probe(std::function<void(eWidget&)> check) { return check; }

// Counts matching lines, not occurrences: a line holding the needle twice counts once.
int countLogLines(const std::string& needle)
{
    int n = 0;
    for (const auto& line : emu::logLines())
        n += line.find(needle) != std::string::npos;
    return n;
}

bool logHas(const std::string& needle) { return countLogLines(needle) > 0; }

struct Row {
    enum Kind { check, entry, separator } kind;
    const char* text;
    const char* help;
};

// The entries of a window as rows, for comparing with a table.
std::vector<std::string> rowsOf(eSetupWindow& window)
{
    std::vector<std::string> rows;
    auto* list = &window.list;
    for (int i = 0; i < list->count(); ++i) {
        eListBoxEntry* e = list->entryAt(i);
        std::string kind = "entry";
        if (auto* sep = dynamic_cast<eListBoxEntryMenuSeparator*>(e))
            kind = std::string("separator ") + (sep->getImage() ? sep->getImage()->name() : "(no image)");
        else if (auto* check = dynamic_cast<eListBoxEntryCheck*>(e))
            kind = "check " + check->getKey();
        rows.push_back(kind + " | " + e->getText() + " | " + e->getHelpText());
    }
    return rows;
}

class SetupMenuTest : public PluginReceiverTest {
protected:
    void SetUp() override
    {
        // The valid configuration is in place before the receiver starts, so the EPG plug-in is
        // active and adds its entries.
        PluginReceiverTest::SetUp();
        writeTextFile("/etc/VelmEPG.xml", validConfig());
        startReceiver();
        ASSERT_NE(plugin(), nullptr);
        // Clears boxes left from start-up, so each test counts only the boxes it causes.
        emu::clearShownBoxes();
    }
};

TEST_F(SetupMenuTest, TheHookTakesTheNextValueOfTheHostsCounter)
{
    // The plug-in takes counter + 1 as its number and writes it back: from 6 its entry is "(7)"
    // and the counter ends at 7. 0 and 41 show that no fixed value is assumed.
    for (int start : {6, 0, 41}) {
        SCOPED_TRACE(start);
        eSetupWindow window("Setup", 10, 400);
        int counter = start;
        eSetupWindow::setupHook.emit(&window, &counter);
        EXPECT_EQ(counter, start + 1);
        EXPECT_EQ(rowsOf(window), std::vector<std::string>{"entry | Velmora EPG | (" + std::to_string(start + 1) +
                                                           ") open Velmora EPG menu"});
    }
}

TEST_F(SetupMenuTest, TheHostsWindowHasItsOwnEntriesThenThePluginsInOrder)
{
    MenuScript script;
    script
        .then(probe([](eWidget& w) {
            eSetupWindow* window = asWindow(w);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(currentFocus, &w);
            auto rows = rowsOf(*window);
            // Six host entries, then the EPG plug-in's at 7 and the swapper's check box at 8.
            ASSERT_EQ(rows.size(), 8u);
            for (int i = 0; i < emu::kHostSetupEntries; ++i)
                EXPECT_EQ(emu::entryNumber(*window->list.entryAt(i)), i + 1) << rows[i];
            EXPECT_EQ(rows[6], "entry | Velmora EPG | (7) open Velmora EPG menu");
            EXPECT_EQ(rows[7],
                      "check /velmora/epg/swapqvrepg |  Swap ENG/CHS epg for QVR | (8) Swap ENG/CHS epg for QVR");
        }))
        .then(back());
    // Blocks until the script has closed the host's window.
    emu::openHostSetupMenu();
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(logHas("[host] setup: 6 entries of the receiver's own, the plug-ins continue the count from 6"));
    EXPECT_TRUE(logHas("the counter ends at 8"));
}

TEST_F(SetupMenuTest, ThePluginsWindowHasFixedNumbersWhateverTheHostsCounter)
{
    // A host whose counter stands at 41 when the plug-in adds its entry.
    eSetupWindow host("Setup", 10, 400);
    int counter = 41;
    eSetupWindow::setupHook.emit(&host, &counter);
    ASSERT_EQ(host.list.count(), 1);
    // Shown and focused so the test can see the plug-in hide it and then restore both.
    host.show();
    currentFocus = &host;

    MenuScript script;
    script
        .then(probe([&](eWidget& w) {
            eSetupWindow* window = asWindow(w);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->getText(), "Velmora EPG");
            EXPECT_EQ(window->getPosition().x, 160);
            EXPECT_EQ(window->getPosition().y, 100);
            EXPECT_EQ(window->getVisibleEntries(), 10);
            EXPECT_EQ(window->getWidth(), 400);
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(host.isVisible()) << "the host's window stays hidden while the plug-in's is open";
            // The six numbered entries are separated by separators; only the first is a check box
            // bound to a configuration key.
            const std::vector<std::string> expected = {
                "check /velmora/epg/enableAutoDownload | Download epg automatically | (1) Download epg automatically",
                "separator listbox.separator |  | ",
                "entry | Download epg now | (2) Download epg now",
                "entry | Clear and redownload epg | (3) Clear and redownload epg",
                "separator listbox.separator |  | ",
                "entry | Reload configuration file | (4) Reload configuration file",
                "separator listbox.separator |  | ",
                "entry | About... | (5) About Velmora EPG",
                "separator listbox.separator |  | ",
                "entry | Guide status | (6) What the last updates did",
            };
            EXPECT_EQ(rowsOf(*window), expected);
        }))
        .then(back());
    // Selecting the plug-in's entry opens its window modally, so the script runs inside this call.
    host.list.entryAt(0)->select();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.trace, (std::vector<std::string>{"window Velmora EPG", "closed Velmora EPG"}));
    EXPECT_TRUE(host.isVisible()) << "the host's window is shown again";
    EXPECT_EQ(currentFocus, &host);
    // host is a local object, so the global focus is cleared before it is destroyed at the end of
    // the test.
    currentFocus = nullptr;
}

TEST_F(SetupMenuTest, CheckingTheBoxSavesAndRequestsADownloadUncheckingOnlySaves)
{
    const std::string request = "[VelmEPG] start download epg now...";
    // The store must not exist yet, so the values found later are written by this test.
    ASSERT_FALSE(velmtest::fileExists(kConfigStore));
    MenuScript script;
    // choose(7) in the host's window opens the plug-in's; choose(1) then toggles its check box.
    script.then(choose(7))
        .then(choose(1))
        .then(probe([&](eWidget& w) {
            // Saved at once, the download requested silently, the window still open.
            EXPECT_NE(readTextFile(kConfigStore).find("i:/velmora/epg/enableAutoDownload=1\n"), std::string::npos);
            // Checking the box asks for one download without showing any box.
            EXPECT_EQ(countLogLines(request), 1);
            EXPECT_TRUE(emu::shownBoxes().empty());
            EXPECT_TRUE(w.isModalRunning());
        }))
        .then(choose(1))
        .then(probe([&](eWidget&) {
            EXPECT_NE(readTextFile(kConfigStore).find("i:/velmora/epg/enableAutoDownload=0\n"), std::string::npos);
            EXPECT_EQ(countLogLines(request), 1) << "unchecking requests nothing";
            EXPECT_TRUE(emu::shownBoxes().empty());
        }))
        .then(back())
        .then(back());
    emu::openHostSetupMenu();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.trace, (std::vector<std::string>{"window Setup", "window Velmora EPG", "closed Velmora EPG",
                                                      "closed Setup"}));
    int value = -1;
    // The store is expected to return 0 for the lookup and to hold 0, the value after unchecking.
    EXPECT_EQ(eConfig::instance->getKey(kAutoDownloadKey, value), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(SetupMenuTest, EachActionEntryClosesTheWindowAfterItsBox)
{
    struct Case {
        int number;
        const char* box;
        const char* logLine;
    } cases[] = {
        {2, "Download will start in 5 seconds.", "[VelmEPG] start download epg now..."},
        {3, "All epg data will be clear and download will start in 5 seconds.",
         "[VelmEPG] start clear and redownload epg now..."},
        {4, "Configuration file reloaded.", "[VelmEPG] reloading configuration file..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Boxes and log are cleared for every case so that each one checks only its own box and
        // log line.
        emu::clearShownBoxes();
        emu::clearLog();
        eWidget* pluginWindow = nullptr;
        MenuScript script;
        // The first probe keeps the plug-in's window, so the next probe can see it is still open
        // under the box.
        script.then(choose(7))
            .then(probe([&](eWidget& w) { pluginWindow = &w; }))
            .then(choose(c.number))
            .then(probe([&](eWidget&) {
                // The box is open over the plug-in's window, which the entry has
                // not closed yet.
                EXPECT_TRUE(logHas(c.logLine));
                ASSERT_NE(pluginWindow, nullptr);
                EXPECT_TRUE(pluginWindow->isModalRunning());
            }))
            .then(ok())
            // Nothing more for the plug-in's window: it has closed by itself, and
            // the host's window is back.
            .then(probe([](eWidget& w) {
                EXPECT_EQ(w.getText(), "Setup");
                EXPECT_TRUE(w.isVisible());
                EXPECT_EQ(currentFocus, &w);
            }))
            .then(back());
        emu::openHostSetupMenu();
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(script.trace,
                  (std::vector<std::string>{"window Setup", "window Velmora EPG", std::string("box ") + c.box,
                                            std::string("closed ") + c.box, "closed Velmora EPG", "closed Setup"}));
        auto boxes = emu::shownBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Velmora EPG");
        // All three action boxes use the same flags as the About box below.
        EXPECT_EQ(boxes[0].flags, 17);
    }
}

TEST_F(SetupMenuTest, AboutShowsItsBoxAndReturnsToTheOpenWindow)
{
    eWidget* pluginWindow = nullptr;
    MenuScript script;
    script.then(choose(7))
        .then(probe([&](eWidget& w) { pluginWindow = &w; }))
        .then(choose(5))
        .then(probe([&](eWidget&) {
            ASSERT_NE(pluginWindow, nullptr);
            EXPECT_FALSE(pluginWindow->isVisible()) << "hidden while the About box is open";
            EXPECT_TRUE(pluginWindow->isModalRunning());
        }))
        .then(ok())
        .then(probe([&](eWidget& w) {
            EXPECT_EQ(&w, pluginWindow) << "About leaves the window open";
            EXPECT_TRUE(w.isVisible());
        }))
        .then(back())
        .then(back());
    emu::openHostSetupMenu();
    EXPECT_TRUE(script.finished());
    auto boxes = emu::shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Only the start of the About text is fixed; the rest may vary.
    EXPECT_EQ(boxes[0].text.rfind("Velmora EPG\n", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "Velmora EPG");
    EXPECT_EQ(boxes[0].flags, 17);
    EXPECT_EQ(boxes[0].defaultButton, 1);
    EXPECT_EQ(boxes[0].timeout, 0);
    ASSERT_GE(script.trace.size(), 4u);
    // Trace entries 0 to 2 are the two windows and the box opening, so entry 3 is the box closing.
    EXPECT_EQ(script.trace[3], "closed " + boxes[0].text);
    EXPECT_EQ(script.trace.back(), "closed Setup");
}

// Without a configuration file the EPG plug-in stays inert.
using InertSetupMenuTest = PluginReceiverTest;

TEST_F(InertSetupMenuTest, AnInertPluginAddsNoEntry)
{
    // No configuration file is written first, so only the swapper adds an entry.
    startReceiver();
    MenuScript script;
    script
        .then(probe([](eWidget& w) {
            eSetupWindow* window = asWindow(w);
            ASSERT_NE(window, nullptr);
            auto rows = rowsOf(*window);
            ASSERT_EQ(rows.size(), 7u);
            // The swapper continues from the host's own entries.
            EXPECT_EQ(rows[6],
                      "check /velmora/epg/swapqvrepg |  Swap ENG/CHS epg for QVR | (7) Swap ENG/CHS epg for QVR");
        }))
        .then(back());
    emu::openHostSetupMenu();
    EXPECT_TRUE(script.finished());
}

// velmhost as a child, driven by a script, with the build's translations in its
// receiver root.
class VelmhostMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own receiver root holding the example configuration and a copy of the
        // built translations.
        root_ = velmtest::freshDir("menu");
        writeTextFile(root_ + "/etc/VelmEPG.xml",
                      readTextFile(std::string(VELM_TEST_SOURCE_DIR) + "/../examples/VelmEPG.xml"));
        std::filesystem::path built = std::filesystem::path(VELM_PLUGIN_DIR) / ".." / "locale";
        std::filesystem::path locale = root_ + "/var/tuxbox/config/enigma/locale";
        std::filesystem::create_directories(locale);
        std::filesystem::copy(built, locale, std::filesystem::copy_options::recursive);
    }
    void TearDown() override
    {
        // The root is kept after a failure so its files can be inspected.
        if (!HasFailure())
            velmtest::removeTree(root_);
    }

    // velmhost with the locale variables cleared and then 'env' set.
    velmtest::VelmhostRun run(const std::string& script, const std::vector<std::string>& env,
                              const std::vector<std::string>& extra = {}, int timeoutSeconds = 60)
    {
        // Runs velmhost in the root under the given script and environment, with extra
        // command-line arguments and a timeout in seconds.
        return velmtest::runVelmhostInLocale(root_, script, env, extra, timeoutSeconds);
    }

    std::string root_;
};

using velmtest::inOrder;

TEST_F(VelmhostMenuTest, AScriptChoosesByNumberAndAPersonMovesTheCursor)
{
    // The script drives the menu both by number (select, or a bare number) and by cursor keys.
    // "down" skips the separator to entry 2 and the box's "ok" closes the window. Entry 1 is then
    // checked, "up" twice wraps round to About, "back" closes its box, and the two invalid selects
    // check the error messages.
    auto r = run("menu\n"
                 "show\n"
                 "select 7\n"
                 "down\n"    // past the separator to "Download epg now"
                 "enter\n"
                 "ok\n"
                 "windows\n"
                 "7\n"       // a bare number chooses too
                 "1\n"
                 "show\n"
                 "up\n"      // round the top to "Guide status"
                 "up\n"      // and on to "About..."
                 "enter\n"
                 "windows\n"
                 "back\n"    // closes the box
                 "select 9\n"
                 "select nine\n"
                 "exit\n"
                 "back\n"
                 "windows\n"
                 "config get /velmora/epg/enableAutoDownload\n"
                 "quit\n",
                 {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(inOrder(r.output, {
                                      "[window] Setup",
                                      "== Setup ==",
                                      "  7      Velmora EPG",
                                      "(7) open Velmora EPG menu",
                                      "  8  [ ]  Swap ENG/CHS epg for QVR",
                                      "[window] Velmora EPG",
                                      "[box] Velmora EPG: Download will start in 5 seconds. (flags 17)",
                                      "[window closed] Velmora EPG",
                                      "window \"Setup\" (focus)\n1 windows open",
                                      "[window] Velmora EPG",
                                      " >   1  [x] Download epg automatically",
                                      "[box] Velmora EPG: Velmora EPG\n",
                                      "window \"Setup\" (hidden)\nwindow \"Velmora EPG\" (hidden)\n"
                                      "box \"Velmora EPG\" (focus)\n3 windows open",
                                      "the window \"Velmora EPG\" has no entry 9",
                                      "usage: select N (N: an entry's number)",
                                      "[window closed] Velmora EPG",
                                      "[window closed] Setup",
                                      "0 windows open",
                                      "/velmora/epg/enableAutoDownload = 1",
                                  }));
    // Every line of the script is a command velmhost accepts, "exit" included.
    EXPECT_EQ(r.output.find("unknown command"), std::string::npos) << r.output;
    EXPECT_NE(readTextFile(root_ + "/var/tuxbox/config/enigma/config").find("i:/velmora/epg/enableAutoDownload=1"),
              std::string::npos);
    // One request from the entry and one from checking the box.
    size_t requests = 0;
    // Counts every occurrence in the log: one from entry 2 and one from checking box 1.
    for (size_t at = r.log.find("[VelmEPG] start download epg now..."); at != std::string::npos;
         at = r.log.find("[VelmEPG] start download epg now...", at + 1))
        ++requests;
    EXPECT_EQ(requests, 2u) << r.log;
}

TEST_F(VelmhostMenuTest, WindowCommandsOutsideAWindowAreRefusedWithAMessage)
{
    // Window commands are refused with no window open, and "menu" is refused a second time while
    // "Setup" is still open.
    auto r = run("select 7\nup\nback\nshow\nmenu\nmenu\nback\nquit\n", {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(inOrder(r.output, {"no setup window is open (menu opens one)", "no setup window is open",
                                   "no setup window is open", "no window is open", "[window] Setup",
                                   "\"Setup\" is open: close it first", "[window closed] Setup"}));
}

TEST_F(VelmhostMenuTest, AChineseLocaleShowsTheMenuAndTheBoxesInChinese)
{
    const std::string privateLocales = std::string(VELM_PLUGIN_DIR) + "/../locale-def";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool chinese;
    } cases[] = {
        {"C locale", {"LC_ALL=C"}, false},
        {"LANGUAGE=zh_CN over C.UTF-8", {"LC_ALL=C.UTF-8", "LANGUAGE=zh_CN"}, true},
        {"LANG=zh_CN.UTF-8 from the build's locale", {"LOCPATH=" + privateLocales, "LANG=zh_CN.UTF-8"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The LOCPATH case needs the zh_CN.UTF-8 locale compiled by the build; if it is missing,
        // the case fails with a hint and the rest still run.
        if (c.env[0].rfind("LOCPATH=", 0) == 0 && !velmtest::fileExists(privateLocales + "/zh_CN.UTF-8/LC_CTYPE")) {
            ADD_FAILURE() << "the build compiled no zh_CN.UTF-8 locale: install Debian's locales package "
                             "(scripts/install-deps.sh) and configure the build again";
            continue;
        }
        // Opens two boxes, the reload box and the About box, and lists them with "boxes" at the
        // end.
        auto r = run("menu\nshow\nselect 7\nselect 4\nok\nselect 7\nselect 5\nok\nback\nback\nboxes\nquit\n", c.env);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string entry = c.chinese ? "  7      Velmora 节目指南" : "  7      Velmora EPG";
        const std::string help = c.chinese ? "(7) 打开 Velmora 节目指南菜单" : "(7) open Velmora EPG menu";
        const std::string caption = c.chinese ? "Velmora 节目指南" : "Velmora EPG";
        const std::string reloaded = c.chinese ? "配置文件已重新载入。" : "Configuration file reloaded.";
        EXPECT_TRUE(inOrder(r.output, {entry, help,
                                       "box 1: flags=17 default=1 timeout=0 caption=\"" + caption + "\" text=\"" +
                                           reloaded + "\"",
                                       // The About text is the same in every language.
                                       "box 2: flags=17 default=1 timeout=0 caption=\"" + caption +
                                           "\" text=\"Velmora EPG\\nProgramme guide"}));
    }
}

// What a person does: switch automatic download on in the menu, see the guide
// arrive, switch the swapper on and see the provider's titles exchanged.
TEST_F(VelmhostMenuTest, TheMenuSwitchesDownloadsAndTheSwapperOnAndTheGuideShowsIt)
{
    const std::string www = root_ + ".www";
    // Publishes the sample guide under www and serves it over local HTTP as the only download
    // mirror.
    velmtest::publishSampleGuide(www, root_);
    velmtest::HttpServer server(www);
    velmtest::configureOneMirror(root_, server.url("index.xml"));

    // The guide is printed three times: before the download, after "epg data loaded" has appeared
    // in the log, and after the swapper's entry 8 has been checked.
    auto r = run("guide\n"
                 "menu\nselect 7\nselect 1\nback\nback\n"
                 "wait-log [VelmEPG] epg data loaded. 60\n"
                 "guide\n"
                 "menu\nselect 8\nback\n"
                 "guide\nquit\n",
                 {"LC_ALL=C.UTF-8"}, {"--time-scale", "10"}, 120);
    EXPECT_EQ(r.status, 0) << r.output;
    // The output is split at the wait's result and at the first guide printed after the Setup
    // window closes again, giving the guide before loading, once loaded, and swapped.
    const size_t second = r.output.find("found: [VelmEPG] epg data loaded.");
    ASSERT_NE(second, std::string::npos) << r.output << r.log;
    const size_t third = r.output.find("guide at", r.output.find("[window closed] Setup", second));
    ASSERT_NE(third, std::string::npos) << r.output;
    const std::string before = r.output.substr(0, second), loaded = r.output.substr(second, third - second),
                      swapped = r.output.substr(third);
    EXPECT_NE(before.find("guide at"), std::string::npos);
    EXPECT_EQ(before.find("Evening News"), std::string::npos) << "no guide before the download";
    EXPECT_TRUE(inOrder(loaded, {"Morning Magazine", "a045:0010:0101 QVR News", "Evening News",
                                 "a045:0010:0102 QVR Drama", "Palace Story"}));
    EXPECT_TRUE(inOrder(swapped, {"Morning Magazine", "a045:0010:0101 QVR News", "晚间新闻",
                                  "a045:0010:0102 QVR Drama", "宫廷故事"}));
    // Once the swapper is on, the English title must be gone, not just joined by the Chinese one.
    EXPECT_EQ(swapped.find("Evening News"), std::string::npos) << swapped;
    const std::string store = readTextFile(root_ + "/var/tuxbox/config/enigma/config");
    EXPECT_NE(store.find("i:/velmora/epg/enableAutoDownload=1\n"), std::string::npos) << store;
    EXPECT_NE(store.find("i:/velmora/epg/swapqvrepg=1\n"), std::string::npos) << store;
    velmtest::removeTree(www);
}

TEST_F(VelmhostMenuTest, SwapperComesAndGoesWithItsLibrary)
{
    auto r = run("plugins\nquit\n", {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("plug-in QVR EPG Swapper (capabilities 5)"), std::string::npos) << r.output;
    // The swapper's library is loaded at start and unloaded on quit, and the plug-in registers and
    // unregisters with it.
    EXPECT_TRUE(inOrder(r.log, {"[host] plug-in registered: QVR EPG Swapper (capabilities 5)",
                                "[host] loaded plug-in library qvrepgswapper.so",
                                "[host] plug-in unregistered: QVR EPG Swapper",
                                "[host] unloaded plug-in library qvrepgswapper.so"}));
}

}  // namespace
