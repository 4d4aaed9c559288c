// What velmfeed refuses to publish, in every state of the served folder it can
// meet: an edition that would empty receivers' guides, one whose programmes all
// ended, one older than the live edition, and any edition while another run
// holds the folder. Each refusal is exit status 1 with a line naming both ends
// of what it compared, and leaves the folder byte for byte as it was (no folder
// made where there was none); its --allow-... option publishes it anyway.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// Two services, an hour-long programme on each every hour, from 'from' to 'to'
// minutes from now ("now+M" in the schedule: the run's own clock), or from
// 'base' (UTC seconds) when it is given, so that two runs a second apart give
// the same times.
std::string schedule(int from, int to, int64_t base = -1)
{
    std::string s = "service 1 1 1 One\nservice 1 1 2 Two\n";
    for (int m = from; m < to; m += 60)
        for (int sid = 1; sid <= 2; ++sid) {
            const std::string start = base < 0 ? "now" + std::string(m < 0 ? "-" : "+") + std::to_string(m < 0 ? -m : m)
                                               : feed::utcText(base + m * 60);
            s += "event 1 1 " + std::to_string(sid) + " " + start + " 60 Show " + std::to_string(sid) + " at " +
                 std::to_string(m) + "\n";
        }
    return s;
}

// The start of the next hour: times from it stay ahead of now for the test.
int64_t nextHour() { return (time(nullptr) / 3600 + 1) * 3600; }

std::map<std::string, std::string> folderBytes(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : velmtest::namesIn(folder))
        out[name] = std::filesystem::is_regular_file(folder + "/" + name) ? readTextFile(folder + "/" + name) : "/";
    return out;
}

TEST(FeedRefusalsTest, EachRefusalInEachStateOfTheFolderLeavesItAsItWas)
{
    const std::string dir = velmtest::freshDir("feed-refusals");
    const std::string www = dir + "/www";
    const auto velmfeed = [&](const std::string& scheduleText, const std::vector<std::string>& extra) {
        writeTextFile(dir + "/schedule.txt", scheduleText);
        std::vector<std::string> argv = {VELMFEED_PATH, "--schedule", dir + "/schedule.txt", "--out", www};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return velmtest::runProgram(argv, 60);
    };
    // The live edition: from an hour ago to two days ahead.
    const std::string live = schedule(-60, 48 * 60);

    enum State { kNoFolder, kEmptyFolder, kLiveEdition, kLockedByAnotherRun };
    struct Refusal {
        const char* name;
        std::string schedule;
        std::vector<State> states;  // where it is met
        std::string message;        // the error line (its start)
        std::string allow;          // the option that publishes it anyway, if any
    };
    const Refusal refusals[] = {
        {"no events", "service 1 1 1 One\n", {kNoFolder, kEmptyFolder, kLiveEdition},
         "velmfeed: the edition has no events: receivers would drop their whole guide; --allow-empty publishes it "
         "anyway\n",
         "--allow-empty"},
        {"a channel loses its programmes", "service 1 1 1 One\nservice 1 1 2 Two\nevent 1 1 1 now 2880 Long\n",
         {kLiveEdition},
         "velmfeed: channel 'Two' (service 0x0001 0x0001 0x0002) has no programmes, and the published edition has: "
         "receivers would drop its guide; --allow-empty publishes it anyway\n",
         "--allow-empty"},
        {"every programme ended", schedule(0, 24 * 60, 1448496000 /* 2015-11-26T00:00:00Z */), {kNoFolder, kEmptyFolder, kLiveEdition},
         "velmfeed: every programme of the edition ended by 2015-11-27T00:00:00Z, ",
         "--allow-stale"},
        {"older than the live edition", schedule(-60, 24 * 60), {kLiveEdition},
         "velmfeed: the edition ends at ",
         "--allow-older"},
        {"another run holds the folder", schedule(-60, 72 * 60), {kLockedByAnotherRun},
         "velmfeed: " + www + ": another velmfeed is publishing into it\n", ""},
    };
    for (const Refusal& r : refusals)
        for (State state : r.states) {
            SCOPED_TRACE(std::string(r.name) + ", state " + std::to_string(state));
            velmtest::removeTree(www);
            if (state != kNoFolder)
                std::filesystem::create_directories(www);
            if (state == kLiveEdition || state == kLockedByAnotherRun) {
                ASSERT_EQ(velmfeed(live, {}).status, 0);
            }
            int held = -1;
            if (state == kLockedByAnotherRun) {
                held = open(www.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_EQ(flock(held, LOCK_EX), 0);
            }
            const auto before = folderBytes(www);
            const auto run = velmfeed(r.schedule, {});
            if (held >= 0)
                close(held);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(r.message), std::string::npos) << run.output;
            EXPECT_EQ(folderBytes(www), before) << run.output;
            EXPECT_EQ(velmtest::fileExists(www), state != kNoFolder);
            if (!r.allow.empty()) {
                // A stale edition is older than a live one too.
                std::vector<std::string> allow = {r.allow};
                if (state == kLiveEdition && r.allow == "--allow-stale")
                    allow.push_back("--allow-older");
                const auto allowed = velmfeed(r.schedule, allow);
                EXPECT_EQ(allowed.status, 0) << allowed.output;
                EXPECT_NE(allowed.output.find("(" + r.allow + ")"), std::string::npos) << allowed.output;
            }
        }
    velmtest::removeTree(dir);
}

// The messages name both ends, and where the edges lie: an hour past now for a
// stale edition, the --interval for an older one.
TEST(FeedRefusalsTest, StaleAndOlderEditionsAreJudgedAtTheirEdges)
{
    const std::string dir = velmtest::freshDir("feed-edges");
    const std::string www = dir + "/www";
    const auto velmfeed = [&](const std::string& scheduleText, const std::vector<std::string>& extra = {}) {
        writeTextFile(dir + "/schedule.txt", scheduleText);
        std::vector<std::string> argv = {VELMFEED_PATH, "--schedule", dir + "/schedule.txt", "--out", www};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return velmtest::runProgram(argv, 60);
    };
    const int64_t hour = nextHour();
    struct Case {
        const char* name;
        std::string live;  // the edition published first, if any
        std::string next;
        std::vector<std::string> extra;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"ended 50 minutes ago: a warning", "", schedule(-110, -50), {}, 0,
         {"velmfeed: warning: the edition's last programme ends at ",
          " ago: receivers' guides run out then unless a newer edition follows\n"}},
        {"ended 70 minutes ago: refused", "", schedule(-130, -70), {}, 1,
         {"velmfeed: every programme of the edition ended by ", ", 1 hour 10 minutes ago: receivers' guides would show "
                                                                "nothing of it; --allow-stale publishes it anyway\n"}},
        {"ends in 20 hours: a warning", "", schedule(-60, 20 * 60), {}, 0,
         {", 20 hours from now: receivers' guides run out then unless a newer edition follows\n"}},
        {"ends in two days: no word", "", schedule(-60, 47 * 60), {}, 0, {}},
        {"11 hours earlier than the live edition", schedule(-60, 47 * 60, hour), schedule(-60, 36 * 60, hour), {}, 0,
         {}},
        {"13 hours earlier than the live edition", schedule(-60, 47 * 60, hour), schedule(-60, 34 * 60, hour), {}, 1,
         {"velmfeed: the edition ends at ", ", 13 hours before the published one, which ends at ",
          ": an older listing would take receivers' guides back; --allow-older publishes it anyway\n"}},
        {"13 hours earlier, with --interval=14", schedule(-60, 47 * 60, hour), schedule(-60, 34 * 60, hour),
         {"--interval=14"}, 0, {}},
        {"a newer edition", schedule(-60, 24 * 60, hour), schedule(-60, 47 * 60, hour), {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmtest::removeTree(www);
        if (!c.live.empty()) {
            ASSERT_EQ(velmfeed(c.live).status, 0);
        }
        const auto run = velmfeed(c.next, c.extra);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        if (c.lines.empty()) {
            EXPECT_EQ(run.output.find("velmfeed:"), std::string::npos) << run.output;
        }
    }
    velmtest::removeTree(dir);
}

}  // namespace
