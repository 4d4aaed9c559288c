// velmfeed builds and packs its data files several at once (--jobs): the feed
// it publishes is the same, byte for byte, whatever the number of jobs, and a
// data file that cannot be built stops every run at the same file, the first
// in order, with the folder left as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::folderBytes;
using velmtest::writeTextFile;

// Twelve services over three days, programmes of 20 to 90 minutes with
// descriptions of their own, from the next whole hour on.
std::string week(int64_t base)
{
    std::string s;
    for (int sid = 1; sid <= 12; ++sid)
        s += "service 1 1 " + std::to_string(sid) + " Channel " + std::to_string(sid) + "\n";
    for (int sid = 1; sid <= 12; ++sid) {
        int n = 0;
        for (int64_t t = base; t < base + 3 * 86400; ++n) {
            const int minutes = 20 + (sid * 7 + n * 13) % 71;
            s += "event 1 1 " + std::to_string(sid) + " " + feed::utcText(t) + " " + std::to_string(minutes) +
                 " Show " + std::to_string(n) + " on " + std::to_string(sid) + " | Part " + std::to_string(n) +
                 " of the story told on channel " + std::to_string(sid) + ", with its guests and its music.\n";
            t += minutes * 60;
        }
    }
    return s;
}

// A service whose events of the slot from 'from' (six hours) take more
// sections than a table has: one a minute, each with a description that
// fills a section.
std::string overfull(int64_t from)
{
    const std::string words(3000, 'x');
    std::string s;
    for (int m = 0; m < 300; ++m)
        s += "event 1 1 99 " + feed::utcText(from + m * 60) + " 1 Crowded " + std::to_string(m) + " | " + words + "\n";
    return s;
}

velmtest::VelmhostRun publish(const std::string& schedule, const std::string& out, unsigned jobs)
{
    return velmtest::runProgram({VELMFEED_PATH, "--schedule", schedule, "--out", out, "--hours-per-file", "6",
                                 "--jobs", std::to_string(jobs)},
                                120);
}

TEST(ParallelPublishTest, AnyNumberOfJobsPublishesTheSameFeedAndStopsAtTheSameFaultyFile)
{
    const std::string dir = velmtest::freshDir("parallel-publish");
    const int64_t base = (time(nullptr) / 21600 + 1) * 21600;  // a slot's start
    writeTextFile(dir + "/week.schedule", week(base));
    // Slots 3 and 6 each overfull: the first of them is the one named.
    writeTextFile(dir + "/faulty.schedule", week(base) + "service 1 1 99 Crowded\n" + overfull(base + 3 * 21600) +
                                                overfull(base + 6 * 21600));

    std::map<std::string, std::string> oneJob;
    std::string oneJobSaid, oneJobFault;
    for (const unsigned jobs : {1u, 2u, 7u}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        const std::string www = dir + "/www" + std::to_string(jobs);
        const auto published = publish(dir + "/week.schedule", www, jobs);
        ASSERT_EQ(published.status, 0) << published.output;
        const std::map<std::string, std::string> files = folderBytes(www);
        ASSERT_GT(files.size(), 12u) << "a dozen data files and the index";
        const auto faulty = publish(dir + "/faulty.schedule", www, jobs);
        EXPECT_EQ(faulty.status, 1) << faulty.output;
        EXPECT_TRUE(folderBytes(www) == files) << "the folder changed";
        if (jobs == 1) {
            oneJob = files;
            oneJobSaid = published.output;
            oneJobFault = faulty.output;
            EXPECT_NE(faulty.output.find("data file epg-" + feed::utcText(base + 3 * 21600).substr(0, 4)),
                      std::string::npos)
                << faulty.output;
            EXPECT_NE(faulty.output.find("the slot from " + feed::utcText(base + 3 * 21600) + " (6 hours): service "
                                         "0x0001 0x0001 0x0063 needs "),
                      std::string::npos)
                << faulty.output;
            continue;
        }
        EXPECT_TRUE(files == oneJob) << "another feed than one job's";
        EXPECT_EQ(published.output, oneJobSaid);
        EXPECT_EQ(faulty.output, oneJobFault);
    }
    velmtest::removeTree(dir);
}

TEST(ParallelPublishTest, JobsOutsideOneToSixtyFourAreAWrongCommandLine)
{
    for (const char* jobs : {"0", "65", "two", ""}) {
        const auto run = velmtest::runProgram({VELMFEED_PATH, "--schedule", "x", "--out", "y", "--jobs", jobs}, 30);
        EXPECT_EQ(run.status, 2) << jobs;
        EXPECT_NE(run.output.find("velmfeed: --jobs takes a whole number from 1 to 64, not '" + std::string(jobs) +
                                  "'"),
                  std::string::npos)
            << run.output;
    }
}

}  // namespace
