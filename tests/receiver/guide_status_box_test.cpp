// The status box of the plug-in's window, as an owner sees it in velmhost: after
// a good update, after a restart, after a failed one, while an update runs, in
// English and in Chinese; with a wget that cannot do the downloads; and with a
// damaged status file in the cache folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/support/fault_http_server.h"
#include "tests/support/http_server.h"
#include "tests/support/sample_guide.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::inOrder;
using velmtest::readTextFile;
using velmtest::writeTextFile;

const char* const kConfigStore = "/var/tuxbox/config/enigma/config";
const char* const kStatusFile = "/var/epgcache/VelmEPG.status";

// Opens the status box from the host's setup menu and closes everything again.
const char* const kShowStatus = "menu\nselect 7\nselect 6\nok\nback\nback\n";
// Automatic download on in the receiver's configuration store: the worker makes
// one attempt when it starts (switched on from the menu while it starts, it may
// make a second at once for the request).
const char* const kAutoDownloadOn = "i:/velmora/epg/enableAutoDownload=1\n";

class GuideStatusBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = velmtest::freshDir("status-box");
        www_ = root_ + ".www";
        velmtest::publishSampleGuide(www_, root_);
        std::filesystem::path locale = root_ + "/var/tuxbox/config/enigma/locale";
        std::filesystem::create_directories(locale);
        std::filesystem::copy(std::filesystem::path(VELM_PLUGIN_DIR) / ".." / "locale", locale,
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            velmtest::removeTree(root_);
            velmtest::removeTree(www_);
        }
    }

    // velmhost on the root with the locale variables cleared and 'env' set.
    velmtest::VelmhostRun run(const std::string& script, const std::vector<std::string>& env, int timeScale = 10)
    {
        return velmtest::runVelmhostInLocale(root_, script, env, {"--time-scale", std::to_string(timeScale)}, 90);
    }

    // The text of every status box shown, in order.
    static std::vector<std::string> statusBoxes(const std::string& output)
    {
        std::vector<std::string> boxes;
        const std::string start = "[box] Velmora ";
        for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1)) {
            const size_t end = output.find(" (flags 17)", at);
            const std::string box = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (box.find("Group 1\n") != std::string::npos || box.find("第 1 组") != std::string::npos ||
                box.find("pdating group 1") != std::string::npos || box.find("wget") != std::string::npos)
                boxes.push_back(box);
        }
        return boxes;
    }

    std::string root_, www_;
};

TEST_F(GuideStatusBoxTest, TellsAGoodUpdateKeepsItAcrossARestartAndAddsTheNextFailure)
{
    std::string index;
    {
        velmtest::HttpServer server(www_);
        index = server.url("index.xml");
        // Stored copies kept in the cache folder.
        writeTextFile(root_ + "/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" + index +
                                                      "</EPGInfoURL></EPGInfoURLGroup><EPGCacheFolder>/var/epgcache"
                                                      "</EPGCacheFolder><CacheEPGFiles>true</CacheEPGFiles>"
                                                      "</VelmoraEPG>");
        writeTextFile(root_ + kConfigStore, kAutoDownloadOn);
        auto r = run(std::string(kShowStatus) + "wait-log [VelmEPG] group 60\n" + kShowStatus + "quit\n",
                     {"LC_ALL=C"});
        EXPECT_EQ(r.status, 0) << r.output;
        const auto boxes = statusBoxes(r.output);
        ASSERT_EQ(boxes.size(), 2u) << r.output;
        EXPECT_TRUE(inOrder(boxes[0], {"roup 1", "\nNot updated yet.\nNo guide loaded.\n"}));
        EXPECT_TRUE(inOrder(boxes[1], {"Group 1\nLast update: ", "\nFrom: " + index + "\n",
                                       "Files: 1 loaded, 0 already loaded, 0 from stored copies, 0 failed\n",
                                       "Guide until ", "\n\nNext update: "}));
        // Opened as the group's turn ends: the time the worker will use, two hours on.
        EXPECT_EQ(boxes[1].find("Next update: soon."), std::string::npos) << boxes[1];
        EXPECT_EQ(boxes[1].find("Last failure"), std::string::npos) << boxes[1];
        EXPECT_EQ(boxes[1].find("wget"), std::string::npos) << boxes[1];
    }
    ASSERT_TRUE(velmtest::fileExists(root_ + kStatusFile));

    // Restarted with automatic download off and the mirror gone: the guide comes
    // back from the stored copy, told as a load at start, never as an update;
    // a download now adds its failure to that.
    std::string store = readTextFile(root_ + kConfigStore);
    const std::string on = "i:/velmora/epg/enableAutoDownload=1";
    ASSERT_NE(store.find(on), std::string::npos) << store;
    store.replace(store.find(on), on.size(), "i:/velmora/epg/enableAutoDownload=0");
    writeTextFile(root_ + kConfigStore, store);
    auto r = run("wait-log [VelmEPG] group 60\n" + std::string(kShowStatus) + "menu\nselect 7\nselect 2\nok\nback\n" +
                     "wait-log 2x [VelmEPG] group 60\n" + kShowStatus + "quit\n",
                 {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << r.output;
    const auto boxes = statusBoxes(r.output);
    ASSERT_EQ(boxes.size(), 2u) << r.output;
    const std::string lastUpdate = "Files: 1 loaded, 0 already loaded, 0 from stored copies, 0 failed\n";
    EXPECT_TRUE(inOrder(boxes[0], {"Last update: ", "From: " + index, lastUpdate,
                                   "Loaded at start from stored copies (", "): 1 files\n", "Guide until ",
                                   "\n\nAutomatic download is off."}));
    EXPECT_EQ(boxes[0].find("Last failure"), std::string::npos) << boxes[0];
    EXPECT_TRUE(inOrder(boxes[1], {"Last update: ", lastUpdate, "Loaded at start from stored copies (", "Guide until ",
                                   "Last failure (", "): no address answered\n"}));
    EXPECT_TRUE(inOrder(r.log, {"[VelmEPG] group ", ": loaded at start, 1 from stored copies, 0 downloaded, 0 failed",
                                "[VelmEPG] group ", ": no index read"}));
}

TEST_F(GuideStatusBoxTest, ShowsInChineseHowFarARunningUpdateHasComeAndWhyAFileFailed)
{
    velmtest::FaultHttpServer server(www_);
    server.setFault("/guide", velmtest::Fault::stallAfterHeaders());
    velmtest::configureOneMirror(root_, server.url("index.xml"));
    // 40 receiver seconds a second: the stall bound of 120 s passes in 3 s.
    writeTextFile(root_ + kConfigStore, kAutoDownloadOn);
    auto r = run(std::string("wait-log [VelmEPG] downloading ") + server.url("guide") + "... 60\n" +
                     kShowStatus + "wait-log nothing arrived for 120 seconds 60\n" +
                     // The second pass over the files starts once the failure is told.
                     "wait-log 2x [VelmEPG] downloading " + server.url("guide") + "... 60\n" + kShowStatus +
                     "quit\n",
                 {"LC_ALL=C.UTF-8", "LANGUAGE=zh_CN"}, 40);
    EXPECT_EQ(r.status, 0) << r.output;
    const auto boxes = statusBoxes(r.output);
    ASSERT_EQ(boxes.size(), 2u) << r.output;
    EXPECT_TRUE(inOrder(boxes[0], {"正在更新第 1 组：第 1 个文件，共 1 个\n", "尚未更新。\n", "未载入节目指南。\n",
                                   "\n正在更新。"}));
    EXPECT_TRUE(inOrder(boxes[1], {"正在更新第 1 组", "上次失败 (", ")：已停止：镜像 120 秒内未发送任何数据 (guide)\n"}));
}

TEST_F(GuideStatusBoxTest, AWgetWithoutTimeOutIsToldAndADamagedStatusFileIsIgnored)
{
    velmtest::HttpServer server(www_);
    velmtest::configureOneMirror(root_, server.url("index.xml"));
    // Debian's busybox wget, built without -T, first on the receiver's path:
    // in the receiver's /tmp, which velmhost mounts over /tmp, so that the path
    // holds wherever the build tree lies (a tree below /tmp is hidden then).
    const std::string bin = "/tmp/busybox-bin";
    std::filesystem::create_directories(root_ + bin);
    ASSERT_EQ(symlink("/bin/busybox", (root_ + bin + "/wget").c_str()), 0);
    writeTextFile(root_ + kStatusFile, "VelmEPG status 1\ngroup 0000000");
    writeTextFile(root_ + kConfigStore, kAutoDownloadOn);

    auto r = run(std::string(kShowStatus) + "wait-log [VelmEPG] group 60\n" + kShowStatus + "quit\n",
                 {"LC_ALL=C", "PATH=" + bin + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(inOrder(r.log, {"[VelmEPG] the status file /var/epgcache/VelmEPG.status is damaged or not ours, "
                                "ignored",
                                "[VelmEPG] wget: no -T (network time-out), every download will fail"}));
    const auto boxes = statusBoxes(r.output);
    ASSERT_EQ(boxes.size(), 2u) << r.output;
    EXPECT_NE(boxes[0].find("Group 1\nNot updated yet."), std::string::npos) << boxes[0];
    EXPECT_TRUE(inOrder(boxes[1], {"This receiver's wget cannot limit a download's time (-T): every download "
                                   "fails. Install GNU wget.\n\nGroup 1\n",
                                   "Last failure (", "): no address answered"}));
    // The damaged file was replaced by the status of this update.
    EXPECT_NE(readTextFile(root_ + kStatusFile).find("\nend 1\n"), std::string::npos);
}

}  // namespace
