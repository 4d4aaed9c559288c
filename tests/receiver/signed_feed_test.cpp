// A group that names its publisher's key takes the guide only from the
// publisher, whatever mirror serves it: each forgery or stale edition on the
// first mirror is refused with its line, and the second mirror's good edition
// is taken; the guide holds the publisher's events only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fault_http_server.h"
#include "tests/support/http_server.h"
#include "tests/support/sample_guide.h"
#include "tests/support/signed_feed.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/signify_format.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

void publish(const std::string& www, const std::string& title, const std::string& keyFile, const char* validFor = "168")
{
    velmtest::publishEdition(www, title, keyFile, 1, validFor);
}

class SignedFeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = velmtest::freshDir("signed-feed");
        root_ = dir_ + "/root";
        for (const char* d : {"/etc", "/var/epgcache", "/var/tuxbox/config/enigma"})
            std::filesystem::create_directories(root_ + d);
        writeTextFile(root_ + "/var/tuxbox/config/enigma/services", "1 1 1 One\n");
        writeTextFile(root_ + "/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");
        key_ = dir_ + "/publisher.sec";
        keyLine_ = velmtest::makeKeyPair(dir_, "publisher");
        otherKeyLine_ = velmtest::makeKeyPair(dir_, "other");
    }
    void TearDown() override
    {
        if (!HasFailure())
            velmtest::removeTree(dir_);
    }

    // The group: mirror A first, then B, in that order; the publisher's key;
    // the data files kept in the cache folder.
    void configure(const std::string& a, const std::string& b)
    {
        writeTextFile(root_ + "/etc/VelmEPG.xml",
                      "<VelmoraEPG><EPGInfoURLGroup type=\"sequence\"><EPGInfoURL>" + a + "</EPGInfoURL><EPGInfoURL>" +
                          b + "</EPGInfoURL><PublicKey>" + keyLine_ + "</PublicKey></EPGInfoURLGroup><EPGCacheFolder>/var/epgcache</EPGCacheFolder>"
                          "<CacheEPGFiles>true</CacheEPGFiles></VelmoraEPG>");
    }

    // Until 'groups' group lines (the start-up load from a cached index is
    // one), then the guide and what 'more' shows.
    velmtest::VelmhostRun run(int groups = 1, const std::string& more = "")
    {
        return velmtest::runVelmhost(root_,
                                     "wait-log " + std::to_string(groups) + "x [VelmEPG] group 60\nschedule 1 1 1\n" +
                                         more + "quit\n",
                                     {"--time-scale", "10"}, 90);
    }

    // An unsigned edition in 'www', its index then signed with the publisher's
    // key as it is: with no publication time.
    void publishUndated(const std::string& www, const std::string& title)
    {
        publish(www, title, "");
        const velmfeed::SignifySecretKey secret = velmfeed::readSignifySecretKey(readTextFile(key_));
        writeTextFile(www + "/index.xml.sig",
                      velmfeed::signifyText(velmfeed::signifySign(secret, readTextFile(www + "/index.xml")),
                                            "verify with publisher.pub"));
    }

    std::string dir_, root_, key_, keyLine_, otherKeyLine_;
};

TEST_F(SignedFeedTest, EachForgeryOrStaleEditionOnAMirrorIsRefusedAndTheGoodOneTaken)
{
    const std::string good = dir_ + "/good", bad = dir_ + "/bad";
    publish(good, "Publisher's show", key_);
    struct Case {
        const char* what;
        std::function<void()> make;  // fills 'bad'
        const char* line;
    } cases[] = {
        {"an index of the mirror's own with matching sums",
         [&] {
             publish(bad, "Forged show", "");
             std::filesystem::copy_file(good + "/index.xml.sig", bad + "/index.xml.sig");
         },
         "does not verify, refused"},
        {"no signature", [&] { publish(bad, "Forged show", ""); }, "has no signature"},
        {"a truncated signature",
         [&] {
             publish(bad, "Publisher's show", key_);
             const std::string sig = readTextFile(bad + "/index.xml.sig");
             writeTextFile(bad + "/index.xml.sig", sig.substr(0, sig.size() - 10) + "\n");
         },
         "cannot be read, the index refused"},
        {"a signature past the 4 KiB a signature file may take",
         [&] {
             publish(bad, "Publisher's show", key_);
             const std::string sig = readTextFile(bad + "/index.xml.sig");
             writeTextFile(bad + "/index.xml.sig",
                           "untrusted comment: " + std::string(4096, 'c') + sig.substr(sig.find('\n')));
         },
         "has no signature"},
        {"a key the group does not name", [&] { publish(bad, "Forged show", dir_ + "/other.sec"); },
         "signed by a key the group does not name"},
        {"signed by the publisher's key, without a publication time",
         [&] { publishUndated(bad, "Undated show"); },
         "carries no publication time, refused"},
        {"an expired edition",
         [&] {
             publish(bad, "Old show", key_, "0.0003");  // about a second
             sleep(2);
         },
         "expired at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velmtest::removeTree(bad);
        std::filesystem::remove_all(root_ + "/var/epgcache");
        std::filesystem::create_directories(root_ + "/var/epgcache");
        c.make();
        velmtest::HttpServer mirrorA(bad), mirrorB(good);
        configure(mirrorA.url("index.xml"), mirrorB.url("index.xml"));
        const auto r = run();
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("is signed by the group's key"), std::string::npos) << r.log;
        EXPECT_NE(r.output.find("Publisher's show"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Forged show"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Old show"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Undated show"), std::string::npos) << r.output;
    }
}

// When no address of a keyed group is taken and some were refused for their
// signature, the status box names the last one refused and why, in the words
// of the refusal: each kind of refusal, and the last address, not the first.
TEST_F(SignedFeedTest, TheStatusBoxNamesTheLastAddressRefusedAndWhy)
{
    const std::string a = dir_ + "/a", b = dir_ + "/b";
    // An edition refused for 'why', in 'www'.
    auto refused = [&](const std::string& www, const std::string& why) {
        velmtest::removeTree(www);
        if (why == "no signature") {
            publish(www, "Forged show", "");
        } else if (why == "a signature that cannot be read") {
            publish(www, "Forged show", key_);
            writeTextFile(www + "/index.xml.sig", "untrusted comment: cut\n");
        } else if (why == "another key") {
            publish(www, "Forged show", dir_ + "/other.sec");
        } else if (why == "an index of its own") {
            publish(www, "Forged show", "");
            publish(www + "-signed", "Publisher's show", key_);
            std::filesystem::copy_file(www + "-signed/index.xml.sig", www + "/index.xml.sig");
        } else {  // no publication time
            publishUndated(www, "Forged show");
        }
    };
    const struct {
        const char *first, *last, *shown;
    } cases[] = {
        {"another key", "no signature", "no signature"},
        {"no signature", "a signature that cannot be read", "no signature"},
        {"no signature", "another key", "not signed with the group's key"},
        {"no publication time", "an index of its own", "not signed with the group's key"},
        {"another key", "no publication time", "no publication time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + ", then " + c.last);
        std::filesystem::remove_all(root_ + "/var/epgcache");
        std::filesystem::create_directories(root_ + "/var/epgcache");
        refused(a, c.first);
        refused(b, c.last);
        velmtest::HttpServer mirrorA(a), mirrorB(b);
        configure(mirrorA.url("index.xml"), mirrorB.url("index.xml"));
        const auto r = run(1, "menu\nselect 7\nselect 6\nok\nback\nback\n");
        EXPECT_NE(r.output.find("): index " + mirrorB.url("index.xml") + ": " + c.shown + "\n"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("): index " + mirrorA.url("index.xml")), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Forged show"), std::string::npos) << r.output;
    }
}

// A group names one or two keys (two while its publisher rolls the key): an
// index signed with either is taken. A key that cannot be read is no key: the
// group then takes no index, never an unsigned one, until it is fixed.
TEST_F(SignedFeedTest, AGroupTakesAnIndexSignedWithEitherOfItsKeysAndNoneWhenItsKeyCannotBeRead)
{
    const std::string pubLine = keyLine_, otherLine = otherKeyLine_;
    const std::string unreadable = "RWQ-not-a-key";
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::string signedWith;  // none: unsigned
        bool taken;
        const char* line;
    } cases[] = {
        {"the first of two keys", {pubLine, otherLine}, key_, true, "is signed by the group's key"},
        {"the second of two keys", {otherLine, pubLine}, key_, true, "is signed by the group's key"},
        {"the second of two keys, the first unreadable", {unreadable, pubLine}, key_, true,
         "is signed by the group's key"},
        {"an unreadable key, an unsigned index", {unreadable}, "", false, "has no signature"},
        {"an unreadable key, a signed index", {unreadable}, key_, false, "signed by a key the group does not name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string www = dir_ + "/www";
        velmtest::removeTree(www);
        std::filesystem::remove_all(root_ + "/var/epgcache");
        std::filesystem::remove_all(root_ + "/var/tuxbox/config/VelmEPG.editions");
        std::filesystem::create_directories(root_ + "/var/epgcache");
        publish(www, "Publisher's show", c.signedWith);
        velmtest::HttpServer mirror(www);
        std::string keys;
        for (const std::string& k : c.keys)
            keys += "<PublicKey>" + k + "</PublicKey>";
        writeTextFile(root_ + "/etc/VelmEPG.xml",
                      "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" + mirror.url("index.xml") + "</EPGInfoURL>" + keys +
                          "</EPGInfoURLGroup><EPGCacheFolder>/var/epgcache</EPGCacheFolder></VelmoraEPG>");
        const auto r = run();
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
        EXPECT_EQ(r.output.find("Publisher's show") != std::string::npos, c.taken) << r.output;
        if (c.keys[0] == unreadable) {
            EXPECT_NE(r.log.find("cannot be read: the group takes no index it would verify"), std::string::npos)
                << r.log;
        }
    }
}

TEST_F(SignedFeedTest, AnEditionOlderThanTheOneTakenIsRefusedAcrossARestart)
{
    const std::string old = dir_ + "/old", fresh = dir_ + "/fresh", lagging = dir_ + "/lagging";
    publish(old, "Old show", key_);
    sleep(1);  // the editions' times are whole seconds
    publish(fresh, "Publisher's show", key_);
    // Mirror A serves the fresh edition first, then lags behind with the older
    // one; the group (its addresses) stays the same.
    std::filesystem::copy(fresh, lagging);
    velmtest::HttpServer mirrorA(lagging), mirrorB(fresh);
    configure(mirrorA.url("index.xml"), mirrorB.url("index.xml"));
    const auto first = run();
    EXPECT_NE(first.log.find("is signed by the group's key"), std::string::npos) << first.log;
    std::filesystem::remove_all(lagging);
    std::filesystem::copy(old, lagging);
    // Restarted: the cached index's load, then the attempt.
    const auto r = run(2);
    EXPECT_NE(r.log.find("before the edition taken"), std::string::npos) << r.log;
    EXPECT_NE(r.output.find("Publisher's show"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Old show"), std::string::npos) << r.output;

    // Only the lagging mirror left: the group takes nothing, keeps the
    // publisher's guide, and its status box says why.
    std::filesystem::remove_all(fresh);
    std::filesystem::create_directories(fresh);
    const auto alone = run(2, "menu\nselect 7\nselect 6\nok\nback\nback\n");
    EXPECT_NE(alone.output.find("Publisher's show"), std::string::npos) << alone.output;
    EXPECT_EQ(alone.output.find("Old show"), std::string::npos) << alone.output;
    EXPECT_NE(alone.output.find("): index " + mirrorA.url("index.xml") + ": older than the edition already taken"),
              std::string::npos)
        << alone.output;
}

// The edition a group takes is kept before its files download: after a power
// cut while they do, the next start refuses an edition between the last
// complete one and that one, and still takes the last complete one (a mirror
// that has not synced the new edition yet).
TEST_F(SignedFeedTest, AnEditionTakenIsKeptThroughAPowerCutWhileItsFilesDownload)
{
    const std::string old = dir_ + "/old", between = dir_ + "/between", fresh = dir_ + "/fresh", www = dir_ + "/www";
    publish(old, "Old show", key_);
    sleep(1);  // the editions' times are whole seconds
    publish(between, "Between show", key_);
    sleep(1);
    publish(fresh, "Publisher's show", key_);
    auto serve = [&](const std::string& edition) {
        velmtest::removeTree(www);
        std::filesystem::copy(edition, www);
    };
    serve(old);
    velmtest::FaultHttpServer server(www);
    configure(server.url("index.xml"), server.url("index.xml"));
    ASSERT_NE(run().log.find("is signed by the group's key"), std::string::npos);

    // The fresh edition's index is taken; its data file stalls, and the power goes.
    serve(fresh);
    ASSERT_FALSE(velmtest::dataFilesOf(fresh).empty());
    const std::string dataFile = velmtest::dataFilesOf(fresh)[0];
    server.setFault("/" + dataFile, velmtest::Fault::stallAfterHeaders());
    const auto cut = velmtest::runVelmhost(
        root_, "wait-log [VelmEPG] downloading " + server.url(dataFile) + "... 60\npower-cut\nquit\n",
        {"--time-scale", "10"}, 90);
    ASSERT_NE(cut.output.find("power cut"), std::string::npos) << cut.output;
    server.clearFault("/" + dataFile);

    // An edition between the two: refused at the next start.
    serve(between);
    const auto r = run(2);
    EXPECT_NE(r.log.find("before the edition taken"), std::string::npos) << r.log;
    EXPECT_EQ(r.output.find("Between show"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Old show"), std::string::npos) << r.output;

    // The last complete edition again: taken.
    serve(old);
    const auto again = run(2);
    EXPECT_NE(again.log.find("is signed by the group's key"), std::string::npos) << again.log;
    EXPECT_EQ(again.log.find("before the edition taken"), std::string::npos) << again.log;
}

TEST_F(SignedFeedTest, CheckTellsWhetherTheSignatureVerifiesWithTheKeyGiven)
{
    const std::string good = dir_ + "/good", forged = dir_ + "/forged";
    publish(good, "Publisher's show", key_);
    publish(forged, "Forged show", "");
    std::filesystem::copy_file(good + "/index.xml.sig", forged + "/index.xml.sig");
    const std::string pub = dir_ + "/publisher.pub";
    auto ok = velmtest::runProgram({VELMFEED_PATH, "check", "--key", pub, good});
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("signature: verifies; published "), std::string::npos) << ok.output;
    auto bad = velmtest::runProgram({VELMFEED_PATH, "check", "--key", pub, forged});
    EXPECT_NE(bad.status, 0) << bad.output;
    EXPECT_NE(bad.output.find("error: signature: does not verify"), std::string::npos) << bad.output;
    auto other = velmtest::runProgram({VELMFEED_PATH, "check", "--key", dir_ + "/other.pub", good});
    EXPECT_NE(other.output.find("error: signature: made with another key"), std::string::npos) << other.output;
}

}  // namespace
