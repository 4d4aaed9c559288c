// A feed or a neighbour that means harm, and a disk that fills up: velmhost with
// the real plug-in, real wget and bunzip2 against a local HTTP server. The
// receiver runs as root and fetches whatever an index names; none of this may
// cost it a file outside its own, or its guide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_feed.h"

namespace {

using velmtest::fileExists;
using velmtest::namesIn;
using velmtest::readTextFile;
using velmtest::VelmhostFeed;
using velmtest::writeTextFile;

const std::string kPrecious = "precious\n";

bool isLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRegular(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


std::string hex8(unsigned id)
{
    char text[16];
    snprintf(text, sizeof text, "%08x", id);
    return text;
}

const auto indexEntry = VelmhostFeed::indexEntry;
const auto indexOf = VelmhostFeed::indexOf;

// A small file system of its own at 'path' (a tmpfs), for a full /tmp or a full
// cache folder. Mounted in the test's own namespace; velmhost's root takes it in.
class SmallFolder {
public:
    SmallFolder(const std::string& path, const std::string& size) : path_(path)
    {
        mkdir(path.c_str(), 0755);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size + ",mode=1777").c_str()) == 0;
    }
    ~SmallFolder()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a filler file until the folder is full.
    void fill()
    {
        int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(4096, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            close(fd);
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// A folder whose files all show one owner, whoever writes them: a card mounted
// with uid=, or an export that squashes root (65534). bindfs shows 'source' at
// 'path' so; the receiver's root writes there as it would on such a mount.
class OwnerMappingFolder {
public:
    // 'perms', when given, changes what every file and folder shows (bindfs's
    // chmod-like --perms): "a+w" for a card mounted with umask=000.
    OwnerMappingFolder(const std::string& source, const std::string& path, uid_t shownOwner,
                       const std::string& perms = "")
        : path_(path)
    {
        mkdir(source.c_str(), 0755);
        mkdir(path.c_str(), 0755);
        const std::string owner = std::to_string(shownOwner);
        std::vector<std::string> args = {"/usr/bin/bindfs", "-u", owner, "-g", owner};
        if (!perms.empty())
            args.insert(args.end(), {"-p", perms});
        args.insert(args.end(), {source, path});
        const auto run = velmtest::runProgram(args, 30);
        mounted_ = run.status == 0;
        output_ = run.output;
    }
    ~OwnerMappingFolder()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& output() const { return output_; }

private:
    std::string path_, output_;
    bool mounted_ = false;
};

uid_t ownerOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// An address that starts with "-" is an address, not an option of wget; blanks
// and line breaks around an address do not spoil it.
TEST(HostileFeedTest, AddressesAreTrimmedAndNeverReadAsOptions)
{
    VelmhostFeed f("options");
    const auto good = f.publish("good.dat", feed::bzip2, 1, "Good Show");
    for (const char* victim : {"/var/victim1", "/var/victim2", "/var/victim3"})
        writeTextFile(f.inRoot(victim), kPrecious);
    writeTextFile(f.www() + "/index.xml",
                  indexOf(indexEntry(good, "-O/var/victim1") + indexEntry(good, "--output-document=/var/victim2") +
                          indexEntry(good, "\n   " + f.url(good.name) + " \t\n")));
    f.configure({"-o/var/victim3", "\n  " + f.url("index.xml") + "  \n"}, "/var/epgcache", false);
    writeTextFile(f.inRoot("/var/epgcache/.keep"), "");
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    for (const char* victim : {"/var/victim1", "/var/victim2", "/var/victim3"})
        EXPECT_EQ(readTextFile(f.inRoot(victim)), kPrecious) << victim;
    EXPECT_NE(run.log.find("url=" + f.url("index.xml") + "..."), std::string::npos) << "the address is trimmed";
    EXPECT_NE(run.log.find("[VelmEPG] failed to download velmora epg info file!"), std::string::npos);
}

// With the cache folder at /tmp every fixed name lies where anyone may plant a
// link. Each planted link is replaced by a file of the receiver's own; no link's
// target is written or created, and the guide still arrives.
TEST(HostileFeedTest, LinksPlantedAtFixedNamesAreReplacedNeverFollowed)
{
    VelmhostFeed f("links");
    const auto packed = f.publish("packed.dat", feed::bzip2, 1, "Packed Show");
    const auto plain = f.publish("plain.dat", feed::none, 2, "Plain Show");
    writeTextFile(f.www() + "/index.xml", indexOf(indexEntry(packed, f.url(packed.name)) +
                                                  indexEntry(plain, f.url(plain.name))));
    const std::string indexUrl = f.url("index.xml");
    f.configure({indexUrl}, "/tmp", true);
    f.prepareReceiver(true);
    const std::string id = hex8(VelmhostFeed::groupID({indexUrl}));
    const std::vector<std::string> planted = {"/tmp/epg.dat", "/tmp/epg.dat.md5", "/tmp/epg.dat.bz2",
                                              "/tmp/velmepgfileinfo." + id + ".xml",
                                              "/tmp/" + packed.md5 + "." + id + ".velmepg.bz2",
                                              "/tmp/" + plain.md5 + "." + id + ".velmepg"};
    for (size_t i = 0; i < planted.size(); ++i) {
        const std::string victim = "/var/victim" + std::to_string(i);
        writeTextFile(f.inRoot(victim), kPrecious);
        ASSERT_EQ(symlink(victim.c_str(), f.inRoot(planted[i]).c_str()), 0) << planted[i];
    }
    // A link to a file that is not there yet must not create it.
    ASSERT_EQ(symlink("/var/created", f.inRoot("/tmp/epg.dat.gz").c_str()), 0);

    auto run = f.run("wait-log 2x [VelmEPG] epg data loaded. 60\nwait-guide 2 10\nguide\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Packed Show"), std::string::npos) << run.output << run.log;
    EXPECT_NE(run.output.find("Plain Show"), std::string::npos) << run.output;
    for (size_t i = 0; i < planted.size(); ++i)
        EXPECT_EQ(readTextFile(f.inRoot("/var/victim" + std::to_string(i))), kPrecious) << "written through " << planted[i];
    EXPECT_FALSE(fileExists(f.inRoot("/var/created")));
    // The stored copies and the cached index are the receiver's own files now.
    for (size_t i = 3; i < planted.size(); ++i)
        EXPECT_TRUE(isRegular(f.inRoot(planted[i]))) << planted[i];
    EXPECT_NE(run.log.find("[VelmEPG] /tmp/velmepgfileinfo." + id + ".xml is not a regular file"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("[VelmEPG] epg file info cache saved."), std::string::npos);
}

// A cached index that the receiver did not write (here a link into a folder of
// someone else's) names nothing to fetch: at start the group is passed over.
TEST(HostileFeedTest, APlantedCachedIndexIsNotTrusted)
{
    VelmhostFeed f("planted");
    const auto lure = f.publish("lure.dat", feed::none, 1, "Lure Show");
    const std::string indexUrl = f.url("index.xml");
    f.configure({indexUrl}, "/var/epgcache", false);
    f.prepareReceiver(false);
    writeTextFile(f.inRoot("/var/elsewhere/index.xml"), indexOf(indexEntry(lure, f.url(lure.name))));
    const std::string cached = "/var/epgcache/velmepgfileinfo." + hex8(VelmhostFeed::groupID({indexUrl})) + ".xml";
    mkdir(f.inRoot("/var/epgcache").c_str(), 0755);
    ASSERT_EQ(symlink("/var/elsewhere/index.xml", f.inRoot(cached).c_str()), 0);

    auto run = f.run("wait-log [VelmEPG] failed to load cached epg data. 30\nsleep 20\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.log.find(cached + " is not a regular file that is ours or lies where only its owner writes, "
                                    "not used"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(f.server().requests().find("GET /" + lure.name), std::string::npos) << f.server().requests();
    EXPECT_TRUE(isLink(f.inRoot(cached))) << "the plug-in only passes it over";
}

// A cache folder whose files show another owner than the receiver's user (a
// card mounted with uid=, an export that squashes root): what the plug-in
// downloads and unpacks there is its own and loads; what it stored there loads
// at the next start, from the cached index, without the network.
TEST(HostileFeedTest, FilesThatShowAnotherOwnerLoad)
{
    VelmhostFeed f("squashed");
    OwnerMappingFolder cache(f.www() + "/../export", f.inRoot("/var/epgcache"), 65534);
    ASSERT_TRUE(cache.mounted()) << cache.output();
    const auto good = f.publish("good.dat", feed::bzip2, 1, "Good Show");
    const auto plain = f.publish("plain.dat", feed::none, 2, "Plain Show");
    const std::string indexUrl = f.url("index.xml");
    writeTextFile(f.www() + "/index.xml",
                  indexOf(indexEntry(good, f.url(good.name)) + indexEntry(plain, f.url(plain.name))));
    f.configure({indexUrl}, "/var/epgcache", true);
    f.prepareReceiver(true);

    auto run = f.run("wait-log 2x [VelmEPG] epg data loaded. 60\nwait-guide 2 10\nguide\nquit\n");
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    EXPECT_NE(run.output.find("Plain Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.log.find("failed to download epg file!"), std::string::npos) << run.log;
    const std::string cached =
        f.inRoot("/var/epgcache/velmepgfileinfo." + hex8(VelmhostFeed::groupID({indexUrl})) + ".xml");
    ASSERT_TRUE(isRegular(cached)) << run.log;
    EXPECT_EQ(ownerOf(cached), 65534u) << "the folder shows every file so";

    f.stopServer();
    run = f.run("wait-log 2x [VelmEPG] epg data loaded. 60\nwait-guide 2 10\nguide\nquit\n");
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    EXPECT_NE(run.output.find("Plain Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.log.find("not used"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("[VelmEPG] failed to load cached epg data."), std::string::npos) << run.log;
}

// A card mounted with uid= and umask=000: every file shows another owner and
// the folder is writable by all. What the plug-in downloads and unpacks there
// through its own new files is still its own and loads; what it finds there at
// the next start anyone could have put there, so it is fetched again.
TEST(HostileFeedTest, OwnFilesLoadInAFolderAnyoneMayWriteAndFoundOnesAreFetchedAgain)
{
    VelmhostFeed f("opencard");
    OwnerMappingFolder cache(f.www() + "/../card", f.inRoot("/var/epgcache"), 1000, "a+w");
    ASSERT_TRUE(cache.mounted()) << cache.output();
    const auto good = f.publish("good.dat", feed::gzip, 1, "Good Show");
    const auto plain = f.publish("plain.dat", feed::none, 2, "Plain Show");
    writeTextFile(f.www() + "/index.xml",
                  indexOf(indexEntry(good, f.url(good.name)) + indexEntry(plain, f.url(plain.name))));
    f.configure({f.url("index.xml")}, "/var/epgcache", true);
    f.prepareReceiver(true);

    auto run = f.run("wait-log 2x [VelmEPG] epg data loaded. 60\nwait-guide 2 10\nguide\nquit\n");
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    EXPECT_NE(run.output.find("Plain Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.log.find("failed to download epg file!"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("not used"), std::string::npos) << run.log;

    run = f.run("wait-log 2x [VelmEPG] epg data loaded. 60\nquit\n");
    EXPECT_NE(run.log.find(" is not a regular file that is ours or lies where only its owner writes"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("[VelmEPG] local cache file found"), std::string::npos) << run.log;
}

// In a folder anyone may write to (the cache folder is /tmp, sticky), a cached
// index and a stored copy of another user are not used, though the copy holds
// the right data: the file is downloaded instead, and nothing the planted index
// names is fetched.
TEST(HostileFeedTest, AnotherUsersFilesInASharedFolderAreRefused)
{
    VelmhostFeed f("sharedtmp");
    const auto good = f.publish("good.dat", feed::none, 1, "Good Show");
    const auto lure = f.publish("lure.dat", feed::none, 2, "Lure Show");
    const std::string indexUrl = f.url("index.xml");
    writeTextFile(f.www() + "/index.xml", indexOf(indexEntry(good, f.url(good.name))));
    f.configure({indexUrl}, "/tmp", true);
    f.prepareReceiver(true);
    ASSERT_EQ(chmod(f.inRoot("/tmp").c_str(), 01777), 0);
    const std::string group = hex8(VelmhostFeed::groupID({indexUrl}));
    const std::string cached = "/tmp/velmepgfileinfo." + group + ".xml";
    const std::string stored = "/tmp/" + good.md5 + "." + group + ".velmepg";
    writeTextFile(f.inRoot(cached), indexOf(indexEntry(lure, f.url(lure.name))));
    writeTextFile(f.inRoot(stored), readTextFile(f.www() + "/" + good.name));
    for (const std::string& planted : {cached, stored})
        ASSERT_EQ(chown(f.inRoot(planted).c_str(), 4321, 4321), 0) << planted;

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nquit\n");
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    for (const std::string& planted : {cached, stored})
        EXPECT_NE(run.log.find(planted + " is not a regular file that is ours or lies where only its owner writes"),
                  std::string::npos)
            << planted << "\n" << run.log;
    EXPECT_EQ(f.server().requests().find("GET /" + lure.name), std::string::npos) << f.server().requests();
    EXPECT_NE(f.server().requests().find("GET /" + good.name), std::string::npos) << "downloaded, not taken";
}

// A few hundred bytes of bzip2 that unpack to 40 MiB into a 16 MiB /tmp: the
// unpacking stops at the room left less the reserve (1 MiB of the 16), is
// refused and leaves nothing, and the next file loads.
TEST(HostileFeedTest, UnpackingIsBoundedByTheRoomLeft)
{
    VelmhostFeed f("bomb");
    SmallFolder tmp(f.inRoot("/tmp"), "16m");
    ASSERT_TRUE(tmp.mounted());
    const auto good = f.publish("good.dat", feed::bzip2, 1, "Good Show");
    std::string zeros(40 << 20, '\0'), bomb, error;
    ASSERT_TRUE(feed::compress(zeros, feed::bzip2, bomb, &error)) << error;
    ASSERT_LT(bomb.size(), 1024u);
    writeTextFile(f.www() + "/bomb.dat.bz2", bomb);
    feed::Record bombRecord = good;
    bombRecord.md5 = feed::md5Hex(zeros);
    writeTextFile(f.www() + "/index.xml",
                  indexOf(indexEntry(bombRecord, f.url("bomb.dat.bz2")) + indexEntry(good, f.url(good.name))));
    f.configure({f.url("index.xml")}, "/var/epgcache", false);
    writeTextFile(f.inRoot("/var/epgcache/.keep"), "");
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    const size_t at = run.log.find("[VelmEPG] unpacked " + f.url("bomb.dat.bz2") + " reached the limit of ");
    ASSERT_NE(at, std::string::npos) << run.log;
    EXPECT_LE(atoll(run.log.c_str() + run.log.find("limit of ", at) + 9), 15ll << 20) << "the reserve is kept";
    EXPECT_NE(run.log.find("[VelmEPG] failed to download epg file!", at), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("[VelmEPG] md5 error!"), std::string::npos) << "refused before its sum is taken";
    for (const auto& name : namesIn(f.inRoot("/tmp")))
        EXPECT_EQ(name.rfind("epg.dat", 0), std::string::npos) << name << " left in /tmp";
}

// What the room left holds is unpacked, however large against it: a 4 MiB
// bzip2 file that unpacks to 8 MiB, both in a 16 MiB /tmp (the cache folder
// too), leaves 4 MiB free. Holding it to half the room left refused it in
// every pass.
TEST(HostileFeedTest, AFileThatFitsTheRoomLeftUnpacksAndLoads)
{
    VelmhostFeed f("roomleft");
    SmallFolder tmp(f.inRoot("/tmp"), "16m");
    ASSERT_TRUE(tmp.mounted());
    feed::DataFile big;
    big.name = "big.dat";
    big.compress = feed::bzip2;
    std::mt19937 random(17);
    const char* const hex = "0123456789abcdef";
    // 20 services of 130 programmes, each alone in its section (a schedule
    // segment of three hours holds eight sections).
    const int services = 20, perService = 130, events = services * perService;
    const time_t now = time(nullptr);
    for (int sid = 1; sid <= services; ++sid)
        for (int i = 0; i < perService; ++i) {
            feed::Programme p;
            p.onid = p.tsid = 1;
            p.sid = sid;
            p.eventId = static_cast<uint16_t>(i + 1);
            p.start = now - 600 + i * 1350;
            p.duration = 1350;
            p.title = "Big Show " + std::to_string(i);
            for (int c = 0; c < 3200; ++c)
                p.description += hex[random() % 16];  // packs to about half
            big.programmes.push_back(p);
        }
    feed::Record record;
    std::string error;
    ASSERT_TRUE(feed::writeDataFile(f.www(), big, record, &error)) << error;
    std::string sections;
    ASSERT_TRUE(feed::buildSections(big.programmes, sections, &error)) << error;
    const long unpacked = static_cast<long>(sections.size());
    ASSERT_GT(record.size, 4l << 20);
    ASSERT_GT(unpacked, 8l << 20);
    ASSERT_LT(record.size + unpacked, 15l << 20) << "fits the room with the reserve kept";
    writeTextFile(f.www() + "/index.xml", indexOf(indexEntry(record, f.url(record.name))));
    f.configure({f.url("index.xml")}, "/tmp", false);
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 90\nquit\n", 10, 150);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.log.find("[host] EPG cache: loaded " + std::to_string(events) + " events"), std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("reached the limit of"), std::string::npos) << run.log;
    printf("%ld bytes of bzip2 unpacked to %ld bytes and loaded in a 16 MiB /tmp\n", record.size, unpacked);
}

// A 64 MiB index into an 8 MiB /tmp: the download is cut at its bound and
// removed, and the next group's index still fits and loads.
TEST(HostileFeedTest, AHugeIndexIsCutAndRemovedAndTheNextGroupLoads)
{
    VelmhostFeed f("hugeindex");
    SmallFolder tmp(f.inRoot("/tmp"), "8m");
    ASSERT_TRUE(tmp.mounted());
    const auto good = f.publish("good.dat", feed::none, 1, "Good Show");
    writeTextFile(f.www() + "/index.xml", indexOf(indexEntry(good, f.url(good.name))));
    writeTextFile(f.www() + "/huge.xml", "");
    ASSERT_EQ(truncate((f.www() + "/huge.xml").c_str(), 64 << 20), 0);
    f.configure({f.url("huge.xml")}, "/var/epgcache", false,
                "<EPGInfoURLGroup type=\"sequence\"><EPGInfoURL>" + f.url("index.xml") +
                    "</EPGInfoURL></EPGInfoURLGroup>");
    writeTextFile(f.inRoot("/var/epgcache/.keep"), "");
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    EXPECT_NE(run.log.find(f.url("huge.xml") + " reached the limit of "), std::string::npos) << run.log;
    for (const auto& name : namesIn(f.inRoot("/tmp"))) {
        struct stat st;
        ASSERT_EQ(stat((f.inRoot("/tmp/") + name).c_str(), &st), 0);
        EXPECT_LT(st.st_size, 4096) << name << " left in /tmp";
    }
}

// The cached index of a full cache folder: a new edition that cannot be saved
// leaves the old cached index whole, and a restart without network still loads
// the guide from it and the stored file.
TEST(HostileFeedTest, AFullCacheFolderKeepsTheCachedIndexAndTheGuide)
{
    VelmhostFeed f("fullcache");
    SmallFolder cache(f.inRoot("/var/epgcache"), "256k");
    ASSERT_TRUE(cache.mounted());
    const auto first = f.publish("first.dat", feed::none, 1, "First Show");
    writeTextFile(f.www() + "/index.xml", indexOf(indexEntry(first, f.url(first.name))));
    const std::string indexUrl = f.url("index.xml");
    f.configure({indexUrl}, "/var/epgcache", true);
    f.prepareReceiver(true);
    const std::string cached =
        f.inRoot("/var/epgcache/velmepgfileinfo." + hex8(VelmhostFeed::groupID({indexUrl})) + ".xml");

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nquit\n");
    ASSERT_NE(run.log.find("[VelmEPG] epg file info cache saved."), std::string::npos) << run.log;
    const std::string saved = readTextFile(cached);
    ASSERT_NE(saved.find(first.md5), std::string::npos);

    cache.fill();
    const auto second = f.publish("second.dat", feed::none, 2, "Second Show");
    writeTextFile(f.www() + "/index.xml",
                  indexOf(indexEntry(first, f.url(first.name)) + indexEntry(second, f.url(second.name))));
    run = f.run("wait-log [VelmEPG] failed to save epg file info cache. 60\nwait-log [VelmEPG] no room left for 30\nquit\n");
    EXPECT_NE(run.output.find("found: [VelmEPG] failed to save epg file info cache."), std::string::npos)
        << run.output << run.log;
    EXPECT_EQ(run.log.find("[VelmEPG] epg file info cache saved."), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("[VelmEPG] failed to save epg file info cache. error code: 28"), std::string::npos);
    EXPECT_NE(run.log.find("[VelmEPG] no room left for " + f.url(second.name)), std::string::npos) << run.log;
    EXPECT_EQ(readTextFile(cached), saved);

    // No network: the guide comes from the cache folder alone.
    f.stopServer();
    run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nquit\n");
    EXPECT_NE(run.output.find("First Show"), std::string::npos) << run.output << run.log;
    EXPECT_NE(run.log.find("[VelmEPG] local cache file found, download canceled..."), std::string::npos);
}

}  // namespace
