// Downloads are judged by their progress, not by the time they take: velmhost
// with the real plug-in and real wget against a server that sends at a set
// pace. A slow line that keeps delivering gets its guide however long the file
// takes; a mirror that stalls or drips is stopped within its bounds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_feed.h"

namespace {

using velmtest::Fault;
using velmtest::occurrences;
using velmtest::readTextFile;
using velmtest::VelmhostFeed;
using velmtest::writeTextFile;

// The receiver's clock runs this many times faster than the real one: one
// receiver second is 10 ms.
const int kScale = 100;

// A data file of 'bytes' bytes: the published programme's sections, then the
// stuffing bytes (0xFF) that the EPG cache skips between sections.
feed::Record paddedTo(VelmhostFeed& f, const feed::Record& record, size_t bytes)
{
    std::string data = readTextFile(f.www() + "/" + record.name);
    data.resize(bytes, '\xff');
    writeTextFile(f.www() + "/" + record.name, data);
    feed::Record padded = record;
    padded.md5 = feed::md5Hex(data);
    padded.size = static_cast<long>(data.size());
    return padded;
}

// 3 MiB at 300 KiB a real second: 10 real seconds, over 1000 receiver seconds
// at 3 KiB/s, more than three times the fixed 300-second deadline that used to
// kill such a download in every pass. It loads at the first attempt.
TEST(DownloadProgressTest, ASlowButSteadyDownloadLoads)
{
    VelmhostFeed f("slowline");
    const auto slow = paddedTo(f, f.publish("slow.dat", feed::none, 1, "Slow Line Show"), 3 << 20);
    f.server().setFault("/" + slow.name, Fault::throttled(30 * 1024, 100));
    writeTextFile(f.www() + "/index.xml", VelmhostFeed::indexOf(VelmhostFeed::indexEntry(slow, f.url(slow.name))));
    f.configure({f.url("index.xml")}, "/var/epgcache", false);
    mkdir(f.inRoot("/var/epgcache").c_str(), 0755);
    f.prepareReceiver(true);

    const auto began = std::chrono::steady_clock::now();
    auto run = f.run("wait-log [VelmEPG] epg data loaded. 90\nwait-guide 1 10\nguide\nquit\n", kScale, 150);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Slow Line Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.log.find(", stopped"), std::string::npos) << run.log;
    EXPECT_EQ(occurrences(run.log, "[VelmEPG] downloading " + f.url(slow.name)), 1u) << "loaded at the first attempt";
    EXPECT_GE(seconds * kScale, 1000) << "the transfer was not as slow as meant";
    printf("3 MiB at 3 KiB/s (receiver time): loaded after %.0f receiver seconds (run: %.1f real s)\n",
           seconds * kScale, seconds);
}

// Pieces that keep coming, each well within the stall bound (one every 50
// receiver seconds, so that a loaded machine's pause of a second of receiver
// time between two pieces is no stall), but at 2 bytes a second: stopped as too
// slow one poll past the first 120 seconds, in each of the three passes, with
// the failure line; the sound file loads.
TEST(DownloadProgressTest, ADripSlowerThanTheMinimumRateIsStopped)
{
    VelmhostFeed f("drip");
    const auto good = f.publish("good.dat", feed::none, 1, "Good Show");
    const auto drip = paddedTo(f, f.publish("drip.dat", feed::none, 2, "Drip Show"), 10000);
    f.server().setFault("/" + drip.name, Fault::throttled(100, 500));
    writeTextFile(f.www() + "/index.xml",
                  VelmhostFeed::indexOf(VelmhostFeed::indexEntry(good, f.url(good.name)) +
                                        VelmhostFeed::indexEntry(drip, f.url(drip.name))));
    f.configure({f.url("index.xml")}, "/var/epgcache", false);
    mkdir(f.inRoot("/var/epgcache").c_str(), 0755);
    f.prepareReceiver(true);

    const std::string slower = ", slower than 2048 bytes a second, stopped";
    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-log 3x " + slower + " 60\nguide\nquit\n", kScale,
                     120);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.output.find("Drip Show"), std::string::npos) << run.output;
    ASSERT_EQ(occurrences(run.log, slower), 3u) << run.log;
    for (size_t at = run.log.find(f.url(drip.name) + ": "); at != std::string::npos;
         at = run.log.find(f.url(drip.name) + ": ", at + 1)) {
        long long bytes = 0;
        unsigned seconds = 0;
        ASSERT_EQ(sscanf(run.log.c_str() + at + f.url(drip.name).size(), ": %lld bytes in %u seconds", &bytes, &seconds),
                  2)
            << run.log.substr(at, 200);
        EXPECT_GE(seconds, 121u);
        EXPECT_LE(seconds, 125u);
        EXPECT_LT(bytes, 2048);
    }
    EXPECT_EQ(occurrences(run.log, "[VelmEPG] failed to download epg file!"), 3u) << run.log;
    EXPECT_EQ(run.log.find("nothing arrived for"), std::string::npos) << "pieces came within the stall bound";
}

}  // namespace
