// Cache housekeeping in a real cache folder: what the plug-in clears at start-up
// and what a group's update clears.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "velmhost/receiver_clock.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/feed/signed_editions.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::writeTextFile;

const std::string kFolder = "/var/epgcache";
const char* const kUrlA = "http://127.0.0.1:9/a/index.xml";
const char* const kUrlB = "http://127.0.0.1:9/b/index.xml";

uint32_t groupIdOf(const char* url)
{
    EPGInfoURLGroup g;
    g.urls.push_back(url);
    g.generateGroupID();
    return g.groupID;
}

std::string hex8(uint32_t id, bool upper = false)
{
    char buf[16];
    snprintf(buf, sizeof buf, upper ? "%08X" : "%08x", id);
    return buf;
}

std::string md5Of(char c) { return std::string(32, c); }

std::set<std::string> folderNames()
{
    std::set<std::string> names;
    if (DIR* d = opendir(kFolder.c_str())) {
        while (dirent* e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class HousekeepingTest : public PluginReceiverTest {
protected:
    void configure(const std::vector<const char*>& urls, const std::string& folder = kFolder)
    {
        std::string groups;
        for (const char* url : urls)
            groups += std::string("<EPGInfoURLGroup><EPGInfoURL>") + url + "</EPGInfoURL></EPGInfoURLGroup>";
        writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG>" + groups + "<EPGCacheFolder>" + folder +
                                              "/</EPGCacheFolder><EPGCacheHours>24</EPGCacheHours></VelmoraEPG>");
    }
    void TearDown() override
    {
        emu::resumeClock();
        PluginReceiverTest::TearDown();
    }
};

TEST_F(HousekeepingTest, StartUpRemovesFilesOfGroupsNoLongerConfigured)
{
    const uint32_t a = groupIdOf(kUrlA), b = groupIdOf(kUrlB);
    ASSERT_NE(a, b);
    configure({kUrlA});
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {
        {md5Of('1') + "." + hex8(a) + ".velmepg", true},
        {md5Of('2') + "." + hex8(a) + ".velmepg.bz2", true},
        {"velmepgfileinfo." + hex8(a) + ".xml", true},
        {md5Of('3') + "." + hex8(a, true) + ".velmepg.gz", true},  // base 16 takes capitals
        {md5Of('4') + "." + hex8(b) + ".velmepg", false},
        {md5Of('5') + "." + hex8(b) + ".velmepg.bz2", false},
        {md5Of('6') + "." + hex8(b) + ".velmepg.gz", false},
        {"velmepgfileinfo." + hex8(b) + ".xml", false},
        {md5Of('7') + "." + hex8(b, true) + ".velmepg", false},
        {md5Of('8') + "." + hex8(b) + ".velmepg.partial", false},  // ".velmepg" anywhere counts
        {std::string(25, 'c') + ".velmepg", false},                  // 33 characters: id text empty, 0
        {"x.velmepg", true},                                         // too short to hold an id: left alone
        {"epg.dat", true},
        {"epg.dat.bz2", true},
        {"epg.dat.md5", true},
        {"notes.txt", true},
    };
    ASSERT_EQ(cases[10].name.size(), 33u);
    for (auto& c : cases)
        writeTextFile(kFolder + "/" + c.name, "x");

    startReceiver();
    auto names = folderNames();
    for (auto& c : cases)
        EXPECT_EQ(names.count(c.name), c.kept ? 1u : 0u) << c.name;
    EXPECT_TRUE(names.count(".") && names.count(".."));
}

// What a power cut between creating a new file and renaming it leaves:
// "<name>.velmtmp.XXXXXX" beside each name the plug-in writes, in the cache
// folder and in /tmp. Start-up removes those that are regular files it trusts;
// they never count as a group's cached index (this one's group is configured);
// a link, a folder, another user's file in /tmp, and the owner's own files beside
// the names (a backup, a dated copy, an index's backup: no mark) stay.
TEST_F(HousekeepingTest, StartUpRemovesLeftoversOfCutOffWrites)
{
    const uint32_t a = groupIdOf(kUrlA), b = groupIdOf(kUrlB);
    configure({kUrlA});
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    struct Case {
        std::string path;
        bool kept;
    } cases[] = {
        {kFolder + "/epg.dat.bz2.velmtmp.Ab12Cd", false},
        {kFolder + "/epg.dat.gz.velmtmp.x0X0x0", false},
        {kFolder + "/epg.dat.velmtmp.ABC123", false},
        {kFolder + "/epg.dat.md5.velmtmp.Zz99Yy", false},
        {kFolder + "/velmepgfileinfo." + hex8(a) + ".xml.velmtmp.Qw12Er", false},
        {kFolder + "/velmepgfileinfo." + hex8(a) + ".xml", true},
        {kFolder + "/epg.dat.backup", true},
        {kFolder + "/epg.dat.200101", true},
        {kFolder + "/epg.dat.bz2.backup", true},
        {kFolder + "/velmepgfileinfo." + hex8(a) + ".xml.backup", true},
        {kFolder + "/epg.dat.velmtmp.Ab12C", true},
        {kFolder + "/notes.txt.velmtmp.Ab12Cd", true},
        {"/tmp/epg.dat.velmtmp.Xy12Zq", false},
        {"/tmp/velmepgfileinfo." + hex8(a) + ".xml.velmtmp.Ab12Cd", false},
        {"/tmp/epg.dat.backup", true},
        {"/tmp/epg.dat.md5.velmtmp.Pl4nTd", true},  // another user's, below
    };
    for (auto& c : cases)
        writeTextFile(c.path, "x");
    ASSERT_EQ(chown("/tmp/epg.dat.md5.velmtmp.Pl4nTd", 4321, 4321), 0);
    ASSERT_EQ(symlink("/tmp/epg.dat.velmtmp.Xy12Zq", (kFolder + "/epg.dat.gz.velmtmp.LiNk00").c_str()), 0);
    ASSERT_EQ(mkdir((kFolder + "/epg.dat.velmtmp.FoLdEr").c_str(), 0755), 0);
    // Not ours to remove, and not a cached index of the group it names either.
    const std::string unconfigured = kFolder + "/velmepgfileinfo." + hex8(b) + ".xml.velmtmp.LiNk00";
    ASSERT_EQ(symlink("/tmp/epg.dat.velmtmp.Xy12Zq", unconfigured.c_str()), 0);

    startReceiver();
    for (auto& c : cases)
        EXPECT_EQ(velmtest::fileExists(c.path), c.kept) << c.path;
    struct stat st;
    EXPECT_EQ(lstat((kFolder + "/epg.dat.gz.velmtmp.LiNk00").c_str(), &st), 0) << "a link is not ours";
    EXPECT_TRUE(velmtest::fileExists(kFolder + "/epg.dat.velmtmp.FoLdEr"));
    EXPECT_EQ(lstat(unconfigured.c_str(), &st), 0) << "counted as a cached index";
}

// With the cache folder in /tmp (the default) the leftovers of /tmp's own
// names go too: a signature's, wget's help text's, the status file's; and
// those of the signed editions file under /var.
TEST_F(HousekeepingTest, StartUpRemovesLeftoversWhateverTheCacheFolder)
{
    const uint32_t a = groupIdOf(kUrlA);
    configure({kUrlA}, "/tmp");
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    const std::string editions = kSignedEditionsFile;
    std::filesystem::create_directories(editions.substr(0, editions.rfind('/')));
    struct Case {
        std::string path;
        bool kept;
    } cases[] = {
        {"/tmp/velmepgfileinfo." + hex8(a) + ".xml.sig.velmtmp.Ab12Cd", false},
        {"/tmp/velmepgwget.txt.velmtmp.Wg3tHp", false},
        {"/tmp/VelmEPG.status.velmtmp.St4tus", false},
        {"/tmp/epg.dat.velmtmp.Xy12Zq", false},
        {editions + ".velmtmp.Ed1t10", false},
        {editions + ".backup", true},
        {"/tmp/velmepgwget.txt.backup", true},
    };
    for (auto& c : cases)
        writeTextFile(c.path, "x");
    startReceiver();
    for (auto& c : cases)
        EXPECT_EQ(velmtest::fileExists(c.path), c.kept) << c.path;
}

TEST_F(HousekeepingTest, StartUpWithoutCacheFolderIsFine)
{
    configure({kUrlA});
    startReceiver();
    EXPECT_TRUE(plugin()->thread_running());
    EXPECT_FALSE(velmtest::fileExists(kFolder));
}

TEST_F(HousekeepingTest, UpdateKeepsOnlyListedFilesInsideTheWindow)
{
    const uint32_t a = groupIdOf(kUrlA), b = groupIdOf(kUrlB);
    configure({kUrlA, kUrlB});
    startReceiver();

    const time_t now = 1700000000;
    emu::freezeClock(now);
    const time_t end = now + 24 * 3600;  // the window's upper limit
    struct Case {
        char md5;
        time_t start, stop;
        bool listed;
        const char* suffix;
        bool kept;
        const char* why;
    } cases[] = {
        {'1', now - 7200, now - 3600, true, "", true, "ended exactly an hour ago"},
        {'2', now - 7200, now - 3601, true, ".bz2", false, "ended an hour and a second ago"},
        {'3', end - 1, end + 3600, true, ".gz", true, "starts a second before the window ends"},
        {'4', end, end + 3600, true, "", false, "starts when the window ends"},
        {'5', now, now + 3600, false, "", false, "no longer listed"},
        {'6', now, now + 3600, true, ".gz", true, "listed, inside"},
    };
    std::list<EPGFileInfo> infos;
    for (auto& c : cases) {
        writeTextFile(kFolder + "/" + md5Of(c.md5) + "." + hex8(a) + ".velmepg" + c.suffix, "x");
        if (c.listed) {
            EPGFileInfo info;
            info.md5 = md5Of(c.md5);
            info.startTime = c.start;
            info.endTime = c.stop;
            infos.push_back(info);
        }
    }
    const std::vector<std::string> untouched = {
        md5Of('5') + "." + hex8(b) + ".velmepg",       // another group
        "velmepgfileinfo." + hex8(a) + ".xml",          // cached indexes stay
        md5Of('5') + "." + hex8(a, true) + ".velmepg",  // capitals do not match the pattern
        "epg.dat.bz2",
    };
    for (auto& name : untouched)
        writeTextFile(kFolder + "/" + name, "x");

    plugin()->deleteObsoletedEPGFiles(a, infos);
    auto names = folderNames();
    for (auto& c : cases)
        EXPECT_EQ(names.count(md5Of(c.md5) + "." + hex8(a) + ".velmepg" + c.suffix), c.kept ? 1u : 0u) << c.why;
    for (auto& name : untouched)
        EXPECT_EQ(names.count(name), 1u) << name;

    std::list<EPGFileInfo> none;
    plugin()->deleteObsoletedEPGFiles(a, none);
    names = folderNames();
    EXPECT_FALSE(std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return n.find(hex8(a) + ".velmepg") != std::string::npos;
    })) << "an empty list clears all of the group's stored files";
    for (auto& name : untouched)
        EXPECT_EQ(names.count(name), 1u) << name;
}

}  // namespace
