// A signed feed as owners live with it: a key added after a forged edition was
// taken, a reboot that empties /tmp, a mirror added to the group, a mirror
// that serves a new index before its files, an index that verifies but cannot
// be read, a status file crowded with groups edited away. Each runs the real
// plug-in in velmhost against mirrors on 127.0.0.1, over restarts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/sample_guide.h"
#include "tests/support/signed_feed.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::inOrder;
using velmtest::occurrences;
using velmtest::publishEdition;
using velmtest::readTextFile;
using velmtest::writeTextFile;

const char* const kEditionsFile = "/var/tuxbox/config/VelmEPG.editions";
// Opens the status box from the host's setup menu and closes everything again.
const char* const kShowStatus = "menu\nselect 7\nselect 6\nok\nback\nback\n";

class SignedFeedRoutineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = velmtest::freshDir("signed-routine");
        root_ = dir_ + "/root";
        for (const char* d : {"/etc", "/tmp", "/var/epgcache", "/var/tuxbox/config/enigma/locale"})
            std::filesystem::create_directories(root_ + d);
        std::filesystem::copy(std::filesystem::path(VELM_PLUGIN_DIR) / ".." / "locale",
                              root_ + "/var/tuxbox/config/enigma/locale", std::filesystem::copy_options::recursive);
        writeTextFile(root_ + "/var/tuxbox/config/enigma/services", "1 1 1 One\n");
        writeTextFile(root_ + "/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");
        key_ = dir_ + "/publisher.sec";
        keyLine_ = velmtest::makeKeyPair(dir_, "publisher");
    }
    void TearDown() override
    {
        if (!HasFailure())
            velmtest::removeTree(dir_);
    }

    // One group of 'urls' in that order, the publisher's key when 'keyed', and
    // the cache folder: /var/epgcache with stored copies, or the default (/tmp,
    // nothing stored) when 'defaults'.
    std::string config(const std::vector<std::string>& urls, bool keyed, bool defaults = false) const
    {
        std::string group = "<EPGInfoURLGroup type=\"sequence\">";
        for (const std::string& url : urls)
            group += "<EPGInfoURL>" + url + "</EPGInfoURL>";
        if (keyed)
            group += "<PublicKey>" + keyLine_ + "</PublicKey>";
        group += "</EPGInfoURLGroup>";
        return "<VelmoraEPG>" + group +
               (defaults ? "" : "<EPGCacheFolder>/var/epgcache</EPGCacheFolder><CacheEPGFiles>true</CacheEPGFiles>") +
               "</VelmoraEPG>";
    }
    void configure(const std::vector<std::string>& urls, bool keyed, bool defaults = false)
    {
        writeTextFile(root_ + "/etc/VelmEPG.xml", config(urls, keyed, defaults));
    }

    // velmhost until 'lines' group lines (a load at start from a cached index
    // is one, an attempt another), then the guide and what 'more' shows.
    velmtest::VelmhostRun run(int lines, const std::string& more = "", const std::vector<std::string>& env = {"LC_ALL=C"})
    {
        return velmtest::runVelmhostInLocale(root_,
                                             "wait-log " + std::to_string(lines) +
                                                 "x [VelmEPG] group 60\nschedule 1 1 1\n" + more + "quit\n",
                                             env, {"--time-scale", "10"}, 90);
    }

    // A mirror's folder, served as 'edition' is now.
    void serve(const std::string& www, const std::string& edition)
    {
        velmtest::removeTree(www);
        std::filesystem::copy(edition, www);
    }

    // The status box of the group as the run showed it.
    static std::string statusBox(const std::string& output)
    {
        const size_t at = output.rfind("[box] Velmora ");
        return at == std::string::npos ? std::string() : output.substr(at, output.find(" (flags 17)", at) - at);
    }

    std::string dir_, root_, key_, keyLine_;
};

// The owner adds the publisher's key after a mirror's own guide was taken:
// neither a restart nor a reload of the configuration keeps any of it.
TEST_F(SignedFeedRoutineTest, AKeyAddedLeavesNothingOfAForgedEditionInTheGuide)
{
    const std::string forged = dir_ + "/forged", good = dir_ + "/good", www = dir_ + "/www";
    publishEdition(forged, "Forged show", "", 3);
    publishEdition(good, "Publisher's show", key_, 3);
    serve(www, forged);
    velmtest::HttpServer mirror(www);
    configure({mirror.url("index.xml")}, false);
    const auto taken = run(1);
    ASSERT_EQ(occurrences(taken.output, "Forged show"), 3u) << taken.output;
    // The stored copies of the cache folder (the cached index aside).
    const auto storedCopies = [this] {
        size_t n = 0;
        for (const std::string& name : velmtest::namesIn(root_ + "/var/epgcache"))
            n += name.find(".velmepg") != std::string::npos;
        return n;
    };
    ASSERT_GT(storedCopies(), 0u);

    // Restarted with the key: the cached index is not loaded, and the mirror's
    // unsigned index is refused.
    configure({mirror.url("index.xml")}, true);
    const auto restarted = run(1, kShowStatus);
    EXPECT_NE(restarted.log.find("is not signed with one of the group's keys: removed with its stored copies"),
              std::string::npos)
        << restarted.log;
    EXPECT_NE(restarted.log.find("has no signature"), std::string::npos) << restarted.log;
    EXPECT_EQ(restarted.output.find("Forged show"), std::string::npos) << restarted.output;
    EXPECT_EQ(statusBox(restarted.output).find("Loaded at start"), std::string::npos) << restarted.output;
    EXPECT_EQ(storedCopies(), 0u) << "the forged edition's stored copies are removed with its cached index";

    // The same while the receiver runs: the key added and the configuration
    // reloaded from the menu take the forged events out at once.
    configure({mirror.url("index.xml")}, false);
    ASSERT_EQ(occurrences(run(1).output, "Forged show"), 3u);
    writeTextFile(root_ + "/etc/VelmEPG.keyed.xml", config({mirror.url("index.xml")}, true));
    const auto reloaded = velmtest::runVelmhostInLocale(
        root_,
        "wait-log [VelmEPG] group 60\nschedule 1 1 1\necho ---\nsh cp /etc/VelmEPG.keyed.xml /etc/VelmEPG.xml\n"
        "menu\nselect 7\nselect 4\nok\nback\nwait-log has no signature 60\nschedule 1 1 1\nquit\n",
        {"LC_ALL=C"}, {"--time-scale", "10"}, 90);
    const size_t mark = reloaded.output.find("---");
    ASSERT_NE(mark, std::string::npos) << reloaded.output;
    EXPECT_EQ(occurrences(reloaded.output.substr(0, mark), "Forged show"), 3u) << reloaded.output;
    EXPECT_EQ(reloaded.output.find("Forged show", mark), std::string::npos) << reloaded.output;
    EXPECT_NE(reloaded.log.find("changed: the guide is loaded again"), std::string::npos) << reloaded.log;

    // The publisher's edition, once the mirror serves it, is the whole guide.
    serve(www, good);
    const auto signedGuide = run(1);
    EXPECT_EQ(occurrences(signedGuide.output, "Publisher's show"), 3u) << signedGuide.output;
    EXPECT_EQ(signedGuide.output.find("Forged show"), std::string::npos) << signedGuide.output;

    // The key replaced (it was stolen): its edition is no longer loaded at start.
    const std::string stolen = keyLine_;
    keyLine_ = velmtest::makeKeyPair(dir_, "replacement");
    configure({mirror.url("index.xml")}, true);
    const auto replaced = run(1);
    EXPECT_NE(replaced.log.find("is not signed with one of the group's keys"), std::string::npos) << replaced.log;
    EXPECT_EQ(replaced.output.find("Publisher's show"), std::string::npos) << replaced.output;
    EXPECT_NE(replaced.log.find("signed by a key the group does not name"), std::string::npos) << replaced.log;
}

// The default configuration keeps its cache in /tmp, which a reboot empties;
// the edition taken survives that, an edit of the mirror list, and a status
// file full of records of groups edited away.
TEST_F(SignedFeedRoutineTest, TheLastEditionSurvivesARebootAMirrorAddedAndAStatusFileOfStaleGroups)
{
    const std::string older = dir_ + "/older", newer = dir_ + "/newer", www = dir_ + "/www";
    publishEdition(older, "Old show", key_);
    sleep(1);  // the editions' times are whole seconds
    publishEdition(newer, "Publisher's show", key_);
    serve(www, newer);
    velmtest::HttpServer mirror(www), second(older);
    configure({mirror.url("index.xml")}, true, true);
    // 64 records of groups configured once (the most a status file holds).
    std::string stale = "VelmEPG status 2\n";
    for (int i = 0; i < 64; ++i) {
        char line[160];
        snprintf(line, sizeof line, "group %08x 1765630000 1 0 0 0 1765640000 0 0 0 1765620000\n", 0x1000 + i);
        stale += std::string(line) + "address http://gone.example/" + std::to_string(i) + "\nsubject \n";
    }
    writeTextFile(root_ + "/tmp/VelmEPG.status", stale + "end 64\n");
    const auto first = run(1);
    ASSERT_NE(first.log.find("is signed by the group's key"), std::string::npos) << first.log;
    EXPECT_EQ(first.log.find("the status file"), std::string::npos) << first.log;
    EXPECT_NE(readTextFile(root_ + "/tmp/VelmEPG.status").find("\nend 1\n"), std::string::npos)
        << "the records of groups no longer configured stay";
    ASSERT_TRUE(velmtest::fileExists(root_ + kEditionsFile));

    // A reboot: /tmp is empty; the mirror lags behind with the older edition.
    velmtest::removeTree(root_ + "/tmp");
    std::filesystem::create_directories(root_ + "/tmp");
    serve(www, older);
    const auto rebooted = run(1);
    EXPECT_NE(rebooted.log.find("before the edition taken"), std::string::npos) << rebooted.log;
    EXPECT_EQ(rebooted.output.find("Old show"), std::string::npos) << rebooted.output;

    // A mirror added (the group's id changes with its addresses): the same.
    configure({mirror.url("index.xml"), second.url("index.xml")}, true, true);
    const auto added = run(1);
    EXPECT_EQ(occurrences(added.log, "before the edition taken"), 2u) << added.log;
    EXPECT_EQ(added.output.find("Old show"), std::string::npos) << added.output;
}

// The editions file lost (a new flash, a damaged file) while the cache folder
// kept the group's last complete edition: that cached index gives the edition
// back at start, so a mirror lagging behind is still refused. Without it, the
// group takes any unexpired edition once.
TEST_F(SignedFeedRoutineTest, TheCachedIndexGivesBackAnEditionTheEditionsFileLost)
{
    const std::string older = dir_ + "/older", newer = dir_ + "/newer", www = dir_ + "/www";
    publishEdition(older, "Old show", key_);
    sleep(1);  // the editions' times are whole seconds
    publishEdition(newer, "Publisher's show", key_);
    serve(www, newer);
    velmtest::HttpServer mirror(www);
    configure({mirror.url("index.xml")}, true);
    ASSERT_NE(run(1).log.find("is signed by the group's key"), std::string::npos);

    for (const bool cachedIndexKept : {true, false}) {
        SCOPED_TRACE(cachedIndexKept ? "the cached index kept" : "nothing kept");
        std::filesystem::remove(root_ + kEditionsFile);
        if (!cachedIndexKept)
            velmtest::removeTree(root_ + "/var/epgcache");
        std::filesystem::create_directories(root_ + "/var/epgcache");
        serve(www, older);
        const auto r = run(cachedIndexKept ? 2 : 1);
        EXPECT_EQ(r.log.find("before the edition taken") != std::string::npos, cachedIndexKept) << r.log;
        EXPECT_EQ(r.output.find("Old show") == std::string::npos, cachedIndexKept) << r.output;
        // What the start took from the cached index is kept again.
        EXPECT_TRUE(velmtest::fileExists(root_ + kEditionsFile));
        serve(www, newer);
        ASSERT_NE(run(2).log.find("is signed by the group's key"), std::string::npos);
    }
}

// A mirror that serves a new index and signature before its data files (a
// mirror syncing, a CDN half propagated) never empties the guide: the last
// complete edition keeps its stored copies, loads at the next start, and is
// taken again from a mirror that still serves it. The status box tells it.
TEST_F(SignedFeedRoutineTest, AHalfSyncedMirrorNeverEmptiesTheGuide)
{
    const std::string p1 = dir_ + "/p1", p2 = dir_ + "/p2", a = dir_ + "/a", b = dir_ + "/b";
    publishEdition(p1, "Publisher's show", key_, 12);
    sleep(1);
    publishEdition(p2, "Next show", key_, 12);
    const std::string files = std::to_string(velmtest::dataFilesOf(p1).size());
    serve(a, p1);
    serve(b, p1);
    auto mirrorA = std::make_unique<velmtest::HttpServer>(a);
    velmtest::HttpServer mirrorB(b);
    const std::string urlA = mirrorA->url("index.xml");
    configure({urlA, mirrorB.url("index.xml")}, true);
    ASSERT_EQ(occurrences(run(1).output, "Publisher's show"), 12u);

    // A: P2's index and signature, not its files.
    serve(a, p2);
    for (const std::string& name : velmtest::dataFilesOf(p2))
        std::filesystem::remove(a + "/" + name);
    const auto halfSynced = run(2, kShowStatus);
    EXPECT_EQ(occurrences(halfSynced.output, "Publisher's show"), 12u) << halfSynced.output;
    const std::string box = statusBox(halfSynced.output);
    EXPECT_TRUE(inOrder(box, {"Group 1\nLast update: ", "From: " + urlA + "\n",
                              "Files: " + files + " loaded, 0 already loaded, 0 from stored copies, 0 failed\n",
                              "Signed: edition of ", ", valid until ", "Guide until ", "Last failure (",
                              "did not arrive"}))
        << box;
    EXPECT_EQ(box.find("No guide loaded."), std::string::npos) << box;
    std::cout << "The half-synced mirror's status box:\n" << box << "\n";

    // A gone, B down for a while: the last complete edition loads at start
    // from its stored copies.
    mirrorA.reset();
    velmtest::removeTree(b);
    std::filesystem::create_directories(b);
    const auto restarted = run(2, kShowStatus);
    EXPECT_EQ(occurrences(restarted.output, "Publisher's show"), 12u) << restarted.output;
    const std::string atStart = statusBox(restarted.output);
    EXPECT_TRUE(inOrder(atStart, {"Last update: ", "Loaded at start from stored copies (", "): " + files + " files\n",
                                  "Signed: edition of ", "Guide until ", "Last failure (", "no address answered"}))
        << atStart;
    std::cout << "The restart's status box:\n" << atStart << "\n";
    const auto chinese = run(2, kShowStatus, {"LC_ALL=C.UTF-8", "LANGUAGE=zh_CN"});
    std::cout << "The restart's status box in Chinese:\n" << statusBox(chinese.output) << "\n";
    EXPECT_NE(statusBox(chinese.output).find("签名"), std::string::npos) << chinese.output;

    // B back on P1: taken again, the guide confirmed current.
    serve(b, p1);
    const auto confirmed = run(2, kShowStatus);
    EXPECT_EQ(occurrences(confirmed.output, "Publisher's show"), 12u) << confirmed.output;
    EXPECT_EQ(confirmed.log.find("older than the edition"), std::string::npos) << confirmed.log;
    EXPECT_NE(confirmed.log.find("is signed by the group's key"), std::string::npos) << confirmed.log;
    EXPECT_TRUE(inOrder(statusBox(confirmed.output),
                        {"Last update: ", "From: " + mirrorB.url("index.xml") + "\n",
                         "Files: 0 loaded, " + files + " already loaded, 0 from stored copies, 0 failed\n",
                         "Signed: edition of ", "Guide until ", "Earlier failure ("}))
        << confirmed.output;
}

// An index that verifies but that the index reader refuses is no edition
// taken: a readable edition older than it, on another mirror, still is.
TEST_F(SignedFeedRoutineTest, AVerifiedIndexTheReaderRefusesTakesNothing)
{
    const std::string older = dir_ + "/older", unreadable = dir_ + "/unreadable";
    publishEdition(older, "Publisher's show", key_);
    sleep(1);
    publishEdition(unreadable, "Later show", key_);
    // The publisher's later index in a version this receiver cannot read,
    // signed again with the publisher's key by the stock signify.
    std::string index = readTextFile(unreadable + "/index.xml");
    const std::string version = "<Version>1</Version>";
    ASSERT_NE(index.find(version), std::string::npos) << index;
    index.replace(index.find(version), version.size(), "<Version>2</Version>");
    writeTextFile(unreadable + "/index.xml", index);
    std::filesystem::remove(unreadable + "/index.xml.sig");
    const auto signedAgain = velmtest::runProgram(
        {"/usr/bin/signify-openbsd", "-S", "-s", key_, "-m", unreadable + "/index.xml", "-x", unreadable + "/index.xml.sig"});
    ASSERT_EQ(signedAgain.status, 0) << signedAgain.output;
    velmtest::HttpServer mirrorA(unreadable), mirrorB(older);
    configure({mirrorA.url("index.xml"), mirrorB.url("index.xml")}, true);
    const auto r = run(1);
    EXPECT_NE(r.log.find("version is not supported"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("before the edition taken"), std::string::npos) << r.log;
    EXPECT_NE(r.output.find("Publisher's show"), std::string::npos) << r.output;
}

// An expired edition: the box says when it expired and what the receiver's
// clock said, so that an owner can tell a stale publisher from a wrong clock.
TEST_F(SignedFeedRoutineTest, AnExpiredEditionIsToldWithItsExpiryAndTheReceiversClock)
{
    const std::string expired = dir_ + "/expired";
    publishEdition(expired, "Old show", key_, 1, "0.0003");  // about a second
    sleep(2);
    velmtest::HttpServer mirror(expired);
    configure({mirror.url("index.xml")}, true);
    const auto r = run(1, kShowStatus);
    const std::string box = statusBox(r.output);
    EXPECT_TRUE(inOrder(box, {"Signed feed: no edition taken yet.\n", "No guide loaded.\n", "Last failure (",
                              "): index " + mirror.url("index.xml") + ": expired ", " (receiver's clock: ", ")\n"}))
        << box;
    EXPECT_EQ(box.find("1970"), std::string::npos) << box;
}

}  // namespace
