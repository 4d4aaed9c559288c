// EPG indexes: the reader's positional rules, its record fields, the fingerprint
// of a list, the cached index, and the restore at start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "eit/eit_codec.h"
#include "emu/log.h"
#include "velmhost/receiver_clock.h"
#include "epg/shared/crc32.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/shared/xml_file.h"
#include "host/epgcache.h"
#include "host/xmltree.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::fileExists;
using velmtest::writeTextFile;

// The cache folder every test here configures and creates; cached indexes are stored in it as
// velmepgfileinfo.<group as eight hex digits>.xml.
const std::string kCache = "/var/epgcache";

// The parser is returned even when the text is not well-formed, so a broken document still reaches
// parseEPGFileInfos and takes its error path instead of failing here.
std::unique_ptr<XMLTreeParser> parsed(const std::string& text)
{
    auto p = std::make_unique<XMLTreeParser>("UTF-8");
    p->Parse(text.data(), static_cast<int>(text.size()), 1);
    return p;
}

// Builds a minimal version-1 index. Whatever goes in beforeFiles lands between Version and
// EPGFiles, which the reader rejects because it looks for elements by position.
std::string index(const std::string& files, const std::string& beforeFiles = "")
{
    return "<Velmora><EPG><Version>1</Version>" + beforeFiles + "<EPGFiles>" + files + "</EPGFiles></EPG></Velmora>";
}

// A substring match, so callers can pass just a fragment of a log line.
bool logged(const std::string& needle)
{
    for (const auto& line : emu::logLines())
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

class EpgIndexTest : public PluginReceiverTest {
protected:
    // Any group elements go in before the cache folder. mkdir's result is ignored because the
    // folder may already exist.
    void start(const std::string& groups = "")
    {
        writeTextFile("/etc/VelmEPG.xml",
                      "<VelmoraEPG>" + groups + "<EPGCacheFolder>" + kCache + "</EPGCacheFolder></VelmoraEPG>");
        mkdir(kCache.c_str(), 0755);
        startReceiver();
        // The worker's start-up restore is over once it has looked at every group.
        ASSERT_TRUE(plugin()->thread_running());
    }
    // A reference to the plug-in's own list, so tests can seed it and inspect what a read
    // appended.
    std::list<EPGFileInfo>& infos() { return plugin()->epgFileInfos; }
    // Sets the time scale back to 1, because the start-up test raises it and a later test would
    // otherwise sleep ten times faster.
    void TearDown() override
    {
        emu::setTimeScale(1);
        PluginReceiverTest::TearDown();
    }
};

TEST_F(EpgIndexTest, TheReaderGoesByFixedPositions)
{
    start();
    struct Case {
        const char* name;
        std::string document;
        int result;
        const char* logLine;
    } cases[] = {
        {"minimal index", index(""), 1, "[VelmEPG] parsing epg file info..."},
        {"wrong root", "<velmora><EPG/></velmora>", 0, "'Velmora' section is not found"},
        {"EPG not first", "<Velmora><Other/><EPG><Version>1</Version><EPGFiles/></EPG></Velmora>", 0,
         "'EPG' section not found"},
        {"root without children", "<Velmora/>", 0, "'EPG' section not found"},
        {"EPG starts with EPGFiles", "<Velmora><EPG><EPGFiles/><Version>1</Version></EPG></Velmora>", 0,
         "the version info of velmora epg info file is not found!"},
        {"version 1.0", "<Velmora><EPG><Version>1.0</Version><EPGFiles/></EPG></Velmora>", 1, nullptr},
        {"version with a blank", "<Velmora><EPG><Version> 1</Version><EPGFiles/></EPG></Velmora>", 1, nullptr},
        {"version 2", "<Velmora><EPG><Version>2</Version><EPGFiles/></EPG></Velmora>", 0, "version is not supported"},
        {"empty version", "<Velmora><EPG><Version/><EPGFiles/></EPG></Velmora>", 0, "version is not supported"},
        {"element between", index("", "<Note/>"), 0, "the epg files info of velmora epg info file is not found!"},
        {"no EPGFiles", "<Velmora><EPG><Version>1</Version></EPG></Velmora>", 0, "epg files info"},
        {"not well-formed", "<Velmora><EPG>", 0, "[VelmEPG] failed to parsing epg info file! error info: "},
    };
    // Every case starts with this one record. The size check after the read shows that a failed
    // read neither clears nor appends, and that an empty EPGFiles appends nothing.
    EPGFileInfo sentinel;
    sentinel.url = "kept";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        infos() = {sentinel};
        emu::clearLog();
        auto parser = parsed(c.document);
        EXPECT_EQ(plugin()->parseEPGFileInfos(parser.get(), ""), c.result);
        ASSERT_EQ(infos().size(), 1u) << "nothing appended, nothing removed";
        EXPECT_EQ(infos().front().url, "kept");
        if (c.logLine) {
            EXPECT_TRUE(logged(c.logLine));
        }
    }
    emu::clearLog();
    // A null parser is refused and logged instead of being dereferenced.
    EXPECT_EQ(plugin()->parseEPGFileInfos(nullptr, ""), 0);
    EXPECT_TRUE(logged("[VelmEPG] epg info parser is null!"));
}

TEST_F(EpgIndexTest, RecordFieldsFollowTheirElements)
{
    start();
    struct Case {
        const char* name;
        const char* children;
        EPGFileInfo expected;
    };
    // Builds the record a case expects; every field not given by the children stays at its empty
    // or zero value.
    auto rec = [](const char* url, int size, const char* md5, EPGFileCompression c, time_t s, time_t e) {
        EPGFileInfo i;
        i.url = url;
        i.size = size;
        i.md5 = md5;
        i.compress = c;
        i.startTime = s;
        i.endTime = e;
        return i;
    };
    // Later elements overwrite earlier ones: a Name joins the base "a/b/" and replaces an earlier
    // URL, and a later URL wins over a Name. MD5 is lower-cased. Compress accepts only exact
    // lower-case names, so "GZIP" leaves bzip2 and " gzip" leaves none. 12:00+08:00 is 28800
    // seconds before 12:00Z (1243857600 − 28800 = 1243828800). "soon" leaves 0, while text after
    // the Z is ignored. Size reads like atol: " 12kb" gives 12.
    const Case cases[] = {
        {"no children", "", rec("", 0, "", compressNone, 0, 0)},
        {"name under the base", "<Name>x.bz2</Name>", rec("a/b/x.bz2", 0, "", compressNone, 0, 0)},
        {"URL then Name", "<URL>http://h/u</URL><Name>n</Name>", rec("a/b/n", 0, "", compressNone, 0, 0)},
        {"Name then URL", "<Name>n</Name><URL>http://h/u</URL>", rec("http://h/u", 0, "", compressNone, 0, 0)},
        {"size like atol", "<Size> 12kb</Size>", rec("", 12, "", compressNone, 0, 0)},
        {"md5 lower-cased", "<MD5>ABCDEF0123</MD5><MD5>FFAA</MD5>", rec("", 0, "ffaa", compressNone, 0, 0)},
        {"gzip", "<Compress>gzip</Compress>", rec("", 0, "", compressGzip, 0, 0)},
        {"gzip in capitals", "<Compress>bzip2</Compress><Compress>GZIP</Compress>",
         rec("", 0, "", compressBzip2, 0, 0)},
        {"gzip with a blank", "<Compress> gzip</Compress>", rec("", 0, "", compressNone, 0, 0)},
        {"times", "<StartTime>2009-06-01T12:00:00Z</StartTime><EndTime>2009-06-01T12:00:00+08:00</EndTime>",
         rec("", 0, "", compressNone, 1243857600, 1243828800)},
        {"unreadable times", "<StartTime>soon</StartTime><EndTime>2009-06-01T12:00:00Zx</EndTime>",
         rec("", 0, "", compressNone, 0, 1243857600)},
        {"attributes and other elements ignored", "<Extra>1</Extra><Size unit=\"kb\">7</Size>",
         rec("", 7, "", compressNone, 0, 0)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        infos().clear();
        // The trailing Other element checks that only EPGFile children become records.
        auto parser = parsed(index(std::string("<EPGFile>") + c.children + "</EPGFile><Other/>"));
        ASSERT_EQ(plugin()->parseEPGFileInfos(parser.get(), "a/b/"), 1);
        ASSERT_EQ(infos().size(), 1u);
        const EPGFileInfo& got = infos().front();
        EXPECT_EQ(got.url, c.expected.url);
        EXPECT_EQ(got.size, c.expected.size);
        EXPECT_EQ(got.md5, c.expected.md5);
        EXPECT_EQ(got.compress, c.expected.compress);
        EXPECT_EQ(got.startTime, c.expected.startTime);
        EXPECT_EQ(got.endTime, c.expected.endTime);
    }
}

// No receiver is started here: readEditionTimes and readEPGFileInfos are called directly on the
// parsed tree.
TEST_F(EpgIndexTest, ASignedIndexsTimesFollowItsFilesInUtc)
{
    const std::string files = "<EPGFile><Name>a</Name></EPGFile>";
    auto withAfter = [&](const std::string& after) {
        return "<Velmora><EPG><Version>1</Version><EPGFiles>" + files + "</EPGFiles>" + after + "</EPG></Velmora>";
    };
    struct Case {
        const char* what;
        std::string text;
        bool read;
        int64_t published, expires;
    } cases[] = {
        {"both, in UTC", withAfter("<Published>2026-12-13T10:00:00Z</Published><Expires>2026-12-20T10:00:00Z</Expires>"),
         true, 1797156000, 1797760800},
        {"the same moment", withAfter("<Published>2026-12-13T10:00:00Z</Published><Expires>2026-12-13T10:00:00Z</Expires>"),
         true, 1797156000, 1797156000},
        {"none: an unsigned index", withAfter(""), false, 0, 0},
        {"no expiry", withAfter("<Published>2026-12-13T10:00:00Z</Published>"), false, 0, 0},
        {"in the other order", withAfter("<Expires>2026-12-20T10:00:00Z</Expires><Published>2026-12-13T10:00:00Z</Published>"),
         false, 0, 0},
        {"local time", withAfter("<Published>2026-12-13T10:00:00</Published><Expires>2026-12-20T10:00:00Z</Expires>"),
         false, 0, 0},
        {"an expiry before the publication",
         withAfter("<Published>2026-12-13T10:00:00Z</Published><Expires>2026-12-13T09:59:59Z</Expires>"), false, 0, 0},
        {"not a time", withAfter("<Published>soon</Published><Expires>2026-12-20T10:00:00Z</Expires>"), false, 0, 0},
        {"inside EPGFiles", "<Velmora><EPG><Version>1</Version><EPGFiles>" + files +
                                "<Published>2026-12-13T10:00:00Z</Published><Expires>2026-12-20T10:00:00Z</Expires>"
                                "</EPGFiles></EPG></Velmora>",
         false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = parsed(c.text);
        int64_t published = 0, expires = 0;
        EXPECT_EQ(readEditionTimes(p.get(), published, expires), c.read);
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(expires, c.expires);
        // Readers of the unsigned format take the files all the same.
        std::list<EPGFileInfo> infos;
        // The file list is read whether or not the edition times were found.
        EXPECT_EQ(readEPGFileInfos(p.get(), "http://m/", infos), 1);
        EXPECT_EQ(infos.size(), 1u);
    }
}

TEST_F(EpgIndexTest, TheFingerprintIsTheCrcOfTheMd5TextsInOrder)
{
    start();
    // Each url is built from its md5, so a change of url alone can be shown not to move the
    // fingerprint.
    auto list = [](std::vector<const char*> md5s) {
        std::list<EPGFileInfo> l;
        for (const char* m : md5s) {
            EPGFileInfo i;
            i.md5 = m;
            i.url = std::string("u") + m;
            l.push_back(i);
        }
        return l;
    };
    auto crcOf = [](const char* text) {
        return crc32End(crc32Update(crc32Begin(), text, strlen(text)));
    };
    auto ab = list({"abc", "def"});
    auto empty = list({});
    auto blanks = list({"", ""});
    auto ba = list({"def", "abc"});
    // The md5 texts are joined in list order, so swapping two files changes the value. An empty
    // list and blank md5 texts both join to nothing and give 0.
    EXPECT_EQ(plugin()->getEPGFileInfosCRC(ab), crcOf("abcdef"));
    EXPECT_EQ(plugin()->getEPGFileInfosCRC(ba), crcOf("defabc"));
    EXPECT_EQ(plugin()->getEPGFileInfosCRC(empty), 0u);
    EXPECT_EQ(plugin()->getEPGFileInfosCRC(blanks), 0u);
    ab.front().url = "elsewhere";
    ab.front().size = 99;
    EXPECT_EQ(plugin()->getEPGFileInfosCRC(ab), crcOf("abcdef")) << "only the md5 texts count";
}

TEST_F(EpgIndexTest, TheCachedIndexReadsBackToTheSameRecords)
{
    start();
    // The cache file name carries the group as eight lower-case hex digits, as the path on the
    // next line shows.
    const unsigned int group = 0x9f0b12c4;
    const std::string path = kCache + "/velmepgfileinfo.9f0b12c4.xml";
    EPGFileInfo a, b;
    // The ampersand and angle brackets have to be escaped in the XML and still read back as the
    // same text; so does the trailing carriage return in b's url.
    a.url = "http://host/epg?a=1&b=<2>";
    a.size = 1234;
    a.md5 = std::string(32, 'a');
    a.compress = compressBzip2;
    a.startTime = 0;
    a.endTime = 1243857600;
    b.url = "http://host/b.gz\r";  // a carriage return an index gave as &#13;
    b.md5 = std::string(32, 'b');
    b.compress = compressGzip;
    // The same value for start and end checks that an equal pair survives the round trip.
    b.startTime = 2145916799;
    b.endTime = 2145916799;
    plugin()->epgFileInfos = {a, b};
    plugin()->saveEPGFileInfosCache(group);
    ASSERT_TRUE(fileExists(path));
    // A save also records the list's fingerprint under the group, and the next save compares
    // against it.
    EXPECT_EQ(plugin()->fileInfosCRCs[group], plugin()->getEPGFileInfosCRC(plugin()->epgFileInfos));
    // A start time of 0 is written as the epoch in UTC, one element per line, indented with four
    // tabs.
    EXPECT_NE(velmtest::readTextFile(path).find("\t\t\t\t<StartTime>1970-01-01T00:00:00Z</StartTime>\n"),
              std::string::npos);

    infos().clear();
    // The caller owns the returned parser and deletes it after the read.
    XMLTreeParser* parser = parse_xml_flie(path.c_str());
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(plugin()->parseEPGFileInfos(parser, ""), 1);
    delete parser;
    ASSERT_EQ(infos().size(), 2u);
    for (auto [got, want] : {std::make_pair(infos().front(), a), std::make_pair(infos().back(), b)}) {
        EXPECT_EQ(got.url, want.url);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.md5, want.md5);
        EXPECT_EQ(got.compress, want.compress);
        EXPECT_EQ(got.startTime, want.startTime);
        EXPECT_EQ(got.endTime, want.endTime);
    }

    // The same md5 list is not written again, whatever else changed.
    remove(path.c_str());
    // Only the url changes, so the md5 texts and the fingerprint stay the same and the deleted
    // file is not written again.
    infos().front().url = "http://other/";
    plugin()->saveEPGFileInfosCache(group);
    EXPECT_FALSE(fileExists(path));

    // A list without md5 texts writes nothing and leaves the map alone.
    plugin()->epgFileInfos = {EPGFileInfo()};
    plugin()->saveEPGFileInfosCache(0x42);
    EXPECT_FALSE(fileExists(kCache + "/velmepgfileinfo.00000042.xml"));
    EXPECT_EQ(plugin()->fileInfosCRCs.count(0x42), 0u);

    // A folder that is not there: logged, and the entry stays 0 for the next try.
    writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG><EPGCacheFolder>/var/nowhere</EPGCacheFolder></VelmoraEPG>");
    plugin()->reloadConfigFile();
    plugin()->epgFileInfos = {a};
    emu::clearLog();
    // The folder does not exist, so the write fails and the error code is logged. The entry stays
    // 0, so the next save of the same list is not skipped.
    plugin()->saveEPGFileInfosCache(0x43);
    EXPECT_TRUE(logged("[VelmEPG] failed to save epg file info cache. error code: 2"));
    EXPECT_EQ(plugin()->fileInfosCRCs[0x43], 0u);
}

// At start-up the worker restores each group's cached index and loads the
// group's files from the cache folder, with no network at all. The index's
// fingerprint is restored with it: the same index is not saved again.
TEST_F(EpgIndexTest, StartUpRestoresTwoGroupsFromTheCacheFolder)
{
    // Nothing in this test serves these addresses, so the files can only come from the cache
    // folder. Only the first two groups get a cached index.
    const char* urls[] = {"http://127.0.0.1:9/one/index.xml", "http://127.0.0.1:9/two/index.xml",
                          "http://127.0.0.1:9/three/index.xml"};
    std::string groups;
    for (const char* u : urls)
        groups += std::string("<EPGInfoURLGroup><EPGInfoURL>") + u + "</EPGInfoURL></EPGInfoURLGroup>";
    mkdir(kCache.c_str(), 0755);
    const int64_t now = time(nullptr);
    uint32_t ids[2];
    // The joined md5 texts of each group give the fingerprint expected after the restore.
    std::string md5s[2];  // each group's md5 texts in order
    for (int g = 0; g < 2; ++g) {
        EPGInfoURLGroup group;
        group.urls.push_back(urls[g]);
        // The id comes from the same url the configured group holds, so the stored names match
        // what the worker looks for.
        group.generateGroupID();
        ids[g] = group.groupID;
        std::vector<feed::Record> records;
        for (int f = 0; f < 2; ++f) {
            feed::DataFile file;
            file.name = "g" + std::to_string(g) + "f" + std::to_string(f);
            file.compress = f ? feed::gzip : feed::none;
            feed::Programme p;
            p.onid = 1;
            p.tsid = 1;
            // The services are 10, 11, 20 and 21: one per file, distinct across groups.
            p.sid = 10 * (g + 1) + f;
            p.eventId = 1;
            p.start = now - 600;
            p.duration = 3600;
            p.title = "Show " + file.name;
            file.programmes.push_back(p);
            feed::Record r;
            std::string error;
            ASSERT_TRUE(feed::writeDataFile("/tmp", file, r, &error)) << error;
            char stored[128];
            // A stored data file is named md5.group.velmepg, with .gz added for the gzip file so
            // it keeps its packing.
            snprintf(stored, sizeof stored, "%s/%s.%08x.velmepg%s", kCache.c_str(), r.md5.c_str(), ids[g],
                     f ? ".gz" : "");
            writeTextFile(stored, velmtest::readTextFile("/tmp/" + r.name));
            records.push_back(r);
            md5s[g] += r.md5;
        }
        char indexPath[128];
        snprintf(indexPath, sizeof indexPath, "%s/velmepgfileinfo.%08x.xml", kCache.c_str(), ids[g]);
        writeTextFile(indexPath, feed::indexDocument(records, "http://127.0.0.1:9/"));
    }
    // Set before start, so the restore's pauses already run at the faster pace.
    emu::setTimeScale(10);  // the loads' pauses pass ten times faster
    start(groups);
    long at = 0;
    // Two groups with two files each give four loads. Each wait starts just after the previous
    // match, so one log line is never counted twice.
    for (int i = 0; i < 4; ++i) {
        at = emu::waitForLogLine("[VelmEPG] epg data loaded.", static_cast<size_t>(at), 30000);
        ASSERT_GE(at, 0) << "load " << i;
        ++at;
    }
    // The third group has no cached index.
    ASSERT_GE(emu::waitForLogLine("[VelmEPG] failed to load cached epg data.", 0, 30000), 0);
    EXPECT_FALSE(logged("[VelmEPG] md5 error!"));
    // The third group's failed restore adds no fingerprint entry.
    EXPECT_EQ(plugin()->fileInfosCRCs.size(), 2u);
    for (int g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        ASSERT_TRUE(plugin()->fileInfosCRCs.count(ids[g]));
        EXPECT_EQ(plugin()->fileInfosCRCs[ids[g]], crc32End(crc32Update(crc32Begin(), md5s[g].data(), md5s[g].size())));
        // The same index again, as a download would give it.
        char indexPath[128];
        snprintf(indexPath, sizeof indexPath, "%s/velmepgfileinfo.%08x.xml", kCache.c_str(), ids[g]);
        const std::string cached = velmtest::readTextFile(indexPath);
        XMLTreeParser* parser = parse_xml_flie(indexPath);
        ASSERT_NE(parser, nullptr);
        infos().clear();
        EXPECT_EQ(plugin()->parseEPGFileInfos(parser, ""), 1);
        delete parser;
        emu::clearLog();
        // The restored fingerprint matches the re-read list, so the save neither logs nor rewrites
        // the file.
        plugin()->saveEPGFileInfosCache(ids[g]);
        EXPECT_FALSE(logged("[VelmEPG] saving epg file info cache..."));
        EXPECT_EQ(velmtest::readTextFile(indexPath), cached);
    }
    // Each restored file must give its service an event running now.
    for (int sid : {10, 11, 20, 21}) {
        eServiceReferenceDVB ref(0, 1, 1, sid, 1);
        EITEvent* ev = eEPGCache::getInstance()->lookupEvent(ref, static_cast<long>(time(nullptr)));
        EXPECT_NE(ev, nullptr) << "service " << sid;
        delete ev;
    }
}

}  // namespace
