// The order of publishing, held still: the publisher is paused between its
// steps and the folder is looked at as receivers find it at each point, so a
// fault of order fails on every run, not only when a receiver happens to fetch
// within a gap of microseconds. Two runs that cross are held where they cross:
// the first has the folder's lock before it has read its listing. Temporary
// files a running velmfeed holds stay; those of a run that did not finish go.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/feed_fixture.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/check/feed_checker.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/feed_publisher.h"
#include "tools/publish/signify_format.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// A day in four six-hour files of two services; 'take' changes the titles of
// the file 'changed' (and adds a fifth file when 'longer').
std::vector<feed::DataFile> edition(int64_t from, int changed, int take, bool longer)
{
    std::vector<feed::DataFile> files;
    for (int f = 0; f < (longer ? 5 : 4); ++f) {
        feed::DataFile file;
        file.name = "epg-slot" + std::to_string(f) + ".dat";
        file.compress = static_cast<feed::Compression>(f % 3);
        for (int h = 0; h < 6; ++h)
            for (int sid = 1; sid <= 2; ++sid)
                file.programmes.push_back(velmtest::programme(
                    sid, static_cast<uint16_t>(f * 6 + h + 1), from + (f * 6 + h) * 3600, 3600,
                    "Show " + std::to_string(f * 6 + h) + (f == changed ? " take " + std::to_string(take) : "")));
        files.push_back(file);
    }
    return files;
}

// What a receiver finds in the folder now, by the index the folder serves and
// by an index it fetched earlier: each must lead to whole, matching files.
void expectReceiversFindWholeEditions(const std::string& www, const std::string& heldIndex, const std::string& step)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    const int served = feed::checkFeed(www, out);
    const int held = feed::checkFeed(heldIndex, out);
    fclose(out);
    std::string report;
    std::istringstream lines(std::string(text, size));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("error: ", 0) == 0)
            report += line + "\n";
    free(text);
    EXPECT_EQ(served, 0) << "at '" << step << "', by the index served:\n" << report;
    EXPECT_EQ(held, 0) << "at '" << step << "', by the index held from the last edition:\n" << report;
}

// Whether some process holds an flock on 'path' (/proc/locks: "N: FLOCK
// ADVISORY WRITE PID MAJOR:MINOR:INODE START END").
bool flockHeld(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::istringstream locks(readTextFile("/proc/locks"));
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(" FLOCK ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

TEST(FeedPublishingOrderTest, AtEveryStepReceiversFindWholeEditionsByTheNewIndexAndTheOldOne)
{
    const std::string dir = velmtest::freshDir("publish-steps");
    const std::string www = dir + "/www";
    std::filesystem::create_directories(www);
    const int64_t from = (time(nullptr) / 86400) * 86400;
    feed::PublishOptions options;
    options.folder = www;
    options.sidePath = dir + "/services";
    options.sideText = "1 1 1 One\n";
    feed::PublishResult result;
    std::string error;
    ASSERT_TRUE(feed::publishEdition(edition(from, -1, 0, false), options, result, &error)) << error;
    // A receiver holds the index of the first edition: a copy of it beside the
    // served one stands for it.
    writeTextFile(www + "/held.xml", readTextFile(www + "/index.xml"));
    expectReceiversFindWholeEditions(www, www + "/held.xml", "before");

    // The second edition changes one file and adds one; at every pause the
    // folder is looked at.
    std::vector<std::string> steps;
    options.sideText = "1 1 1 One\n1 1 2 Two\n";
    options.pause = [&](const std::string& step) {
        steps.push_back(step);
        expectReceiversFindWholeEditions(www, www + "/held.xml", step);
        // The service list goes out with the edition: before the index, after the data.
        const bool indexOut = readTextFile(www + "/index.xml").find("epg-slot4") != std::string::npos;
        const bool sideOut = readTextFile(dir + "/services").find("Two") != std::string::npos;
        EXPECT_TRUE(!indexOut || sideOut) << step;
    };
    ASSERT_TRUE(feed::publishEdition(edition(from, 2, 1, true), options, result, &error)) << error;
    // Two new data files, the side file and the index, in that order.
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0], "written");
    EXPECT_EQ(steps[1].rfind("placed epg-slot", 0), 0u) << steps[1];
    EXPECT_EQ(steps[2].rfind("placed epg-slot", 0), 0u) << steps[2];
    EXPECT_EQ(steps[3], "placed " + dir + "/services");
    EXPECT_EQ(steps[4], "placed index.xml");
    EXPECT_EQ(steps[5], "swept");
    velmtest::removeTree(dir);
}

// A signed edition: the index carries its publication time and expiry, and
// its signature goes into place just before it. A receiver that fetches the
// two in between finds a signature that does not match the index served (and
// tries again); it never finds an index whose signature is not out yet.
TEST(FeedPublishingOrderTest, ASignedIndexGoesOutJustAfterItsSignature)
{
    const std::string www = velmtest::freshDir("publish-signed");
    const int64_t from = (time(nullptr) / 86400) * 86400;
    const velmfeed::SignifySecretKey key = velmfeed::newSignifyKey();
    auto verifies = [&]() {
        return velmfeed::signifyVerify(key.publicPart(),
                                       velmfeed::readSignifySignature(readTextFile(www + "/index.xml.sig")),
                                       readTextFile(www + "/index.xml"));
    };
    feed::PublishOptions options;
    options.folder = www;
    feed::PublishResult result;
    std::string error;
    ASSERT_TRUE(feed::publishEdition(edition(from, -1, 0, false), options, result, &error)) << error;
    EXPECT_FALSE(velmtest::fileExists(www + "/index.xml.sig")) << "unsigned without a key";
    EXPECT_EQ(readTextFile(www + "/index.xml").find("<Published>"), std::string::npos);

    options.signingKey = &key;
    options.validFor = 3600;
    ASSERT_TRUE(feed::publishEdition(edition(from, 1, 1, false), options, result, &error)) << error;
    EXPECT_TRUE(verifies());
    const std::string index = readTextFile(www + "/index.xml");
    const size_t published = index.find("</EPGFiles>\n\t\t<Published>");
    ASSERT_NE(published, std::string::npos) << index;
    // Published now (within a minute), expiring an hour later.
    const std::string publishedText = index.substr(published + 25, 20);
    int64_t at = 0;
    for (int64_t t = time(nullptr) - 60; t <= time(nullptr) + 60 && !at; ++t)
        if (feed::utcText(t) == publishedText)
            at = t;
    ASSERT_NE(at, 0) << publishedText;
    EXPECT_NE(index.find("<Expires>" + feed::utcText(at + 3600) + "</Expires>"), std::string::npos) << index;

    std::vector<std::string> steps;
    options.pause = [&](const std::string& step) {
        steps.push_back(step);
        if (step == "placed index.xml.sig")
            EXPECT_FALSE(verifies()) << "the new signature, the old index";
        else
            EXPECT_TRUE(verifies()) << step;
    };
    ASSERT_TRUE(feed::publishEdition(edition(from, 2, 2, false), options, result, &error)) << error;
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[steps.size() - 3], "placed index.xml.sig");
    EXPECT_EQ(steps[steps.size() - 2], "placed index.xml");

    // A run that fails after its signature went into place (here the index
    // cannot be renamed: a folder took its name meanwhile) puts the earlier
    // signature back, so that the index served again is the one it signs.
    const std::string signature = readTextFile(www + "/index.xml.sig");
    const std::string servedIndex = readTextFile(www + "/index.xml");
    options.pause = [&](const std::string& step) {
        if (step != "placed index.xml.sig")
            return;
        std::filesystem::remove(www + "/index.xml");
        std::filesystem::create_directories(www + "/index.xml/taken");
    };
    EXPECT_FALSE(feed::publishEdition(edition(from, 3, 3, false), options, result, &error));
    EXPECT_EQ(readTextFile(www + "/index.xml.sig"), signature);
    std::filesystem::remove_all(www + "/index.xml");
    writeTextFile(www + "/index.xml", servedIndex);
    EXPECT_TRUE(verifies());
    velmtest::removeTree(www);
}

// Of two runs that cross, the one that started first holds the folder from
// before it read its listing: the second, started while the first still reads,
// is refused at once instead of publishing behind its back.
TEST(FeedPublishingOrderTest, ASecondRunStartedWhileTheFirstReadsItsListingIsRefused)
{
    const std::string dir = velmtest::freshDir("crossing-runs");
    const std::string www = dir + "/www";
    std::filesystem::create_directories(www);
    writeTextFile(dir + "/channels.map", "one.example 1 1 1 One\n");
    const auto listing = [](int days) {
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n<channel id=\"one.example\">"
                        "<display-name>One</display-name></channel>\n";
        const time_t day = (time(nullptr) / 86400) * 86400;
        for (int h = 0; h < days * 24; ++h) {
            char start[32], stop[32];
            const time_t a = day + h * 3600, b = a + 3600;
            strftime(start, sizeof start, "%Y%m%d%H%M%S +0000", gmtime(&a));
            strftime(stop, sizeof stop, "%Y%m%d%H%M%S +0000", gmtime(&b));
            x += std::string("<programme start=\"") + start + "\" stop=\"" + stop +
                 "\" channel=\"one.example\"><title>Hour " + std::to_string(h) + "</title></programme>\n";
        }
        return x + "</tv>\n";
    };
    const std::string fifo = dir + "/listing.pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first run reads an old listing (two days) slowly from a pipe.
    velmtest::VelmhostRun first;
    std::thread firstRun([&] {
        first = velmtest::runProgram({"/bin/sh", "-c",
                                      "exec '" + std::string(VELMFEED_PATH) + "' --xmltv - --channels '" + dir +
                                          "/channels.map' --out '" + www + "' < '" + fifo + "'"},
                                     60);
    });
    // The pipe's writing end, once the first run reads it (bounded); whatever
    // happens below, the pipe is closed and the first run waited for.
    int pipe = -1;
    for (int i = 0; i < 1000 && pipe < 0; ++i) {
        pipe = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct Finish {
        int& pipe;
        std::thread& run;
        ~Finish()
        {
            if (pipe >= 0)
                close(pipe);
            run.join();
        }
    } finish{pipe, firstRun};
    ASSERT_GE(pipe, 0) << "the first run did not open its listing";
    fcntl(pipe, F_SETFL, 0);
    const std::string old = listing(2);
    const size_t half = old.size() / 2;
    ASSERT_EQ(write(pipe, old.data(), half), static_cast<ssize_t>(half));
    // Until the first run holds the folder (bounded), seen in the kernel's list
    // of locks: a probe that took the lock itself could make the first run fail.
    bool locked = false;
    for (int i = 0; i < 500 && !locked; ++i) {
        locked = flockHeld(www);
        if (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(locked) << "the first run did not lock the folder while reading its listing";
    // The second run, with a newer listing, while the first is still reading.
    writeTextFile(dir + "/newer.xml", listing(3));
    const auto second = velmtest::runProgram(
        {VELMFEED_PATH, "--xmltv", dir + "/newer.xml", "--channels", dir + "/channels.map", "--out", www}, 60);
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("velmfeed: " + www + ": another velmfeed is publishing into it"), std::string::npos)
        << second.output;
    EXPECT_FALSE(velmtest::fileExists(www + "/index.xml")) << "the second run published while the first read";
    ASSERT_EQ(write(pipe, old.data() + half, old.size() - half), static_cast<ssize_t>(old.size() - half));
    close(pipe);
    pipe = -1;
    firstRun.join();
    firstRun = std::thread([] {});
    EXPECT_EQ(first.status, 0) << first.output;
    // The first run's edition is live; the second, run again, replaces it.
    const auto again = velmtest::runProgram(
        {VELMFEED_PATH, "--xmltv", dir + "/newer.xml", "--channels", dir + "/channels.map", "--out", www}, 60);
    EXPECT_EQ(again.status, 0) << again.output;
    velmtest::removeTree(dir);
}

// Temporary files: those a running velmfeed holds stay, in the folder and
// beside the service list; those of a run that did not finish are listed by
// check and removed by the next run (beside the service list, once older than
// a minute: a run may be about to lock a file it just made).
TEST(FeedPublishingOrderTest, LeftoversOfAnUnfinishedRunGoAndFilesOfARunningOneStay)
{
    const std::string dir = velmtest::freshDir("leftovers");
    const std::string www = dir + "/www", side = dir + "/side";
    std::filesystem::create_directories(www);
    std::filesystem::create_directories(side);
    writeTextFile(dir + "/schedule.txt", "service 1 1 1 One\nevent 1 1 1 now-60 2880 All day\n");
    const auto make = [](const std::string& path, bool old) {
        writeTextFile(path, "half an edition");
        if (old) {
            const struct timeval times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
            utimes(path.c_str(), times);
        }
    };
    make(www + "/.velmfeed-dead01", true);
    make(www + "/.velmfeed-dead02", false);  // the folder is locked: any age
    make(www + "/.velmfeed-alive1", false);
    make(side + "/.velmfeed-dead03", true);
    make(side + "/.velmfeed-young1", false);  // a minute not yet past
    make(side + "/.velmfeed-alive2", true);
    std::vector<int> held;
    for (const std::string& path : {www + "/.velmfeed-alive1", side + "/.velmfeed-alive2"}) {
        held.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
    writeTextFile(www + "/index.xml", "<?xml version=\"1.0\"?><Velmora><EPG><Version>1</Version><EPGFiles>"
                                      "</EPGFiles></EPG></Velmora>\n");
    const auto check = velmtest::runProgram({VELMFEED_PATH, "check", www}, 60);
    for (const char* name : {".velmfeed-dead01", ".velmfeed-dead02", ".velmfeed-alive1"})
        EXPECT_NE(check.output.find(std::string("warning: leftover: ") + name + " (a temporary file of a velmfeed run"),
                  std::string::npos)
            << name << "\n" << check.output;

    const auto run = velmtest::runProgram(
        {VELMFEED_PATH, "--schedule", dir + "/schedule.txt", "--out", www, "--services", side + "/services"}, 60);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("velmfeed: removed 3 temporary files left by a run that did not finish"),
              std::string::npos)
        << run.output;
    const std::map<std::string, bool> expected = {
        {www + "/.velmfeed-dead01", false},  {www + "/.velmfeed-dead02", false}, {www + "/.velmfeed-alive1", true},
        {side + "/.velmfeed-dead03", false}, {side + "/.velmfeed-young1", true}, {side + "/.velmfeed-alive2", true}};
    for (const auto& [path, stays] : expected)
        EXPECT_EQ(velmtest::fileExists(path), stays) << path;
    for (int fd : held)
        close(fd);
    velmtest::removeTree(dir);
}

}  // namespace
