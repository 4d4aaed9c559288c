// "velmfeed check --events": each event as a receiver's guide shows it, read
// back from the published feed in the receiver's decoding, in the time zone
// asked for, for the hours asked for, of one service (by its ids or by its
// name in the service list) or of all.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::writeTextFile;

TEST(FeedEventsTest, EventsShowAsAReceiversGuideShowsThemInTheZoneAndHoursAsked)
{
    const std::string dir = velmtest::freshDir("feed-events");
    const std::string www = dir + "/www";
    // Tomorrow from 00:00 UTC: 08:00 in Shanghai (no summer time there).
    const int64_t day = (time(nullptr) / 86400 + 1) * 86400;
    const auto at = [day](int hours) { return feed::utcText(day + hours * 3600); };
    std::string chineseLong;
    for (int i = 0; i < 50; ++i)
        chineseLong += "\xe4\xb8\xad\xe6\x96\x87";  // 中文, no blank to cut at
    writeTextFile(dir + "/schedule.txt",
                  "service 1 1 1 Velmora One\nservice 1 1 2 Velmora Two\nservice 1 1 3 VELMORA ONE HD\n"
                  "event 1 1 1 " + at(0) + " 60 News at Eight | Headlines from home and abroad, then the weather "
                  "for the whole week ahead and the sport\n"
                  "event 1 1 1 " + at(1) + " 30 \xe6\x96\xb0\xe9\x97\xbb\xe8\x81\x94\xe6\x92\xad | " + chineseLong + "\n"
                  "event 1 1 1 " + at(5) + " 60 Late Film\n"
                  "event 1 1 2 " + at(0) + " 120 Morning Show\n");
    ASSERT_EQ(velmtest::runProgram({VELMFEED_PATH, "--schedule", dir + "/schedule.txt", "--out", www, "--services",
                                    dir + "/services"})
                  .status,
              0);
    const auto check = [&](const std::vector<std::string>& options) {
        std::vector<std::string> argv = {VELMFEED_PATH, "check", "--time-zone=Asia/Shanghai",
                                         "--services=" + dir + "/services"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(www);
        return velmtest::runProgram(argv, 60);
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> lines;    // in this order in the output
        std::vector<std::string> absent;
    };
    const std::string from = "--from=" + at(0);
    const Case cases[] = {
        {"one service by its ids, two hours",
         {"--events=0x0001:0x0001:0x0001", from, "--hours=2", "--quiet"},
         {" 08:00 to ", " 10:00 (Asia/Shanghai):\n",
          "service 0x0001 0x0001 0x0001 'Velmora One': 2 events\n",
          " 08:00-09:00  News at Eight | Headlines from home and abroad, then the weather for the whole week ahead "
          "and the sport\n",
          // The short text as much as fits beside the title; the description
          // cut at 60 characters, as a text without blanks has no words.
          " 09:00-09:30  \xe6\x96\xb0\xe9\x97\xbb\xe8\x81\x94\xe6\x92\xad | \xe4\xb8\xad\xe6\x96\x87",
          " | " + chineseLong.substr(0, 60 * 3) + "...\n",
          "summary: a receiver loads everything"},
         {"Late Film", "Morning Show", "file 1 ("}},
        {"one service by its name in the list, in decimal ids too",
         {"--events=Velmora Two", from},
         {"service 0x0001 0x0001 0x0002 'Velmora Two': 1 event\n", " 08:00-10:00  Morning Show\n"},
         {"News at Eight"}},
        {"one service by its name without case and accents",
         {"--events=velm\xc3\xb3ra  TWO", from},
         {"service 0x0001 0x0001 0x0002 'Velmora Two': 1 event\n", " 08:00-10:00  Morning Show\n"},
         {"News at Eight"}},
        {"every service from an hour later",
         {"--events", "--from=" + at(1), "--hours=24"},
         {"service 0x0001 0x0001 0x0001 'Velmora One': 2 events\n", " 09:00-09:30  ", " 13:00-14:00  Late Film\n",
          "service 0x0001 0x0001 0x0002 'Velmora Two': 1 event\n", " 08:00-10:00  Morning Show\n"},
         {"News at Eight"}},
        {"hours with nothing on",
         {"--events=1/1/2", "--from=" + at(3)},
         {"service 0x0001 0x0001 0x0002 'Velmora Two': no event in this time (its events run from "},
         {}},
        {"a service the feed does not have",
         {"--events=0x0009:0x0009:0x0009", from},
         {"events: the feed has no events of service 0x0009 0x0009 0x0009\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = check(c.options);
        EXPECT_EQ(run.status, 0) << run.output;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = run.output.find(line, at);
            EXPECT_NE(found, std::string::npos) << "'" << line << "' (in order) not in:\n" << run.output;
            if (found != std::string::npos)
                at = found + line.size();
        }
        for (const std::string& text : c.absent)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
    // A name two services of the list carry, but for case and quality: which
    // one is meant is asked, not guessed.
    const auto twoNamed = check({"--events=velmora one", from});
    EXPECT_EQ(twoNamed.status, 2) << twoNamed.output;
    EXPECT_NE(twoNamed.output.find("velmfeed check: --events: 'velmora one' names 2 services of the --services list: "
                                   "'Velmora One' (0x0001 0x0001 0x0001), 'VELMORA ONE HD' (0x0001 0x0001 0x0003); "
                                   "give the one's ids\n"),
              std::string::npos)
        << twoNamed.output;
    velmtest::removeTree(dir);
}

}  // namespace
