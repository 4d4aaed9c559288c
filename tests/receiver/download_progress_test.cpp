// Downloads are judged by their progress, not by the time they take: velmhost
// with the real plug-in and real wget against a server that sends at a set
// pace. A slow line that keeps delivering gets its guide however long the file
// takes; a mirror that stalls or drips is stopped within its bounds. Each bound
// is also held at its edge, one second or one byte either side, on the counts
// the worker judges by, so that a bound off by one fails on every run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "epg/download/download_command.h"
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
        // Counted in polls, not read from a clock: exactly the first poll past
        // the 120 seconds, however loaded the machine.
        EXPECT_EQ(seconds, 121u);
        EXPECT_LT(bytes, 2048);
    }
    EXPECT_EQ(occurrences(run.log, "[VelmEPG] failed to download epg file!"), 3u) << run.log;
    EXPECT_EQ(run.log.find("nothing arrived for"), std::string::npos) << "pieces came within the stall bound";
}

// Each time bound at its edge, one poll or one byte either side, as the worker
// judges a download at each of its one-second polls: 'seconds' polls so far,
// the last 'still' of them without growth, 'written' bytes. Judged on counts,
// not on a clock, so that a bound off by one fails on every run.
struct BoundEdge {
    const char* what;
    CommandTime time;
    unsigned seconds, still;
    int64_t written;
    CommandEnd::Kind end;
};

TEST(DownloadProgressTest, EachTimeBoundHoldsAtItsEdgeAndNotOneSecondOrByteBefore)
{
    const auto finished = CommandEnd::finished, stalled = CommandEnd::stalled, tooSlow = CommandEnd::tooSlow,
               timedOut = CommandEnd::timedOut;
    const BoundEdge edges[] = {
        // A byte in the first second, then nothing: the stall bound, checked
        // before the rate, which is not met either by then.
        {"index: 59 s without a byte", kIndexTime, 60, 59, 1, finished},
        {"index: 60 s without a byte", kIndexTime, 61, 60, 1, stalled},
        {"data file: 119 s without a byte", kDataFileTime, 120, 119, 1, finished},
        {"data file: 120 s without a byte", kDataFileTime, 121, 120, 1, stalled},
        // The rate is judged only past the stall bound's first seconds, then on
        // all that arrived: 2 KiB a second past them, exactly, survives.
        {"index: a byte in the first 60 s", kIndexTime, 60, 0, 1, finished},
        {"index: 2048 bytes at 61 s", kIndexTime, 61, 0, 2048, finished},
        {"index: 2047 bytes at 61 s", kIndexTime, 61, 0, 2047, tooSlow},
        {"data file: a byte in the first 120 s", kDataFileTime, 120, 0, 1, finished},
        {"data file: 2048 bytes at 121 s", kDataFileTime, 121, 0, 2048, finished},
        {"data file: 2047 bytes at 121 s", kDataFileTime, 121, 0, 2047, tooSlow},
        {"data file: 1000 s at the rate", kDataFileTime, 1120, 0, 1000 * 2048, finished},
        {"data file: 1000 s a byte short of it", kDataFileTime, 1120, 0, 1000 * 2048 - 1, tooSlow},
        // The total: the size cap at the minimum rate, after the stall bound.
        {"index: a second before its total", kIndexTime, 60 + 2048 - 1, 0, kIndexSizeCap, finished},
        {"index: at its total", kIndexTime, 60 + 2048, 0, kIndexSizeCap, timedOut},
        {"data file: a second before its total", kDataFileTime, 120 + 16384 - 1, 0, kDataFileSizeCap, finished},
        {"data file: at its total", kDataFileTime, 120 + 16384, 0, kDataFileSizeCap, timedOut},
        // Unpacking has neither a stall bound nor a rate: its output may stay
        // empty for all of its 120 seconds.
        {"unpacking: 119 s with nothing written", kUnpackTime, 119, 119, 0, finished},
        {"unpacking: at its total", kUnpackTime, 120, 120, 0, timedOut},
    };
    for (const BoundEdge& e : edges)
        EXPECT_EQ(timeBoundReached(e.time, e.seconds, e.still, e.written), e.end) << e.what;
}

// The size bound at its edge: an index of exactly the 4 MiB cap was cut there
// as far as the plug-in can tell, and is refused; one a byte shorter loads.
// Two groups, one index each, in one run of velmhost.
TEST(DownloadProgressTest, AnIndexAtItsSizeCapIsRefusedAndOneAByteShorterLoads)
{
    VelmhostFeed f("indexcap");
    const auto atCap = f.publish("atcap.dat", feed::none, 1, "At Cap Show");
    const auto below = f.publish("below.dat", feed::none, 2, "Below Cap Show");
    // Blanks after the document's element are no part of it.
    const auto padded = [&f](const feed::Record& record, int64_t bytes) {
        const std::string index = VelmhostFeed::indexOf(VelmhostFeed::indexEntry(record, f.url(record.name)));
        return index + std::string(static_cast<size_t>(bytes) - index.size(), ' ');
    };
    writeTextFile(f.www() + "/atcap.xml", padded(atCap, kIndexSizeCap));
    writeTextFile(f.www() + "/below.xml", padded(below, kIndexSizeCap - 1));
    f.configure({f.url("atcap.xml")}, "/var/epgcache", false,
                "<EPGInfoURLGroup><EPGInfoURL>" + f.url("below.xml") + "</EPGInfoURL></EPGInfoURLGroup>");
    mkdir(f.inRoot("/var/epgcache").c_str(), 0755);
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nquit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Below Cap Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.output.find("At Cap Show"), std::string::npos) << run.output;
    EXPECT_NE(run.log.find(f.url("atcap.xml") + " reached the limit of " + std::to_string(kIndexSizeCap) +
                           " bytes, refused"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find(f.url("below.xml") + " reached the limit of "), std::string::npos) << run.log;
}

}  // namespace
