// velmhost as a person or a script uses it: a child process with its own
// receiver root, driven by a script.
#include <gtest/gtest.h>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::fileExists;
using velmtest::readTextFile;
using velmtest::runVelmhost;
using velmtest::writeTextFile;

// Every test gets a fresh root; TearDown deletes it only when the test passed, so a failing test's
// root is left on disk.
class VelmhostTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = velmtest::freshDir("velmhost"); }
    void TearDown() override
    {
        if (!HasFailure())
            velmtest::removeTree(root_);
    }
    void writeSampleConfig()
    {
        writeTextFile(root_ + "/etc/VelmEPG.xml", readTextFile(std::string(VELM_TEST_SOURCE_DIR) +
                                                               "/../examples/VelmEPG.xml"));
    }
    std::string root_;
};

TEST_F(VelmhostTest, StartsThePluginInItsRootAndQuitsCleanly)
{
    writeSampleConfig();
    // The script lists the loaded plug-ins and quits; everything after that is checked in the log
    // and the output.
    auto run = runVelmhost(root_, "plugins\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("library VelmoraEPG.so"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("plug-in Service mapper for Velmora EPG (capabilities 2)"), std::string::npos);
    // Each line is looked for on its own anywhere in the log, so this checks that each line is
    // present but not the order they come in.
    for (const char* line : {"[host] init level 74: VelmEPGPlugin", "[VelmEPG] initializing...",
                             "[VelmEPG] epg info url group(type random):",
                             "[VelmEPG] epg info url: http://127.0.0.1:8080/feed/index.xml",
                             "[VelmEPG] update interval: 120 minutes", "[VelmEPG] cache size: 24 hours",
                             "[VelmEPG] cache folder: /var/epgcache",
                             "[VelmEPG] map service name= tsid=1 onid=1 sid=3 to tsid=-1 onid=-1 sid=2",
                             "[host] plug-in unregistered: Service mapper for Velmora EPG",
                             "[host] unloaded plug-in library VelmoraEPG.so", "[host] velmhost stopped"})
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
}

TEST_F(VelmhostTest, AScriptReadsAndClosesTheBoxesShown)
{
    // No configuration: the plug-in's constructor opens its error box, and the
    // script's next lines run while it is open.
    auto run = runVelmhost(root_, "boxes\nok\nboxes\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[box] Velmora EPG: Failed to load configuration file! (flags 129)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("box 1: flags=129 default=1 timeout=0 caption=\"Velmora EPG\" "
                              "text=\"Failed to load configuration file!\""),
              std::string::npos)
        << run.output;
    // Without a configuration the plug-in never registers, so the registration line must be absent
    // and find must return npos.
    EXPECT_EQ(run.log.find("plug-in registered: Service mapper"), std::string::npos) << run.log;
}

// A script that ends (no quit) while a box or a setup window is open: each is
// closed as its default answer closes it, and the receiver shuts down.
TEST_F(VelmhostTest, WhenTheInputEndsOpenBoxesAndWindowsCloseAndTheReceiverShutsDown)
{
    // Neither script ends with quit, so shutdown comes from the input ending while something is
    // still open.
    const struct {
        const char* what;
        bool configured;
        std::string script;
        std::string shown;
    } cases[] = {
        {"the plug-in's error box at start", false, "boxes\n",
         "[box] Velmora EPG: Failed to load configuration file! (flags 129)"},
        {"the plug-in's setup window inside the host's", true, "menu\nselect 7\n", "[window closed] Velmora EPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an emptied root, so the box case cannot pick up a configuration
        // left behind by another case.
        velmtest::removeTree(root_);
        if (c.configured)
            writeSampleConfig();
        // The exit status must still be 0 here, because running out of input is a normal shutdown
        // and not an error.
        const auto run = runVelmhost(root_, c.script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        EXPECT_NE(run.log.find("plug-in unregistered: QVR EPG Swapper"), std::string::npos) << run.log;
    }
}

TEST_F(VelmhostTest, ConfigurationStoreLivesInTheRootAndSurvivesARestart)
{
    writeSampleConfig();
    auto first = runVelmhost(root_,
                             "config set /velmora/epg/enableAutoDownload 1\n"
                             "config setstr /extras/epgcachepath /hdd\n"
                             "config flush\nquit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(fileExists(root_ + "/var/tuxbox/config/enigma/config"));

    // A second process reads the values back, so they must come from the file on disk; a key that
    // was never set is reported as not set, not as zero.
    auto second = runVelmhost(root_,
                              "config get /velmora/epg/enableAutoDownload\n"
                              "config get /extras/epgcachepath\n"
                              "config get /velmora/epg/swapqvrepg\nquit\n");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("/velmora/epg/enableAutoDownload = 1"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("/extras/epgcachepath = \"/hdd\""), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("/velmora/epg/swapqvrepg is not set"), std::string::npos) << second.output;
}

TEST_F(VelmhostTest, RefusesBadArgumentsWithAMessage)
{
    // Every case must end with status 2 and its own message; a zero scale and a non-numeric scale
    // give the same message.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--time-scale", "0"}, "--time-scale needs a number greater than 0"},
        {{"--time-scale", "fast"}, "--time-scale needs a number greater than 0"},
        {{"--bogus"}, "unknown argument '--bogus'"},
        {{"--plugins", "/nonexistent-plugin-folder"}, "cannot open the plug-in folder"},
    };
    for (auto& c : cases) {
        // The quit line is never reached, because the arguments are refused before the script
        // runs.
        auto run = runVelmhost(root_, "quit\n", c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

}  // namespace
