// The plug-ins with the box's export lists: <build>/plugins-box holds libraries
// linked from the same objects as the build's plug-ins, with the version
// scripts the box build links its deliverables with. They export exactly the
// names listed in tests/target/<plug-in>.exports (the box build's own test
// checks its deliverables against the same lists), and the receiver needs no
// more: with only those names to see, the plug-ins register, fill the setup
// menu, fetch the guide and swap its texts.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/http_server.h"
#include "tests/support/sample_guide.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::inOrder;
using velmtest::readTextFile;
using velmtest::writeTextFile;

const std::string kBoxPlugins = VELM_BOX_PLUGIN_DIR;

std::set<std::string> listedNames(const std::string& path)
{
    std::set<std::string> names;
    std::istringstream in(readTextFile(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#')
            names.insert(name);
    }
    return names;
}

std::set<std::string> definedDynamicSymbols(const std::string& library)
{
    auto r = velmtest::runProgram({"/usr/bin/nm", "-D", "--defined-only", library});
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> names;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word, last;
        while (words >> word)
            last = word;
        if (!last.empty())
            names.insert(last);
    }
    return names;
}

std::string difference(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::string out;
    for (const auto& name : a)
        if (!b.count(name))
            out += " " + name;
    return out;
}

class BoxPluginExportsTest : public ::testing::TestWithParam<const char*> {
};

TEST_P(BoxPluginExportsTest, ExportsExactlyTheListedNames)
{
    const std::string name = GetParam();
    const std::set<std::string> listed = listedNames(std::string(VELM_TEST_SOURCE_DIR) + "/target/" + name + ".exports");
    ASSERT_FALSE(listed.empty()) << "no names listed for " << name;
    const std::set<std::string> exported = definedDynamicSymbols(kBoxPlugins + "/" + name + ".so");
    EXPECT_EQ(difference(listed, exported), "") << "listed, not exported";
    EXPECT_EQ(difference(exported, listed), "") << "exported, not listed";
}

INSTANTIATE_TEST_SUITE_P(Plugins, BoxPluginExportsTest, ::testing::Values("VelmoraEPG", "qvrepgswapper"));

// The sample guide published on a local server; velmhost loads the box's
// plug-ins and a script switches the download on in the setup menu, waits for
// the guide, switches the swapper on and shows the guide again.
TEST(BoxPluginsInTheReceiver, RegisterFillTheMenuFetchTheGuideAndSwapItsTexts)
{
    const std::string root = velmtest::freshDir("box-plugins");
    const std::string www = root + ".www";
    velmtest::publishSampleGuide(www, root);
    velmtest::HttpServer server(www);
    velmtest::configureOneMirror(root, server.url("index.xml"));
    writeTextFile(root + ".script",
                  "plugins\n"
                  "menu\nshow\nselect 7\nselect 1\nback\nback\n"
                  "wait-log [VelmEPG] epg data loaded. 60\n"
                  "menu\nselect 8\nback\n"
                  "guide\nquit\n");
    auto r = velmtest::runProgram({"/usr/bin/env", "-u", "LANGUAGE", "-u", "LANG", "-u", "LC_MESSAGES", "-u",
                                   "LOCPATH", "LC_ALL=C.UTF-8", VELMHOST_PATH, "--root", root, "--plugins",
                                   kBoxPlugins, "--script", root + ".script", "--log", root + ".log",
                                   "--time-scale", "10"},
                                  120);
    r.log = readTextFile(root + ".log");
    EXPECT_EQ(r.status, 0) << r.output << r.log;
    EXPECT_NE(r.output.find("plug-in Service mapper for Velmora EPG (capabilities 2)"), std::string::npos);
    EXPECT_NE(r.output.find("plug-in QVR EPG Swapper (capabilities 5)"), std::string::npos);
    EXPECT_TRUE(inOrder(r.output, {"library VelmoraEPG.so", "library qvrepgswapper.so", "[window] Setup",
                                   "  7      Velmora EPG", "  8  [ ]  Swap ENG/CHS epg for QVR", "[window] Velmora EPG",
                                   "[window closed] Velmora EPG", "found: [VelmEPG] epg data loaded.", "guide at",
                                   "a045:0010:0101 QVR News", "晚间新闻", "a045:0010:0102 QVR Drama", "宫廷故事"}));
    EXPECT_EQ(r.output.find("Evening News"), std::string::npos) << "the swapper's texts are shown\n" << r.output;
    EXPECT_TRUE(inOrder(r.log, {"[host] init level 74: VelmEPGPlugin", "[VelmEPG] initializing...",
                                "[host] plug-in unregistered: QVR EPG Swapper",
                                "[host] unloaded plug-in library qvrepgswapper.so",
                                "[host] unloaded plug-in library VelmoraEPG.so"}));
    const std::string store = readTextFile(root + "/var/tuxbox/config/enigma/config");
    EXPECT_NE(store.find("i:/velmora/epg/enableAutoDownload=1\n"), std::string::npos) << store;
    EXPECT_NE(store.find("i:/velmora/epg/swapqvrepg=1\n"), std::string::npos) << store;
    if (!::testing::Test::HasFailure()) {
        velmtest::removeTree(root);
        velmtest::removeTree(www);
    }
}

}  // namespace
