// The configuration reader and the XML file reader it shares with the index code.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emu/log.h"
#include "emu/modal.h"
#include "epg/shared/crc32.h"
#include "epg/plugin/epg_config.h"
#include "epg/shared/user_message.h"
#include "epg/shared/xml_file.h"
#include "tools/publish/signify_format.h"
#include "host/xmltree.h"

namespace {

// The two box texts the failure cases expect: a file that cannot be read as XML shows the
// parse-error text, while well-formed XML with the wrong root element shows the invalid-file text.
const char* const parseErrorText = "Configuration file parse error";
const char* const invalidFileText = "Invalid configuration file!";

// Each test gets its own temporary directory under the work dir, and starts with the emulated
// message boxes and log cleared, so a test sees only the boxes and log lines its own parses
// produce.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated
        // buffer rather than the string's own data; dir_ then takes the name it created.
        std::string pattern = std::string(VELM_TEST_WORK_DIR) + "/config_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr) << "cannot create a directory under " << VELM_TEST_WORK_DIR;
        dir_ = buf.data();
        // Clearing both records is what lets later tests assert that a good parse shows no box at
        // all and logs exactly the expected lines.
        emu::clearShownBoxes();
        emu::clearLog();
    }

    void TearDown() override
    {
        // dir_ stays empty when mkdtemp failed and the ASSERT ended SetUp early, so nothing is
        // removed then; the error_code overload keeps a failed removal from throwing in TearDown.
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    // Writes the bytes as they are and returns the file's path.
    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = dir_ + "/" + name;
        // Binary mode keeps the bytes exact (the Latin-1 byte and the missing final newline some
        // cases depend on), and trunc lets one name such as bad.xml be rewritten many times in one
        // test.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        EXPECT_TRUE(out.good()) << path;
        return path;
    }

    // A configuration file with 'body' inside the root element.
    std::string writeConfig(const std::string& body)
    {
        // Every call takes a new name from the files_ counter (VelmEPG1.xml, then VelmEPG2.xml,
        // ...), so no configuration file overwrites one written earlier in the same test.
        return write("VelmEPG" + std::to_string(++files_) + ".xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmoraEPG>\n" + body +
                         "\n</VelmoraEPG>\n");
    }

    // Only each box's text is kept, in the order shown; the failure test checks the flags
    // separately.
    static std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (const emu::ShownBox& box : emu::shownBoxes())
            texts.push_back(box.text);
        return texts;
    }

    // rfind with start position 0 only matches at the front, so this is a starts-with test: host
    // lines and anything else without the plug-in's prefix are dropped.
    static std::vector<std::string> pluginLogLines()
    {
        std::vector<std::string> lines;
        for (const std::string& line : emu::logLines())
            if (line.rfind("[VelmEPG] ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // dir_ is the per-test directory; files_ numbers the files writeConfig creates.
    std::string dir_;
    int files_ = 0;
};

// The values of a newly built configuration; a failed parse and clear() must both leave exactly
// these.
void expectDefaults(const eVelmEPGConfig& config)
{
    EXPECT_TRUE(config.epgInfoURLGroups.empty());
    EXPECT_EQ(config.epgUpdateInterval, 120);
    EXPECT_EQ(config.retryTimes, 10);
    EXPECT_EQ(config.epgCacheHours, 24);
    EXPECT_EQ(config.epgCacheFolder, "/tmp");
    EXPECT_FALSE(config.cacheEPGFiles);
    EXPECT_TRUE(config.serviceMaps.empty());
}

// A configuration that differs from the defaults everywhere.
const char* const fullBody =
    "<EPGInfoURLGroup type=\"sequence\">\n"
    "  <EPGInfoURL>http://one.example/epg/index.xml</EPGInfoURL>\n"
    "  <EPGInfoURL>http://two.example/index.xml</EPGInfoURL>\n"
    "</EPGInfoURLGroup>\n"
    "<!-- a comment between settings -->\n"
    "<EPGInfoURLGroup>\n"
    "  <EPGInfoURL>http://three.example/i.xml</EPGInfoURL>\n"
    "</EPGInfoURLGroup>\n"
    "<EPGUpdateInterval>60</EPGUpdateInterval>\n"
    "<RetryTimes>3</RetryTimes>\n"
    "<EPGCacheHours>48</EPGCacheHours>\n"
    "<EPGCacheFolder>/media/hdd/epg/</EPGCacheFolder>\n"
    "<CacheEPGFiles>true</CacheEPGFiles>\n"
    "<ServiceMaps>\n"
    "  <Service name=\"News\" tsid=\"1\" onid=\"2\" sid=\"3\">\n"
    "    <newtsid>4</newtsid><newonid>5</newonid><newsid>6</newsid>\n"
    "  </Service>\n"
    "  <Service sid=\"7\"/>\n"
    "</ServiceMaps>\n";

// fullBody parses with result 1 and no box; note the folder loses its trailing slash and the
// second group, having no type, comes out random.
TEST_F(ConfigTest, ReadsEveryPartAndLogsItInOrder)
{
    eVelmEPGConfig config;
    ASSERT_EQ(config.parse(writeConfig(fullBody)), 1);
    EXPECT_TRUE(boxTexts().empty());

    ASSERT_EQ(config.epgInfoURLGroups.size(), 2u);
    const EPGInfoURLGroup& first = config.epgInfoURLGroups.front();
    EXPECT_EQ(first.type, EPGInfoURLGroupSequence);
    EXPECT_EQ(first.urls, (std::vector<eString>{"http://one.example/epg/index.xml",
                                                "http://two.example/index.xml"}));
    EXPECT_EQ(config.epgInfoURLGroups.back().type, EPGInfoURLGroupRandom);
    EXPECT_EQ(config.epgUpdateInterval, 60);
    EXPECT_EQ(config.retryTimes, 3);
    EXPECT_EQ(config.epgCacheHours, 48);
    EXPECT_EQ(config.epgCacheFolder, "/media/hdd/epg");
    EXPECT_TRUE(config.cacheEPGFiles);
    ASSERT_EQ(config.serviceMaps.size(), 2u);

    // The comparison is exact: each group is logged before its URLs, a missing service attribute
    // or id is logged as -1, and RetryTimes and CacheEPGFiles produce no line, so any added or
    // reworded log line breaks this test.
    EXPECT_EQ(pluginLogLines(),
              (std::vector<std::string>{
                  "[VelmEPG] epg info url group(type sequence):",
                  "[VelmEPG] epg info url: http://one.example/epg/index.xml",
                  "[VelmEPG] epg info url: http://two.example/index.xml",
                  "[VelmEPG] epg info url group(type random):",
                  "[VelmEPG] epg info url: http://three.example/i.xml",
                  "[VelmEPG] update interval: 60 minutes",
                  "[VelmEPG] cache size: 48 hours",
                  "[VelmEPG] cache folder: /media/hdd/epg",
                  "[VelmEPG] map service name=News tsid=1 onid=2 sid=3 to tsid=4 onid=5 sid=6",
                  "[VelmEPG] map service name= tsid=-1 onid=-1 sid=7 to tsid=-1 onid=-1 sid=-1",
              }));

    // The copies for other threads agree with the members.
    EPGSettings s = config.settings();
    // settings() hands out a separate copy; these values must match the members just checked.
    EXPECT_EQ(s.epgUpdateInterval, 60);
    EXPECT_EQ(s.retryTimes, 3);
    EXPECT_EQ(s.epgCacheHours, 48);
    EXPECT_EQ(s.epgCacheFolder, "/media/hdd/epg");
    EXPECT_TRUE(s.cacheEPGFiles);
    // urlGroups() is the other threads' copy of the groups; only its count is checked here.
    EXPECT_EQ(config.urlGroups().size(), 2u);
}

TEST_F(ConfigTest, SettingValueRules)
{
    using Check = std::function<void(const eVelmEPGConfig&)>;
    struct Case {
        const char* body;
        Check check;
    };
    // Each helper builds a Check that compares one field, capturing the expected value by copy, so
    // the table below stays a plain list of body and expectation.
    auto interval = [](int v) { return Check([v](const eVelmEPGConfig& c) { EXPECT_EQ(c.epgUpdateInterval, v); }); };
    auto retries = [](int v) { return Check([v](const eVelmEPGConfig& c) { EXPECT_EQ(c.retryTimes, v); }); };
    auto hours = [](int v) { return Check([v](const eVelmEPGConfig& c) { EXPECT_EQ(c.epgCacheHours, v); }); };
    auto folder = [](const char* v) { return Check([v](const eVelmEPGConfig& c) { EXPECT_EQ(c.epgCacheFolder, v); }); };
    auto caching = [](bool v) { return Check([v](const eVelmEPGConfig& c) { EXPECT_EQ(c.cacheEPGFiles, v); }); };

    // Numbers are read as decimal after skipping leading blanks, stopping at the first non-digit
    // ("1.5" gives 1, "+7min" gives 7, "0x10" gives 0, no digits give 0) and clamped to the int
    // range; a repeated element's last value wins; only "true" in any letter case sets caching;
    // the folder loses exactly one trailing slash.
    const Case cases[] = {
        {"<EPGUpdateInterval>  \t 90</EPGUpdateInterval>", interval(90)},
        {"<EPGUpdateInterval>1.5</EPGUpdateInterval>", interval(1)},
        {"<EPGUpdateInterval>soon</EPGUpdateInterval>", interval(0)},
        {"<EPGUpdateInterval></EPGUpdateInterval>", interval(0)},
        {"<EPGUpdateInterval>-5</EPGUpdateInterval>", interval(-5)},
        {"<EPGUpdateInterval>+7min</EPGUpdateInterval>", interval(7)},
        {"<EPGUpdateInterval>0x10</EPGUpdateInterval>", interval(0)},   // decimal only
        {"<EPGUpdateInterval>010</EPGUpdateInterval>", interval(10)},   // no octal either
        {"<EPGUpdateInterval>99999999999</EPGUpdateInterval>", interval(2147483647)},
        {"<EPGUpdateInterval>-99999999999</EPGUpdateInterval>", interval(-2147483647 - 1)},
        {"<RetryTimes>1</RetryTimes><RetryTimes>4</RetryTimes>", retries(4)},
        {"<RetryTimes>0</RetryTimes>", retries(0)},
        {"<EPGCacheHours>12</EPGCacheHours>", hours(12)},
        {"<epgcachehours>12</epgcachehours>", hours(24)},  // names are case-sensitive
        {"<EPGCacheFolder>/hdd/epg/</EPGCacheFolder>", folder("/hdd/epg")},
        {"<EPGCacheFolder>/hdd/epg//</EPGCacheFolder>", folder("/hdd/epg/")},
        {"<EPGCacheFolder>/</EPGCacheFolder>", folder("")},
        {"<EPGCacheFolder></EPGCacheFolder>", folder("")},
        {"<EPGCacheFolder>/hdd/epg</EPGCacheFolder>", folder("/hdd/epg")},
        {"<EPGCacheFolder> /hdd/ </EPGCacheFolder>", folder(" /hdd/ ")},  // no trimming
        {"<CacheEPGFiles>true</CacheEPGFiles>", caching(true)},
        {"<CacheEPGFiles>TRUE</CacheEPGFiles>", caching(true)},
        {"<CacheEPGFiles>True</CacheEPGFiles>", caching(true)},
        {"<CacheEPGFiles>tRuE</CacheEPGFiles>", caching(true)},
        {"<CacheEPGFiles>1</CacheEPGFiles>", caching(false)},
        {"<CacheEPGFiles>yes</CacheEPGFiles>", caching(false)},
        {"<CacheEPGFiles></CacheEPGFiles>", caching(false)},
        {"<CacheEPGFiles>true </CacheEPGFiles>", caching(false)},
        {"<CacheEPGFiles>truest</CacheEPGFiles>", caching(false)},
        {"<CacheEPGFiles>true</CacheEPGFiles><CacheEPGFiles>no</CacheEPGFiles>", caching(false)},
    };
    // A fresh configuration per case keeps one case's value from leaking into the next, and
    // SCOPED_TRACE names the body in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        eVelmEPGConfig config;
        ASSERT_EQ(config.parse(writeConfig(c.body)), 1);
        c.check(config);
    }
    // No odd value counts as a parse failure: the whole table must show no box.
    EXPECT_TRUE(boxTexts().empty());
}

// Map ids follow other rules than the settings: "0x0451" is 1105, "0X1F" is 31 and "010" is octal
// 8, leading blanks are skipped, unreadable text gives 0 and an absent id gives -1.
TEST_F(ConfigTest, ServiceMapRules)
{
    struct Expected {
        const char* name;
        int tsid, onid, sid, newtsid, newonid, newsid;
    };
    struct Case {
        const char* service;
        Expected expected;
    };
    // The new ids come only from child elements, never attributes; a nested element or a
    // differently cased name is ignored, and an empty newsid element gives 0 rather than -1.
    const Case cases[] = {
        {"<Service tsid=\"0x0451\"/>", {"", 1105, -1, -1, -1, -1, -1}},
        {"<Service tsid=\"0X1F\"/>", {"", 31, -1, -1, -1, -1, -1}},
        {"<Service tsid=\"010\"/>", {"", 8, -1, -1, -1, -1, -1}},
        {"<Service tsid=\" 12\" onid=\"-1\" sid=\"abc\"/>", {"", 12, -1, 0, -1, -1, -1}},
        {"<Service name=\"Das Erste\" onid=\"1\"/>", {"Das Erste", -1, 1, -1, -1, -1, -1}},
        {"<Service name=\"\"/>", {"", -1, -1, -1, -1, -1, -1}},
        {"<Service newtsid=\"5\" newonid=\"6\" newsid=\"7\"/>", {"", -1, -1, -1, -1, -1, -1}},
        {"<Service><newtsid>0x10</newtsid><newonid>010</newonid><newsid>99</newsid></Service>",
         {"", -1, -1, -1, 16, 8, 99}},
        {"<Service><newsid>1</newsid><newsid>2</newsid></Service>", {"", -1, -1, -1, -1, -1, 2}},
        {"<Service><newsid></newsid></Service>", {"", -1, -1, -1, -1, -1, 0}},
        {"<Service TSID=\"3\"><NewSid>4</NewSid></Service>", {"", -1, -1, -1, -1, -1, -1}},
        {"<Service><x><newsid>4</newsid></x></Service>", {"", -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        eVelmEPGConfig config;
        // Each service sits alone inside a ServiceMaps wrapper, so exactly one map must come out.
        ASSERT_EQ(config.parse(writeConfig(std::string("<ServiceMaps>") + c.service + "</ServiceMaps>")), 1);
        ASSERT_EQ(config.serviceMaps.size(), 1u);
        const ServiceMap& m = config.serviceMaps.front();
        const Expected& e = c.expected;
        EXPECT_EQ(m.name, e.name);
        EXPECT_EQ(m.tsid, e.tsid);
        EXPECT_EQ(m.onid, e.onid);
        EXPECT_EQ(m.sid, e.sid);
        EXPECT_EQ(m.newtsid, e.newtsid);
        EXPECT_EQ(m.newonid, e.newonid);
        EXPECT_EQ(m.newsid, e.newsid);
    }
}

// Only Service elements directly inside a ServiceMaps block become maps; the Other element and the
// Service outside any block are skipped, and blocks separated by other settings append in file
// order, giving sids 1, 2, 3.
TEST_F(ConfigTest, ServiceMapsAccumulateInFileOrder)
{
    eVelmEPGConfig config;
    ASSERT_EQ(config.parse(writeConfig("<ServiceMaps><Service sid=\"1\"/><Other sid=\"9\"/><Service sid=\"2\"/></ServiceMaps>"
                                       "<RetryTimes>5</RetryTimes>"
                                       "<ServiceMaps><Service sid=\"3\"/></ServiceMaps>"
                                       "<Service sid=\"8\"/>")),  // not inside ServiceMaps
              1);
    std::vector<int> sids;
    for (const ServiceMap& m : config.serviceMaps)
        sids.push_back(m.sid);
    EXPECT_EQ(sids, (std::vector<int>{1, 2, 3}));
}

TEST_F(ConfigTest, URLGroupRules)
{
    eVelmEPGConfig config;
    ASSERT_EQ(config.parse(writeConfig(
                  "<EPGInfoURLGroup type=\"sequence\"><EPGInfoURL>a</EPGInfoURL></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup type=\"Sequence\"><EPGInfoURL>a</EPGInfoURL></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup type=\"random\"/>"
                  "<EPGInfoURLGroup><Note>x</Note></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup><EPGInfoURL>ab</EPGInfoURL><EPGInfoURL>c</EPGInfoURL></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup><EPGInfoURL>a</EPGInfoURL><EPGInfoURL>bc</EPGInfoURL></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup><EPGInfoURL> spaced url </EPGInfoURL><x><EPGInfoURL>deep</EPGInfoURL></x></EPGInfoURLGroup>")),
              1);
    // Copied into a vector so the groups can be reached by index.
    std::vector<EPGInfoURLGroup> g(config.epgInfoURLGroups.begin(), config.epgInfoURLGroups.end());
    ASSERT_EQ(g.size(), 7u);

    EXPECT_EQ(g[0].type, EPGInfoURLGroupSequence);
    // Only the exact value "sequence" makes a sequence group; "Sequence", "random" and no type all
    // give random.
    EXPECT_EQ(g[1].type, EPGInfoURLGroupRandom);  // names and values are case-sensitive
    EXPECT_EQ(g[2].type, EPGInfoURLGroupRandom);
    // Same URLs, same ID, whatever the type.
    EXPECT_EQ(g[0].groupID, g[1].groupID);
    // The shared ID is a real checksum, not the 0 that marks a group with no URLs.
    EXPECT_NE(g[0].groupID, 0u);
    // Groups without URLs are kept, with ID 0.
    EXPECT_TRUE(g[2].urls.empty());
    EXPECT_EQ(g[2].groupID, 0u);
    EXPECT_TRUE(g[3].urls.empty());
    EXPECT_EQ(g[3].groupID, 0u);
    // The ID is the CRC of the URLs joined without separator.
    EXPECT_EQ(g[4].groupID, g[5].groupID);
    // Worked case: group 4 lists "ab" then "c" and group 5 lists "a" then "bc"; both join to
    // "abc", so both IDs equal the CRC of those three bytes.
    uint32_t abc = crc32End(crc32Update(crc32Begin(), "abc", 3));
    EXPECT_EQ(g[4].groupID, abc);
    // Texts unchanged; only direct children count.
    EXPECT_EQ(g[6].urls, (std::vector<eString>{" spaced url "}));
}

TEST_F(ConfigTest, AGroupNamesOneOrTwoKeysAndAnUnreadableKeyLeavesItKeyedWithoutIt)
{
    const velmfeed::SignifySecretKey first = velmfeed::newSignifyKey(), second = velmfeed::newSignifyKey();
    // signifyText gives a comment line and then the key line; the lambda keeps everything after
    // the first newline except the text's last character, its line end.
    auto line = [](const velmfeed::SignifySecretKey& k) {
        const std::string text = velmfeed::signifyText(k.publicPart(), "k");
        return text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2);
    };
    eVelmEPGConfig config;
    // Group 0 has no key, group 1 one key, group 2 the first key wrapped in blanks and newlines
    // then the second key twice, group 3 the first key with its first character cut off.
    ASSERT_EQ(config.parse(writeConfig(
                  "<EPGInfoURLGroup><EPGInfoURL>a</EPGInfoURL></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup><EPGInfoURL>a</EPGInfoURL><PublicKey>" + line(first) + "</PublicKey></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup><PublicKey>\n  " + line(first) + "\n</PublicKey><EPGInfoURL>b</EPGInfoURL>"
                  "<PublicKey>" + line(second) + "</PublicKey><PublicKey>" + line(second) + "</PublicKey></EPGInfoURLGroup>"
                  "<EPGInfoURLGroup><EPGInfoURL>c</EPGInfoURL><PublicKey>" + line(first).substr(1) + "</PublicKey>"
                  "</EPGInfoURLGroup>")),
              1);
    std::vector<EPGInfoURLGroup> g(config.epgInfoURLGroups.begin(), config.epgInfoURLGroups.end());
    ASSERT_EQ(g.size(), 4u);
    EXPECT_FALSE(g[0].keyed);
    EXPECT_TRUE(g[0].keys.empty());
    EXPECT_TRUE(g[1].keyed);
    ASSERT_EQ(g[1].keys.size(), 1u);
    EXPECT_EQ(std::memcmp(g[1].keys[0].key, first.publicKey.data(), 32), 0);
    // Both groups list only "a", so the added key leaves the ID unchanged.
    EXPECT_EQ(g[0].groupID, g[1].groupID) << "a key does not change the group's files";
    ASSERT_EQ(g[2].keys.size(), 2u) << "two keys, the third not used";
    EXPECT_EQ(std::memcmp(g[2].keys[1].key, second.publicKey.data(), 32), 0);
    EXPECT_TRUE(g[3].keyed) << "a key that cannot be read makes no group unsigned";
    EXPECT_TRUE(g[3].keys.empty());
    // These two messages are searched for across the whole log by substring, not only in lines
    // with the plug-in's prefix.
    bool third = false, unreadable = false;
    for (const std::string& l : emu::logLines()) {
        third = third || l.find("names more than 2 public keys") != std::string::npos;
        unreadable = unreadable || l.find("cannot be read: the group takes no index") != std::string::npos;
    }
    EXPECT_TRUE(third);
    EXPECT_TRUE(unreadable);
}

TEST_F(ConfigTest, EncodingComesFromTheFirstChunk)
{
    // Latin-1 bytes; the declaration (or, without one, the ISO-8859-1 default)
    // decides how they are read, and the model holds UTF-8.
    eVelmEPGConfig config;
    // The declaration names ISO-8859-1, so byte E9 is read as é and stored as its two UTF-8 bytes
    // C3 A9.
    ASSERT_EQ(config.parse(write("latin1.xml",
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                 "<VelmoraEPG><EPGCacheFolder>/caf\xE9</EPGCacheFolder></VelmoraEPG>")),
              1);
    EXPECT_EQ(config.epgCacheFolder, "/caf\xC3\xA9");

    // No declaration: the ISO-8859-1 default gives the same result.
    ASSERT_EQ(config.parse(write("undeclared.xml",
                                 "<VelmoraEPG><EPGCacheFolder>/caf\xE9</EPGCacheFolder></VelmoraEPG>")),
              1);
    EXPECT_EQ(config.epgCacheFolder, "/caf\xC3\xA9");

    // Bytes that are already UTF-8 and declared so pass through unchanged.
    ASSERT_EQ(config.parse(write("utf8.xml",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<VelmoraEPG><EPGCacheFolder>/caf\xC3\xA9</EPGCacheFolder></VelmoraEPG>")),
              1);
    EXPECT_EQ(config.epgCacheFolder, "/caf\xC3\xA9");

    // Single quotes do not delimit the name: the next double-quoted value in the
    // first chunk is taken instead, here "sequence", which no parser knows.
    const std::string body =
        "<VelmoraEPG><EPGInfoURLGroup type=\"sequence\"><EPGInfoURL>u</EPGInfoURL></EPGInfoURLGroup></VelmoraEPG>";
    emu::clearShownBoxes();
    // The sniff skips the single-quoted 'UTF-8' and takes "sequence" from the type attribute as
    // the encoding name, so the parse fails, the parse-error box appears and the values from
    // utf8.xml are thrown away.
    EXPECT_EQ(config.parse(write("single.xml", "<?xml version='1.0' encoding='UTF-8'?>" + body)), 0);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{parseErrorText}));
    expectDefaults(config);

    // The same declaration with the value not double-quoted anywhere reads fine.
    emu::clearShownBoxes();
    // With no double quote anywhere in the chunk, the sniff finds no name and the default reading
    // succeeds.
    EXPECT_EQ(config.parse(write("single_ok.xml",
                                 "<?xml version='1.0' encoding='UTF-8'?>"
                                 "<VelmoraEPG><EPGInfoURLGroup type='sequence'/></VelmoraEPG>")),
              1);
    EXPECT_TRUE(boxTexts().empty());

    // "encoding=" beyond the first 2048 bytes is not looked at.
    std::string late = "<VelmoraEPG><!--" + std::string(2100, 'x') +
                       "--><!-- encoding=\"no-such-charset\" --></VelmoraEPG>";
    // The comment alone is 2100 bytes, so the bogus name lies past the first chunk and the file
    // reads as if undeclared.
    EXPECT_EQ(config.parse(write("late.xml", late)), 1);
}

TEST_F(ConfigTest, UnreadableOrInvalidFilesLeaveTheDefaults)
{
    struct Case {
        const char* what;
        std::string content;
        // exists false means parse gets a path with no file behind it; box null means no box may
        // be shown.
        bool exists;          // false: no file at the path
        const char* box;      // null: no box
    };
    const Case cases[] = {
        {"missing file", "", false, nullptr},
        {"empty file", "", true, parseErrorText},
        {"not XML", "EPGUpdateInterval=5\n", true, parseErrorText},
        {"only a declaration", "<?xml version=\"1.0\"?>\n", true, parseErrorText},
        {"truncated", "<VelmoraEPG><RetryTimes>3</RetryTimes>", true, parseErrorText},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"bogus-8\"?><VelmoraEPG/>", true, parseErrorText},
        {"wrong root", "<Velmora><RetryTimes>3</RetryTimes></Velmora>", true, invalidFileText},
        {"root differs in case", "<velmoraepg><RetryTimes>3</RetryTimes></velmoraepg>", true, invalidFileText},
        {"root differs in case", "<VELMORAEPG/>", true, invalidFileText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eVelmEPGConfig config;
        // A good file first, so that the failure has something to throw away.
        ASSERT_EQ(config.parse(writeConfig(fullBody)), 1);
        emu::clearShownBoxes();
        emu::clearLog();

        // For the missing-file case the path names a file that is never written.
        std::string path = c.exists ? write("bad.xml", c.content) : dir_ + "/absent.xml";
        // A failed parse resets to the defaults rather than keeping the good values parsed just
        // before, in the members and in both copies for other threads alike, and logs no plug-in
        // line.
        EXPECT_EQ(config.parse(path), 0);
        expectDefaults(config);
        EPGSettings s = config.settings();
        EXPECT_EQ(s.epgUpdateInterval, 120);
        EXPECT_EQ(s.epgCacheFolder, "/tmp");
        EXPECT_TRUE(config.urlGroups().empty());
        EXPECT_TRUE(pluginLogLines().empty());

        std::vector<emu::ShownBox> boxes = emu::shownBoxes();
        // A missing file fails quietly; every other failure shows exactly one box, with
        // velmErrorFlags.
        if (!c.box) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(boxes[0].flags, velmErrorFlags);
        }
    }
}

TEST_F(ConfigTest, ClearRestoresTheDefaults)
{
    eVelmEPGConfig config;
    // A newly built object already holds the defaults; clear() must return a parsed one to the
    // same state.
    expectDefaults(config);
    ASSERT_EQ(config.parse(writeConfig(fullBody)), 1);
    config.clear();
    expectDefaults(config);
}

TEST_F(ConfigTest, OnlyTheFirstObjectIsTheInstance)
{
    // The instance is process-wide; if another object already holds it, the first-object rule
    // cannot be observed here, so the test is skipped rather than failed.
    if (eVelmEPGConfig::getInstance())
        GTEST_SKIP() << "a configuration object already exists in this process";
    {
        eVelmEPGConfig first;
        EXPECT_EQ(eVelmEPGConfig::getInstance(), &first);
        {
            eVelmEPGConfig second;
            // A second live object never becomes the instance.
            EXPECT_EQ(eVelmEPGConfig::getInstance(), &first);
            // Reading builds a scratch object; it must not take over or release the instance.
            EXPECT_EQ(second.parse(writeConfig(fullBody)), 1);
            EXPECT_EQ(first.parse(writeConfig(fullBody)), 1);
            // A failed parse and clear() on the instance also keep it registered.
            EXPECT_EQ(first.parse(dir_ + "/absent.xml"), 0);
            first.clear();
            EXPECT_EQ(eVelmEPGConfig::getInstance(), &first);
        }
        EXPECT_EQ(eVelmEPGConfig::getInstance(), &first);
    }
    // Destroying the second object left the instance alone; only destroying the first clears it to
    // null.
    EXPECT_EQ(eVelmEPGConfig::getInstance(), nullptr);
}

TEST_F(ConfigTest, ReadersNeverSeeAHalfReadConfiguration)
{
    std::string one = writeConfig("<EPGInfoURLGroup><EPGInfoURL>a</EPGInfoURL></EPGInfoURLGroup>"
                                  "<RetryTimes>1</RetryTimes>");
    std::string three = writeConfig("<EPGInfoURLGroup><EPGInfoURL>b</EPGInfoURL></EPGInfoURLGroup>"
                                    "<EPGInfoURLGroup><EPGInfoURL>c</EPGInfoURL></EPGInfoURLGroup>"
                                    "<EPGInfoURLGroup><EPGInfoURL>d</EPGInfoURL></EPGInfoURLGroup>"
                                    "<RetryTimes>3</RetryTimes>");
    eVelmEPGConfig config;
    ASSERT_EQ(config.parse(one), 1);
    // The log sink is set to null for the 500 parses below and set back to stderr before the final
    // check.
    emu::setLogSink(nullptr);

    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};
    std::atomic<int> torn{0};
    // File one has one group and RetryTimes 1, file three has three groups and RetryTimes 3; any
    // other count in either copy, or under ReadLock a group count differing from retryTimes, means
    // a reader saw parts of two different parses.
    std::thread reader([&] {
        while (!stop.load()) {
            reading = true;
            size_t groups = config.urlGroups().size();
            if (groups != 1 && groups != 3)
                ++torn;
            int retries = config.settings().retryTimes;
            if (retries != 1 && retries != 3)
                ++torn;
            eVelmEPGConfig::ReadLock lock(config);
            if (config.epgInfoURLGroups.size() != static_cast<size_t>(config.retryTimes))
                ++torn;
        }
    });
    // The parses start only once the reader is in its loop, so reads and parses really overlap.
    while (!reading.load())
        std::this_thread::yield();
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(config.parse(i % 2 ? one : three), 1);
    stop = true;
    reader.join();
    emu::setLogSink(stderr);
    EXPECT_EQ(torn.load(), 0);
}

TEST(ConfigBaseURL, PrefixUpToTheLastSlash)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/c.xml", "a/b/"},
        {"c.xml", ""},
        {"a/b/", "a/b/"},
        {"", ""},
        {"/", "/"},
        {"http://host.example/epg/index.xml?x=1", "http://host.example/epg/"},
        {"http://host.example", "http://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eVelmEPGConfig::getBaseURL(c.first), c.second) << c.first;
}

TEST_F(ConfigTest, XmlFileReaderAtChunkBoundaries)
{
    // Lengths around the 2048-byte chunk: a file of exactly 2048 or 4096 bytes
    // ends with an empty last chunk.
    for (size_t size : {2047u, 2048u, 2049u, 4096u, 5000u}) {
        SCOPED_TRACE(size);
        const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc><item>x</item><!--";
        const std::string tail = "--></doc>";
        // The comment's filler is sized so the whole file is exactly 'size' bytes, e.g. 2048 puts
        // the end of the data exactly on the chunk boundary.
        std::string content = head + std::string(size - head.size() - tail.size(), 'p') + tail;
        ASSERT_EQ(content.size(), size);
        // parse_xml_flie returns a parser the caller must delete, or null on any failure.
        XMLTreeParser* parser = parse_xml_flie(write("chunk.xml", content).c_str());
        ASSERT_NE(parser, nullptr);
        ASSERT_NE(parser->RootNode(), nullptr);
        EXPECT_STREQ(parser->RootNode()->GetType(), "doc");
        // The root's first child is the item element, whose data is "x".
        EXPECT_STREQ(parser->RootNode()->GetChild()->GetData(), "x");
        delete parser;

        // Cut short at the same length (a broken download): only the last-chunk
        // flag tells the parser that the root never closes.
        std::string truncated = content.substr(0, size - tail.size()) + std::string(tail.size(), ' ');
        // The tail is replaced by the same number of spaces, so the length and chunk layout stay
        // the same and only the missing close tags differ.
        EXPECT_EQ(parse_xml_flie(write("truncated.xml", truncated).c_str()), nullptr);
    }

    // A missing file, mismatched tags, an empty file and a null path all give null rather than a
    // parser.
    EXPECT_EQ(parse_xml_flie((dir_ + "/absent.xml").c_str()), nullptr);
    EXPECT_EQ(parse_xml_flie(write("broken.xml", "<doc><a></doc>").c_str()), nullptr);
    EXPECT_EQ(parse_xml_flie(write("empty.xml", "").c_str()), nullptr);
    EXPECT_EQ(parse_xml_flie(nullptr), nullptr);
}

TEST_F(ConfigTest, XmlFileReaderSniffStaysInsideTheChunk)
{
    // The first chunk ends right after "encoding=" or inside the value; the search
    // stops at the chunk's end (a sanitizer build catches any read past it). With
    // no quote in the chunk there is no name; an open value runs to the chunk's end.
    struct Cut {
        std::string text;
        bool parses;
    };
    const Cut cuts[] = {
        {"encodi", true},
        {"encoding=", true},
        {"encoding=\"", false},     // empty name
        {"encoding=\"UTF", false},  // "UTF"
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.text);
        // "<doc><!--" is 9 bytes, so the filler puts the cut text flush against the end of the
        // first 2048-byte chunk; "x--></doc>" then closes the comment and root in the next chunk.
        std::string content = "<doc><!--" + std::string(2048 - 9 - cut.text.size(), 'p') + cut.text;
        ASSERT_EQ(content.size(), 2048u);
        content += "x--></doc>";
        XMLTreeParser* parser = parse_xml_flie(write("cut.xml", content).c_str());
        // A partial "encodi" or a bare "encoding=" finds no name and the file reads with the
        // default; an opened quote yields an empty name or "UTF", which the parser rejects.
        EXPECT_EQ(parser != nullptr, cut.parses);
        delete parser;
    }

    // A value longer than 255 characters is cut to 255: the parser sees an
    // unknown encoding and the read fails cleanly.
    std::string longName(300, 'A');
    // 300 'A's are cut to 255, a name the parser does not know, so the read returns null instead
    // of failing elsewhere.
    EXPECT_EQ(parse_xml_flie(write("long.xml", "<?xml version=\"1.0\" encoding=\"" + longName + "\"?><doc/>").c_str()),
              nullptr);
}

}  // namespace
