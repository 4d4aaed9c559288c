// velmhost with a cached index in its cache folder: when the worker starts it
// loads that index's plain, bzip2 and gzip files from a local HTTP server, and
// the guide shows them.
#include <gtest/gtest.h>

#include <ctime>

#include "epg/plugin/epg_config.h"
#include "tests/support/http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"
#include "tools/listing/schedule_file.h"

namespace {

using velmtest::writeTextFile;

TEST(VelmhostGuideTest, LoadsTheCachedIndexFilesFromTheServerAndShowsTheGuide)
{
    // Each test gets its own fresh folder: www is what the local HTTP server serves, and root is
    // the receiver root that velmhost runs in.
    const std::string dir = velmtest::freshDir("guide");
    const std::string www = dir + "/www", root = dir + "/root";
    // Writing an empty placeholder makes the served folder exist before the server is handed it;
    // the data files are written into it later.
    velmtest::writeTextFile(www + "/.keep", "");
    velmtest::HttpServer server(www);

    // Time is read once so that every programme starts 900 s before it and lasts 3600 s, from
    // now-900 to now+2700, and is on air while the host runs.
    const int64_t now = time(nullptr);
    // There is one entry for each compression kind, each on its own sid, so the three events land
    // on three different services.
    const struct {
        const char* name;
        feed::Compression how;
        int sid;
        const char* title;
    } files[] = {{"plain.dat", feed::none, 1, "Plain Morning"},
                 {"packed.dat", feed::bzip2, 2, "Bzip2 Quiz"},
                 {"zipped.dat", feed::gzip, 3, "Gzip Film"}};
    std::vector<feed::Record> records;
    for (auto& f : files) {
        feed::DataFile file;
        file.name = f.name;
        file.compress = f.how;
        feed::Programme p;
        p.onid = 1;
        p.tsid = 1;
        p.sid = f.sid;
        // All three share event id 7; they differ only by sid 1, 2 and 3, so the guide still
        // counts three events.
        p.eventId = 7;
        p.start = now - 900;
        p.duration = 3600;
        p.title = f.title;
        file.programmes.push_back(p);
        feed::Record r;
        std::string error;
        // writeDataFile writes the file into www and fills r with its index record; ASSERT returns
        // at once on failure, which skips removeTree and leaves the folder.
        ASSERT_TRUE(feed::writeDataFile(www, file, r, &error)) << error;
        records.push_back(r);
    }
    const std::string indexUrl = server.url("index.xml");
    EPGInfoURLGroup group;
    group.urls.push_back(indexUrl);
    // The group's ID is computed from its URL list, and the cached index's name is built from it
    // as eight hex digits, so the worker sees this file as the cached index of its configured
    // group.
    group.generateGroupID();
    char cached[64];
    snprintf(cached, sizeof cached, "/var/epgcache/velmepgfileinfo.%08x.xml", group.groupID);
    // index.xml itself is never put in www, so the only index the worker can use is this cached
    // copy, whose records point at the server's root.
    writeTextFile(root + cached, feed::indexDocument(records, server.url("")));
    // The configuration names the same single URL, so its group gets the same ID as the cached
    // file's name.
    writeTextFile(root + "/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" + indexUrl +
                                                 "</EPGInfoURL></EPGInfoURLGroup>"
                                                 "<EPGCacheFolder>/var/epgcache</EPGCacheFolder></VelmoraEPG>");
    // There is one service for each sid 1 to 3, matching the programmes' ids, so each event has a
    // channel name to show under.
    writeTextFile(root + "/var/tuxbox/config/enigma/services",
                  "1 1 1 Channel One\n1 1 2 Channel Two\n1 1 3 Channel Three\n");

    // The script waits up to 60 s for three load lines, then up to 10 s for three guide events,
    // then 1 s for a fourth event, which must time out, then prints the guide.
    auto run = velmtest::runVelmhost(
        root, "wait-log 3x [VelmEPG] epg data loaded. 60\nwait-guide 3 10\nwait-guide 4 1\nguide\nquit\n",
        {"--time-scale", "10"}, 120);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("found: [VelmEPG] epg data loaded."), std::string::npos) << run.output << run.log;
    // One event a file: the guide holds three, never four.
    EXPECT_NE(run.output.find("found: 3 events"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("timeout: 3 of 4 events"), std::string::npos) << run.output;
    for (auto& f : files)
        EXPECT_NE(run.output.find(f.title), std::string::npos) << f.title << "\n" << run.output;
    // The services file's ids are shown zero-padded to four digits, so sid 2 becomes 0002.
    EXPECT_NE(run.output.find("0001:0001:0002 Channel Two"), std::string::npos) << run.output;
    const std::string requests = server.requests();
    // Each file name must appear as a request line, which proves the data came from the server and
    // not from a local copy.
    for (auto& r : records)
        EXPECT_NE(requests.find("GET /" + r.name + " "), std::string::npos) << r.name;
    EXPECT_NE(run.log.find("[VelmEPG] loading cached epg data..."), std::string::npos);
    velmtest::removeTree(dir);
}

}  // namespace

namespace {

// With an empty cache folder and automatic download on, the worker fetches the
// feed's index from the first mirror that answers and loads its files by itself.
TEST(VelmhostGuideTest, DownloadsAFeedFromItsMirrorsByItself)
{
    const std::string dir = velmtest::freshDir("mirrors");
    const std::string www = dir + "/www", root = dir + "/root";
    // Only the placeholder is written, so the cache folder exists but holds no cached index and
    // the worker has to fetch one.
    writeTextFile(root + "/var/epgcache/.keep", "");
    feed::Schedule schedule;
    std::string error;
    ASSERT_TRUE(feed::readSchedule(velmtest::readTextFile(std::string(VELM_TEST_SOURCE_DIR) +
                                                          "/../examples/guide.schedule"),
                                   time(nullptr), schedule, &error))
        << error;
    std::vector<feed::Record> records;
    for (int i = 0; i < 3; ++i) {
        feed::DataFile file;
        file.name = "part" + std::to_string(i);
        // File i uses the Compression with value i and takes programmes i, i+3, i+6 and so on;
        // with seven programmes, part0 gets 0, 3 and 6, part1 gets 1 and 4, and part2 gets 2 and
        // 5.
        file.compress = static_cast<feed::Compression>(i);
        for (size_t p = static_cast<size_t>(i); p < schedule.programmes.size(); p += 3)
            file.programmes.push_back(schedule.programmes[p]);
        feed::Record r;
        ASSERT_TRUE(feed::writeDataFile(www, file, r, &error)) << error;
        records.push_back(r);
    }
    writeTextFile(www + "/index.xml", feed::indexDocument(records));
    writeTextFile(root + "/var/tuxbox/config/enigma/services", feed::serviceListText(schedule.services));
    // This config-store entry is what lets the worker download on its own without being asked.
    writeTextFile(root + "/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");
    velmtest::HttpServer server(www);
    writeTextFile(root + "/etc/VelmEPG.xml",
                  "<VelmoraEPG><EPGInfoURLGroup type=\"sequence\">"
                  "<EPGInfoURL>http://127.0.0.1:9/dead/index.xml</EPGInfoURL>"
                  "<EPGInfoURL>" + server.url("index.xml") + "</EPGInfoURL>"
                  "</EPGInfoURLGroup><EPGCacheFolder>/var/epgcache</EPGCacheFolder></VelmoraEPG>");

    auto run = velmtest::runVelmhost(root, "wait-log 3x [VelmEPG] epg data loaded. 60\nguide\nquit\n",
                                     {"--time-scale", "10"}, 120);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("found: "), std::string::npos) << run.output << run.log;
    for (const char* title : {"Morning Magazine", "Cooking Today", "Palace Story"})
        EXPECT_NE(run.output.find(title), std::string::npos) << title << "\n" << run.output;
    // If the dead address were never tried, find would return npos, the largest value, and this
    // comparison would fail.
    EXPECT_LT(run.log.find("url=http://127.0.0.1:9/dead/index.xml"), run.log.find("url=" + server.url("index.xml")));
    EXPECT_NE(run.log.find("[VelmEPG] epg file info cache saved."), std::string::npos);
    velmtest::removeTree(dir);
}

}  // namespace
