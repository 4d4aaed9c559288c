// velmfeed builds and packs its data files several at once (--jobs) and holds
// no more of the listing than its memory budget (--memory-budget), the rest
// waiting in temporary files of the folder: the feed it publishes is the
// same, byte for byte, whatever the number of jobs and the budget; a fault
// stops every run alike, with the folder left as it was and no temporary
// file left in it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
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

velmtest::VelmhostRun publish(const std::string& schedule, const std::string& out, unsigned jobs,
                              const std::string& budget = "")
{
    std::vector<std::string> argv = {VELMFEED_PATH, "--schedule", schedule, "--out", out, "--hours-per-file", "6",
                                     "--jobs", std::to_string(jobs)};
    if (!budget.empty())
        argv.insert(argv.end(), {"--memory-budget", budget});
    return velmtest::runProgram(argv, 120);
}

// The line velmfeed says when programmes waited on disk, taken out of what it
// said (the rest is the same for any budget); 'waited' tells whether it was there.
std::string withoutDiskLine(const std::string& said, bool& waited)
{
    const std::string mark = " MB of programmes waited in temporary files: each wait holds an eighth of --memory-budget=";
    std::string out;
    waited = false;
    for (size_t at = 0; at < said.size();) {
        const size_t end = said.find('\n', at);
        const std::string line = said.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        at = end == std::string::npos ? said.size() : end + 1;
        if (line.find(mark) != std::string::npos)
            waited = true;
        else
            out += line;
    }
    return out;
}

// Temporary files a run left in a folder.
size_t leftovers(const std::string& folder)
{
    size_t n = 0;
    for (const std::string& name : velmtest::namesIn(folder))
        n += name.compare(0, 10, ".velmfeed-") == 0;
    return n;
}

// XMLTV's time of t: "YYYYMMDDHHMMSS +0000".
std::string xmltvTime(int64_t t)
{
    const std::string u = feed::utcText(t);
    return u.substr(0, 4) + u.substr(5, 2) + u.substr(8, 2) + u.substr(11, 2) + u.substr(14, 2) + u.substr(17, 2) +
           " +0000";
}

// Two days of nine channels, written a day at a time, the channels in turn
// from the last (so that the programmes of a channel, and those of a slot,
// come apart and wait for one another), with what the resolution of times
// has to mend: programmes without stop, overlaps, two at one start, one of no
// length, a last one without stop; categories with and without a genre; a
// channel the map does not name. 'extra' goes in before the end.
std::string listing(int64_t base, const std::string& extra = "")
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
    for (int c = 1; c <= 10; ++c)
        x += "<channel id=\"c" + std::to_string(c) + ".example\"><display-name>Channel " + std::to_string(c) +
             "</display-name></channel>\n";
    std::vector<std::string> days[11][2];
    for (int c = 10; c >= 1; --c) {
        int n = 0;
        for (int64_t t = base; t < base + 2 * 86400; ++n) {
            std::vector<std::string>& day = days[c][(t - base) / 86400];
            const int minutes = 15 + (c * 11 + n * 17) % 76;
            int64_t stop = t + minutes * 60;
            std::string stopText = " stop=\"" + xmltvTime(stop) + "\"";
            if (n % 7 == 3)
                stopText.clear();  // ends where the next starts
            if (n % 11 == 5)
                stopText = " stop=\"" + xmltvTime(stop + 600) + "\"";  // overlaps the next
            const std::string head = "<programme start=\"" + xmltvTime(t) + "\"";
            const std::string channel = " channel=\"c" + std::to_string(c) + ".example\">";
            const std::string texts = "<title lang=\"en\">Show " + std::to_string(n) + " on " + std::to_string(c) +
                                      "</title><sub-title>Part " + std::to_string(n) +
                                      "</sub-title><desc lang=\"en\">The story of day " + std::to_string(n / 30) +
                                      " told on channel " + std::to_string(c) +
                                      ", with its guests, its music and its news.</desc><category>" +
                                      (n % 3 ? "News" : "Zzyzx") + "</category></programme>\n";
            day.push_back(head + stopText + channel + texts);
            if (n % 13 == 7)  // a second programme at the same start
                day.push_back(head + " stop=\"" + xmltvTime(stop) + "\"" + channel + texts);
            if (n % 17 == 9)  // one of no length
                day.push_back(head + " stop=\"" + xmltvTime(t) + "\"" + channel + texts);
            t = stop;
        }
        days[c][1].push_back("<programme start=\"" + xmltvTime(base + 2 * 86400) + "\" channel=\"c" +
                             std::to_string(c) + ".example\"><title>The end</title></programme>\n");
    }
    for (int d = 0; d < 2; ++d)
        for (int c = 10; c >= 1; --c)
            for (const std::string& p : days[c][d])
                x += p;
    return x + extra + "</tv>\n";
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
    for (const std::string budget : {"", "1K"})
    for (const unsigned jobs : {1u, 2u, 7u}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs) + " --memory-budget " + budget);
        const std::string www = dir + "/www" + std::to_string(jobs) + budget;
        auto published = publish(dir + "/week.schedule", www, jobs, budget);
        ASSERT_EQ(published.status, 0) << published.output;
        const std::map<std::string, std::string> files = folderBytes(www);
        ASSERT_GT(files.size(), 12u) << "a dozen data files and the index";
        const auto faulty = publish(dir + "/faulty.schedule", www, jobs, budget);
        EXPECT_EQ(faulty.status, 1) << faulty.output;
        EXPECT_TRUE(folderBytes(www) == files) << "the folder changed";
        EXPECT_EQ(leftovers(www), 0u);
        bool waited = false;
        published.output = withoutDiskLine(published.output, waited);
        EXPECT_EQ(waited, !budget.empty()) << "programmes waited on disk";
        if (jobs == 1 && budget.empty()) {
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

TEST(ParallelPublishTest, AListingPublishesTheSameFeedWhateverTheBudgetAndTheJobsAndAFaultLeavesNothing)
{
    const std::string dir = velmtest::freshDir("budget-publish");
    const int64_t base = (time(nullptr) / 21600 + 1) * 21600;
    writeTextFile(dir + "/listing.xml", listing(base));
    std::string map;
    for (int c = 1; c <= 9; ++c)  // the tenth is left out
        map += "c" + std::to_string(c) + ".example 1 1 " + std::to_string(c) + " Channel " + std::to_string(c) + "\n";
    map += "c11.example 1 1 11 Channel 11\n";  // not in the listing
    writeTextFile(dir + "/channels.map", map);
    // A last programme of channel 4 lasting more than a DVB event can.
    writeTextFile(dir + "/faulty.xml",
                  listing(base, "<programme start=\"" + xmltvTime(base + 2 * 86400 + 3600) + "\" stop=\"" +
                                    xmltvTime(base + 2 * 86400 + 104 * 3600) +
                                    "\" channel=\"c4.example\"><title>Marathon</title></programme>\n"));
    const auto run = [&](const std::string& xml, const std::string& www, const std::string& budget, unsigned jobs) {
        std::vector<std::string> argv = {VELMFEED_PATH, "--xmltv", xml, "--channels", dir + "/channels.map", "--out",
                                         www, "--compress", "cycle", "--jobs", std::to_string(jobs)};
        if (!budget.empty())
            argv.insert(argv.end(), {"--memory-budget", budget});
        return velmtest::runProgram(argv, 120);
    };

    std::map<std::string, std::string> first;
    std::string firstSaid, firstFault;
    // The default budget holds it all; 64K holds a few dozen programmes, 1K none.
    for (const std::string budget : {"", "64K", "1K"})
    for (const unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE("--memory-budget " + budget + " --jobs " + std::to_string(jobs));
        const std::string www = dir + "/www" + budget + "-" + std::to_string(jobs);
        const auto published = run(dir + "/listing.xml", www, budget, jobs);
        ASSERT_EQ(published.status, 0) << published.output;
        bool waited = false;
        const std::string said = withoutDiskLine(published.output, waited);
        EXPECT_EQ(waited, !budget.empty()) << published.output;
        EXPECT_EQ(leftovers(www), 0u);
        const std::map<std::string, std::string> files = folderBytes(www);
        const auto faulty = run(dir + "/faulty.xml", www, budget, jobs);
        EXPECT_EQ(faulty.status, 1) << faulty.output;
        EXPECT_NE(faulty.output.find("programme on \"c4.example\" at \"" + xmltvTime(base + 2 * 86400 + 3600) + "\": lasts 6180 minutes, more than the 99:59:59 a DVB event can"), std::string::npos)
            << faulty.output;
        EXPECT_TRUE(folderBytes(www) == files) << "the folder changed";
        EXPECT_EQ(leftovers(www), 0u);
        if (first.empty()) {
            first = files;
            firstSaid = said;
            firstFault = faulty.output;
            // Every kind of mending was met, and data files of each packing written.
            for (const char* warning : {"programmes without stop and no later programme on their channel left out",
                                        "zero-length programmes left out", "overlapping programmes cut",
                                        "categories without a DVB genre", "the channel map does not name left out",
                                        "the listing does not have"})
                EXPECT_NE(said.find(warning), std::string::npos) << warning << "\n" << said;
            std::set<std::string> packings;
            for (const auto& [name, bytes] : files)
                packings.insert(name.substr(name.rfind('.')));
            EXPECT_EQ(packings, (std::set<std::string>{".dat", ".bz2", ".gz", ".xml"}));
            EXPECT_GT(files.size(), 8u) << "two days in six-hour files";
            continue;
        }
        EXPECT_TRUE(files == first) << "another feed than the first run's";
        EXPECT_EQ(said, firstSaid);
        EXPECT_EQ(faulty.output, firstFault);
    }
    velmtest::removeTree(dir);
}

// velmfeed started with its messages into 'log' and, for a listing "-", its
// standard input from a pipe whose writing end comes back in 'input'.
pid_t startVelmfeed(const std::vector<std::string>& argv, const std::string& log, int& input)
{
    int in[2] = {-1, -1};
    if (pipe(in) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(in[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    input = in[1];
    return pid;
}

TEST(ParallelPublishTest, ARunAskedToStopTakesBackWhatItMadeAndSaysSo)
{
    const std::string dir = velmtest::freshDir("interrupted-publish");
    const int64_t base = (time(nullptr) / 21600 + 1) * 21600;
    std::string map;
    for (int c = 1; c <= 10; ++c)
        map += "c" + std::to_string(c) + ".example 1 1 " + std::to_string(c) + " Channel " + std::to_string(c) + "\n";
    writeTextFile(dir + "/channels.map", map);
    const std::string listingText = listing(base);
    writeTextFile(dir + "/listing.xml", listingText);
    // Thirty times as long: long enough to be caught while it runs.
    std::string longer = listingText.substr(0, listingText.rfind("</tv>"));
    const std::string programmes = listingText.substr(listingText.find("<programme"));
    for (int k = 1; k < 30; ++k)
        longer += programmes.substr(0, programmes.rfind("</tv>"));
    writeTextFile(dir + "/longer.xml", longer + "</tv>\n");

    // Whether the run holds a temporary file, or one that is a data file being
    // packed (bzip2's "BZh").
    const auto holds = [](const std::string& www, bool dataFile) {
        for (const std::string& name : velmtest::namesIn(www))
            if (name.compare(0, 10, ".velmfeed-") == 0 &&
                (!dataFile || velmtest::readTextFile(www + "/" + name).compare(0, 3, "BZh") == 0))
                return true;
        return false;
    };
    struct Case {
        const char* what;
        int signal;
        bool fromPipe;  // the listing on standard input, which then stops coming
        bool dataFile;  // caught once it packs a data file, not at its first temporary file
    };
    const Case cases[] = {
        {"SIGINT while it waits for its standard input", SIGINT, true, false},
        {"SIGTERM while it reads and sorts", SIGTERM, false, false},
        {"SIGHUP while it builds data files", SIGHUP, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string www = dir + "/www";
        velmtest::removeTree(www);
        const auto first = velmtest::runProgram({VELMFEED_PATH, "--xmltv", dir + "/listing.xml", "--channels",
                                                 dir + "/channels.map", "--out", www, "--hours-per-file", "1"},
                                                60);
        ASSERT_EQ(first.status, 0) << first.output;
        const std::map<std::string, std::string> before = folderBytes(www);

        int input = -1;
        const pid_t pid = startVelmfeed({VELMFEED_PATH, "--xmltv", c.fromPipe ? "-" : dir + "/longer.xml",
                                         "--channels", dir + "/channels.map", "--out", www, "--hours-per-file", "1",
                                         "--memory-budget", "1K", "--jobs", "1"},
                                        dir + "/run.log", input);
        ASSERT_GT(pid, 0);
        if (c.fromPipe) {
            // Half the listing, then nothing: the run waits for the rest.
            const std::string half = listingText.substr(0, listingText.size() / 2);
            ASSERT_EQ(write(input, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool caught = false;
        while (!(caught = holds(www, c.dataFile)) && std::chrono::steady_clock::now() < deadline &&
               waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(caught) << "the run was not caught while it held its files: "
                            << velmtest::readTextFile(dir + "/run.log");
        kill(pid, c.signal);
        // It ends promptly, its pipe still open.
        int status = 0;
        const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < stopBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running 10 s after the signal";
        }
        close(input);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, its files left";
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        const std::string said = velmtest::readTextFile(dir + "/run.log");
        EXPECT_NE(said.find(std::string("velmfeed: interrupted by ") + (c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                            ": nothing published, no temporary file left"),
                  std::string::npos)
            << said;
        EXPECT_EQ(leftovers(www), 0u);
        EXPECT_TRUE(folderBytes(www) == before) << "the folder changed";
    }
    velmtest::removeTree(dir);
}

TEST(ParallelPublishTest, MemoryBudgetsAreSizesFromOneKilobyte)
{
    for (const char* budget : {"0", "0K", "1.5M", "64X", "-1", "", "2000G"}) {
        const auto run = velmtest::runProgram(
            {VELMFEED_PATH, "--schedule", "x", "--out", "y", "--memory-budget", budget}, 30);
        EXPECT_EQ(run.status, 2) << budget;
        EXPECT_NE(run.output.find("velmfeed: --memory-budget takes a size from 1K to 1024G"), std::string::npos)
            << run.output;
    }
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
