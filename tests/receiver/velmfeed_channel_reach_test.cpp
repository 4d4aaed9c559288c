// One channel running out well before the rest of the feed: velmfeed warns
// about it as it publishes, and "velmfeed check" as it reads the feed, naming
// the service, when it runs out and how long before the feed's end. Channels
// that all end within a day of each other give no word; warnings keep the
// exit status 0, and --quiet counts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace {

using feed::utcText;
using velmtest::writeTextFile;

const int64_t kSpan = 3 * 24 * 3600;  // how far the longest channel runs

// One service ("Channel N", SID N) for each shortfall, with three-hour
// programmes from 'base' to 'base' + kSpan less its shortfall (in minutes), the
// last one cut to fit.
std::string schedule(int64_t base, const std::vector<int>& shortfalls)
{
    std::string s;
    for (size_t i = 0; i < shortfalls.size(); ++i)
        s += "service 1 1 " + std::to_string(i + 1) + " Channel " + std::to_string(i + 1) + "\n";
    for (size_t i = 0; i < shortfalls.size(); ++i) {
        const int64_t end = base + kSpan - shortfalls[i] * 60;
        for (int64_t t = base; t < end; t += 3 * 3600)
            s += "event 1 1 " + std::to_string(i + 1) + " " + utcText(t) + " " +
                 std::to_string((std::min(end, t + 3 * 3600) - t) / 60) + " Show at " + utcText(t) + "\n";
    }
    return s;
}

// The lines of 'output' that hold 'what', each with its newline.
std::string linesWith(const std::string& output, const std::string& what)
{
    std::string out;
    for (size_t at = 0; at < output.size();) {
        const size_t eol = output.find('\n', at);
        const std::string line = output.substr(at, eol == std::string::npos ? std::string::npos : eol + 1 - at);
        if (line.find(what) != std::string::npos)
            out += line;
        at = eol == std::string::npos ? output.size() : eol + 1;
    }
    return out;
}

TEST(VelmfeedChannelReachTest, AChannelRunningOutADayBeforeTheOthersIsNamedByThePublishAndTheCheck)
{
    const std::string dir = velmtest::freshDir("channel-reach");
    // From the next hour on: every channel runs on for days from now, so that
    // nothing else is said about the feed's reach.
    const int64_t base = (time(nullptr) / 3600 + 1) * 3600;
    const std::string end = utcText(base + kSpan);
    // What the publish says of service 'sid', 'shortfall' minutes short, and
    // what the check names it with.
    const auto runsOut = [&](int sid, int shortfall, const std::string& before) {
        return "velmfeed: warning: channel 'Channel " + std::to_string(sid) + "' (service 0x0001 0x0001 0x000" +
               std::to_string(sid) + ") runs out at " + utcText(base + kSpan - shortfall * 60) + ", " + before +
               " before the edition's last programme ends (" + end +
               "): receivers' guides show nothing of it from then on\n";
    };
    const auto named = [&](int sid, int shortfall, const std::string& before) {
        return "  service 0x0001 0x0001 0x000" + std::to_string(sid) + " 'Channel " + std::to_string(sid) +
               "': its last event ends at " + utcText(base + kSpan - shortfall * 60) + ", " + before +
               " before the feed's\n";
    };
    const std::string oneShort = "warning: reach: 1 service runs out more than a day before the feed's last event "
                                 "ends (" + end + "): receivers' guides show nothing of it from then on\n";
    struct Case {
        const char* name;
        std::vector<int> shortfalls;  // minutes, a service each
        std::vector<std::string> publishOptions;
        std::string published;  // the publish's warnings
        std::string checked;    // the check's warning and its lines
    };
    const Case cases[] = {
        {"every channel to the end", {0, 0, 0}, {}, "", ""},
        {"one 23 hours short", {0, 0, 23 * 60}, {}, "", ""},
        {"one a day short", {0, 0, 24 * 60}, {}, "", ""},
        {"one a day and a minute short", {0, 0, 24 * 60 + 1}, {}, runsOut(3, 24 * 60 + 1, "24 hours 1 minute"),
         oneShort + named(3, 24 * 60 + 1, "24 hours 1 minute")},
        {"one 25 hours short", {0, 0, 25 * 60}, {}, runsOut(3, 25 * 60, "25 hours"),
         oneShort + named(3, 25 * 60, "25 hours")},
        // Runs further apart than a day: the publish lets that much pass, the
        // check knows nothing of runs.
        {"one 25 hours short, runs 30 hours apart", {0, 0, 25 * 60}, {"--interval", "30"}, "",
         oneShort + named(3, 25 * 60, "25 hours")},
        {"one 31 hours short, runs 30 hours apart", {0, 31 * 60, 0}, {"--interval", "30"},
         runsOut(2, 31 * 60, "31 hours"), oneShort + named(2, 31 * 60, "31 hours")},
        {"two short", {0, 25 * 60, 30 * 60}, {}, runsOut(2, 25 * 60, "25 hours") + runsOut(3, 30 * 60, "30 hours"),
         "warning: reach: 2 services run out more than a day before the feed's last event ends (" + end +
             "): receivers' guides show nothing of them from then on\n" + named(2, 25 * 60, "25 hours") +
             named(3, 30 * 60, "30 hours")},
        {"six short: five named", {0, 1500, 1500, 1500, 1500, 1500, 1600}, {},
         runsOut(2, 1500, "25 hours") + runsOut(3, 1500, "25 hours") + runsOut(4, 1500, "25 hours") +
             runsOut(5, 1500, "25 hours") + runsOut(6, 1500, "25 hours") + runsOut(7, 1600, "26 hours 40 minutes"),
         "warning: reach: 6 services run out more than a day before the feed's last event ends (" + end +
             "): receivers' guides show nothing of them from then on\n" + named(2, 1500, "25 hours") +
             named(3, 1500, "25 hours") + named(4, 1500, "25 hours") + named(5, 1500, "25 hours") +
             named(6, 1500, "25 hours") + "  and 1 more\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string warningTag = "velmfeed: warning: ";
        const size_t publishWarnings = velmtest::occurrences(c.published, warningTag);
        const std::string firstPublished =
            publishWarnings ? c.published.substr(warningTag.size(), c.published.find('\n') - warningTag.size()) : "";
        const std::string summary = c.checked.empty() ? "summary: a receiver loads everything: 0 errors, 0 warnings;"
                                                      : "summary: a receiver loads everything: 0 errors, 1 warning;";
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "--quiet" : "");
            const std::string www = dir + "/www" + std::to_string(++n), services = dir + "/services" + std::to_string(n);
            writeTextFile(dir + "/schedule", schedule(base, c.shortfalls));
            std::vector<std::string> publish = {VELMFEED_PATH, "--schedule", dir + "/schedule", "--out", www,
                                                "--services", services};
            publish.insert(publish.end(), c.publishOptions.begin(), c.publishOptions.end());
            std::vector<std::string> check = {VELMFEED_PATH, "check", "--services", services, www};
            if (quiet) {
                publish.push_back("--quiet");
                check.insert(check.begin() + 2, "--quiet");
            }
            const auto published = velmtest::runProgram(publish, 60);
            EXPECT_EQ(published.status, 0) << published.output;
            const auto checked = velmtest::runProgram(check, 60);
            EXPECT_EQ(checked.status, 0) << checked.output;
            EXPECT_NE(checked.output.find(summary), std::string::npos) << checked.output;
            if (!quiet) {
                EXPECT_EQ(linesWith(published.output, "warning"), c.published) << published.output;
                if (!c.checked.empty()) {
                    EXPECT_NE(checked.output.find(c.checked), std::string::npos) << c.checked << "\n" << checked.output;
                }
                continue;
            }
            // Counted in one line with the first, beside the summary.
            if (publishWarnings == 0) {
                EXPECT_EQ(published.output, "");
            } else {
                EXPECT_EQ(published.output, "velmfeed: " + std::to_string(publishWarnings) +
                                                (publishWarnings == 1 ? " warning" : " warnings") + ", the first: " +
                                                firstPublished + " (run without --quiet to see them all)\n");
            }
            EXPECT_EQ(checked.output, (c.checked.empty() ? std::string() : c.checked.substr(0, c.checked.find('\n') + 1)) +
                                          linesWith(checked.output, "summary: "));
        }
    }
    velmtest::removeTree(dir);
}

}  // namespace
