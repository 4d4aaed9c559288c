// A publisher's XMLTV listing through velmfeed onto a local HTTP server, and the
// real plug-in in velmhost downloading it: the guide shows the programmes at
// their times with their texts, and the language swapper, switched on, shows the
// provider's events in the other language.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::writeTextFile;

const std::string kVelmfeed = std::string(VELM_BUILD_DIR) + "/velmfeed";

// An XMLTV time of t in the zone 'offsetMinutes' east of UTC, in the long form.
std::string xmltvTime(time_t t, int offsetMinutes)
{
    // Adding the offset and then reading the fields in UTC gives the wall-clock time of that zone
    // without touching the process's TZ; for example, an offset of 330 turns 12:00:00 UTC into
    // "…173000 +0530".
    time_t local = t + offsetMinutes * 60;
    struct tm tm;
    gmtime_r(&local, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    char zone[16];
    const int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    // The sign is chosen on its own and the digits come from the magnitude, so an offset of -120
    // prints as "-0200" rather than a negative hour.
    snprintf(zone, sizeof zone, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
    return std::string(buf) + " " + zone;
}

// What velmhost's guide prints for a time: the receiver's local time.
std::string localText(time_t t, const char* format)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, format, &tm);
    return buf;
}

TEST(XmltvFeedTest, AnXmltvListingPublishedWithVelmfeedShowsInTheReceiversGuide)
{
    const std::string dir = velmtest::freshDir("xmltv-feed");
    const std::string www = dir + "/www", root = dir + "/root";
    writeTextFile(root + "/var/epgcache/.keep", "");
    writeTextFile(www + "/.keep", "");
    writeTextFile(root + "/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");

    // Ten minutes ago, rounded down to a whole minute, so the first programmes are on air now and
    // the guide's minute-precision times match the expected text exactly.
    const time_t base = (time(nullptr) - 600) / 60 * 60;
    // The first programme's start and stop are written in different zones, +0530 and -0200, yet
    // both name base and base + 3600. Cutting the second start to twelve characters gives the
    // short form with no seconds and no zone.
    const std::string xmltv =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
        "<channel id=\"one.example\"><display-name>One</display-name></channel>\n"
        "<channel id=\"qvr.example\"><display-name>QVR</display-name></channel>\n"
        "<programme start=\"" + xmltvTime(base, 330) + "\" stop=\"" + xmltvTime(base + 3600, -120) +
        "\" channel=\"one.example\"><title lang=\"en\">Fish &amp; Chips</title>"
        "<desc lang=\"en\">Chefs compete in the kitchen.</desc><category>Cooking</category></programme>\n"
        // No stop: it ends where the next one starts.
        "<programme start=\"" + xmltvTime(base + 3600, 0).substr(0, 12) +
        "\" channel=\"one.example\"><title lang=\"en\">Second Helping</title></programme>\n"
        // Zero length: left out.
        "<programme start=\"" + xmltvTime(base + 5400, 60) + "\" stop=\"" + xmltvTime(base + 5400, 60) +
        "\" channel=\"one.example\"><title lang=\"en\">Trailer</title></programme>\n"
        "<programme start=\"" + xmltvTime(base + 5400, 0) + "\" stop=\"" + xmltvTime(base + 9000, 0) +
        "\" channel=\"one.example\"><title lang=\"en\">Late Film</title></programme>\n"
        "<programme start=\"" + xmltvTime(base, 480) + "\" stop=\"" + xmltvTime(base + 3600, 480) +
        "\" channel=\"qvr.example\"><title lang=\"en\">Evening News</title><title lang=\"zh\">晚间新闻</title>"
        "<desc lang=\"en\">The news of the day.</desc></programme>\n"
        "</tv>\n";
    writeTextFile(dir + "/listing.xml", xmltv);
    // Each map line holds an XMLTV channel id, three numbers and a display name. The hex numbers
    // 0xA045 0x10 0x101 are what the guide later prints as "a045:0010:0101".
    writeTextFile(dir + "/channels.map", "one.example 1 1 1 Velmora One\nqvr.example 0xA045 0x10 0x101 QVR News\n");

    auto feed = velmtest::runProgram({kVelmfeed, "--xmltv", dir + "/listing.xml", "--channels", dir + "/channels.map",
                                      "--languages", "en,zh", "--swap-shape", "en,zh", "--out", www, "--services",
                                      root + "/var/tuxbox/config/enigma/services"},
                                     60);
    ASSERT_EQ(feed.status, 0) << feed.output;
    // The one zero-length programme is "Trailer", so the count in the warning must be exactly 1.
    EXPECT_NE(feed.output.find("warning: " + dir + "/listing.xml: 1 zero-length programmes left out"),
              std::string::npos)
        << feed.output;

    velmtest::HttpServer server(www);
    writeTextFile(root + "/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" + server.url("index.xml") +
                                                 "</EPGInfoURL></EPGInfoURLGroup>"
                                                 "<EPGCacheFolder>/var/epgcache</EPGCacheFolder></VelmoraEPG>");
    // The script runs in this order: wait for the guide, print it, then switch the swapper on and
    // print the guide again. The two printouts are split below on their "guide at " headers.
    auto run = velmtest::runVelmhost(root,
                                     "wait-guide 4 90\nguide\nschedule 1 1 1\n"
                                     "config set /velmora/epg/swapqvrepg 1\nguide\nquit\n",
                                     {"--time-scale", "10"}, 120);
    EXPECT_EQ(run.status, 0) << run.output;
    // Four events means Fish & Chips, Second Helping, Late Film and Evening News, with Trailer
    // left out.
    ASSERT_NE(run.output.find("found: 4 events"), std::string::npos) << run.output << run.log;
    // The search starts one past the first header, so this finds the second one; the output before
    // it comes from the first guide and the rest from the second.
    const size_t second = run.output.find("guide at ", run.output.find("guide at ") + 1);
    ASSERT_NE(second, std::string::npos) << run.output;
    const std::string before = run.output.substr(0, second), after = run.output.substr(second);

    // Each programme at its time (the receiver shows local time) with its texts.
    const struct {
        time_t start, end;
        const char* title;
    } shown[] = {{base, base + 3600, "Fish & Chips"},
                 {base + 3600, base + 5400, "Second Helping"},
                 {base + 5400, base + 9000, "Late Film"}};
    for (const auto& s : shown) {
        const std::string line = "  " + localText(s.start, "%Y-%m-%d %H:%M") + "-" + localText(s.end, "%H:%M") +
                                 "  " + s.title + "\n";
        EXPECT_NE(before.find(line), std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_NE(before.find("Fish & Chips\n      Chefs compete in the kitchen.\n"), std::string::npos) << before;
    EXPECT_EQ(run.output.find("Trailer"), std::string::npos) << run.output;
    ASSERT_NE(before.find("a045:0010:0101 QVR News"), std::string::npos) << before;
    // Comparing the two find positions requires the "now" line to follow the service header
    // directly, not just appear somewhere in the output.
    EXPECT_EQ(before.find("a045:0010:0101 QVR News\n  now  " + localText(base, "%H:%M") + "-" +
                          localText(base + 3600, "%H:%M") + "  Evening News\n"),
              before.find("a045:0010:0101 QVR News"))
        << before;
    // Before the swapper is set, only the English title may show.
    EXPECT_EQ(before.find("晚间新闻"), std::string::npos) << before;
    // The swapper on: the provider's event in Chinese, the other network as it was.
    EXPECT_NE(after.find("a045:0010:0101 QVR News\n  now  " + localText(base, "%H:%M") + "-" +
                         localText(base + 3600, "%H:%M") + "  晚间新闻\n"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("Fish & Chips"), std::string::npos) << after;
    // This runs only if no ASSERT above failed, so a failed run leaves its directory behind.
    velmtest::removeTree(dir);
}

// Bad input: a clear message naming file, line and programme, a nonzero
// status, and nothing published.
TEST(XmltvFeedTest, VelmfeedRefusesBadListingsNamingFileLineAndProgramme)
{
    const std::string dir = velmtest::freshDir("xmltv-bad");
    writeTextFile(dir + "/channels.map", "c 1 1 1 C\n");
    const struct {
        std::string xml;
        std::vector<std::string> words;
    } cases[] = {
        {"<tv><channel id=\"c\"/>\n<programme start=\"20261211180000\" channel=\"c\"><title>Caf\xE9</title>"
         "</programme></tv>",
         {":2:", "0xE9", "programme on \"c\" at \"20261211180000\""}},
        {"<tv><channel id=\"c\"/>\n\n<programme start=\"20261211 18:00\" channel=\"c\"><title>T</title></programme>"
         "</tv>",
         {":3:", "programme on \"c\" at \"20261211 18:00\""}},
        {"<tv><channel id=\"c\"/>\n<programme start=\"20261211180000\" channel=\"d\"><title>T</title></programme></tv>",
         {":2:", "no channel element has the id \"d\""}},
        {"<tv><channel id=\"c\"/>\n<programme start=\"20390101000000\" channel=\"c\"><title>T</title></programme></tv>",
         {":2:", "2038-01-19T03:14:07Z"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own input file and output folder, so the missing index.xml is checked
        // for that case alone.
        const std::string file = dir + "/bad" + std::to_string(++n) + ".xml", out = dir + "/out" + std::to_string(n);
        writeTextFile(file, c.xml);
        auto run = velmtest::runProgram(
            {kVelmfeed, "--xmltv", file, "--channels", dir + "/channels.map", "--out", out}, 60);
        // The status must be exactly 1 for each refusal, not merely nonzero.
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("velmfeed: " + file + ":"), std::string::npos) << run.output;
        for (const std::string& w : c.words)
            EXPECT_NE(run.output.find(w), std::string::npos) << "'" << w << "' not in: " << run.output;
        // A refused listing must leave no index.xml, so a receiver could never download part of a
        // feed.
        EXPECT_FALSE(velmtest::fileExists(out + "/index.xml")) << c.xml;
    }
    // The line format: a Latin-1 byte names the file and the line.
    writeTextFile(dir + "/guide.schedule", "service 1 1 1 One\nevent 1 1 1 now 30 Caf\xE9\n");
    // The schedule input takes a separate path with its own message format, "file: line N: invalid
    // UTF-8", instead of the XMLTV programme wording.
    auto run = velmtest::runProgram({kVelmfeed, "--schedule", dir + "/guide.schedule", "--out", dir + "/s"}, 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(dir + "/guide.schedule: line 2: invalid UTF-8"), std::string::npos) << run.output;
    velmtest::removeTree(dir);
}

}  // namespace
