// Editions of a feed as velmfeed writes them: the same schedule gives the same
// bytes, a programme added changes only the file of its time slot (which gets a
// new name), and a receiver that loaded the first edition downloads only that
// file of the second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <thread>

#include "tests/support/http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

using feed::utcText;

// Three services with a programme every hour for 'hours' hours from 'from'
// (a whole hour). Service 2 has nothing at 'gap' unless 'fillGap'.
std::string schedule(int64_t from, int hours, int64_t gap, bool fillGap)
{
    std::string s;
    for (int sid = 1; sid <= 3; ++sid)
        s += "service 1 1 " + std::to_string(sid) + " Channel " + std::to_string(sid) + "\n";
    for (int h = 0; h < hours; ++h) {
        const int64_t start = from + h * 3600;
        for (int sid = 1; sid <= 3; ++sid) {
            if (sid == 2 && start == gap && !fillGap)
                continue;
            s += "event 1 1 " + std::to_string(sid) + " " + utcText(start) + " 60 Show " + std::to_string(sid) + "-" +
                 std::to_string(h) + " | About show " + std::to_string(h) + "\n";
        }
    }
    return s;
}

// Runs velmfeed on the schedule into 'out'; the files it wrote, by name.
std::map<std::string, std::string> publish(const std::string& dir, const std::string& scheduleText,
                                           const std::string& out)
{
    const std::string path = dir + "/schedule.txt";
    writeTextFile(path, scheduleText);
    auto run = velmtest::runProgram({VELMFEED_PATH, "--schedule", path, "--out", out, "--allow-stale", "--hours-per-file", "6",
                                     "--compress", "cycle"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> files;
    for (const std::string& name : velmtest::namesIn(out))
        if (name != "." && name != "..")
            files[name] = readTextFile(out + "/" + name);
    return files;
}

// The names whose contents differ, or that only one side has.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b)
{
    std::vector<std::string> out;
    for (auto& [name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second != bytes)
            out.push_back(name);
    }
    for (auto& [name, bytes] : b)
        if (!a.count(name))
            out.push_back(name);
    return out;
}

// The start of the data file names for the six-hour UTC slot a time falls in
// (the name goes on with the start of the file's MD5 sum and its packing).
std::string slotFilePrefix(int64_t t)
{
    const std::string from = utcText(t / (6 * 3600) * (6 * 3600));
    return "epg-" + from.substr(0, 4) + from.substr(5, 2) + from.substr(8, 2) + "-" + from.substr(11, 2) + "-";
}

// The one name in 'files' that starts with 'prefix' (empty when there is not
// exactly one).
std::string slotFile(const std::map<std::string, std::string>& files, const std::string& prefix)
{
    std::string found;
    for (auto& [name, bytes] : files)
        if (name.compare(0, prefix.size(), prefix) == 0) {
            if (!found.empty())
                return "";
            found = name;
        }
    return found;
}

TEST(FeedEditionsTest, TheSameScheduleGivesTheSameBytesAndAnAddedProgrammeChangesOneFile)
{
    const std::string dir = velmtest::freshDir("editions");
    const int64_t from = 1781049600;  // 2026-06-10T00:00:00Z
    const int64_t gap = from + 14 * 3600;
    const std::string first = schedule(from, 48, gap, false);

    auto a = publish(dir, first, dir + "/a");
    auto b = publish(dir, first, dir + "/b");
    ASSERT_EQ(a.size(), 9u) << "8 slots of 6 hours and the index";
    EXPECT_TRUE(differing(a, b).empty()) << "the same schedule twice gave different files";

    // The schedule's lines in another order: the same feed.
    std::string reversed;
    for (size_t end = first.size(); end > 0;) {
        size_t start = first.rfind('\n', end - 2);
        start = start == std::string::npos ? 0 : start + 1;
        reversed += first.substr(start, end - start);
        end = start;
    }
    ASSERT_EQ(reversed.size(), first.size());
    EXPECT_TRUE(differing(a, publish(dir, reversed, dir + "/r")).empty()) << "the order of the lines mattered";

    // One programme more on service 2: its slot's file and the index change,
    // nothing else (the later programmes of service 2 keep their event ids).
    // The changed slot's file has a new name (the start of its MD5 sum): the old
    // name is gone, the new one new.
    auto c = publish(dir, schedule(from, 48, gap, true), dir + "/c");
    const std::string before = slotFile(a, slotFilePrefix(gap)), after = slotFile(c, slotFilePrefix(gap));
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_NE(before, after);
    EXPECT_EQ(differing(a, c), (std::vector<std::string>{before, "index.xml", after}));
    velmtest::removeTree(dir);
}

TEST(FeedEditionsTest, AReceiverDownloadsOnlyTheFileThatChanged)
{
    const std::string dir = velmtest::freshDir("edition-update");
    const std::string www = dir + "/www", root = dir + "/root";
    const int64_t now = time(nullptr);
    const int64_t from = now / 3600 * 3600 - 3600;
    const int64_t gap = from + 8 * 3600;
    // Everything lies inside the receiver's window of 24 hours.
    auto first = publish(dir, schedule(from, 20, gap, false), www);
    const size_t files = first.size() - 1;
    ASSERT_GE(files, 4u);
    auto second = publish(dir, schedule(from, 20, gap, true), dir + "/second");
    const std::string changed = slotFile(second, slotFilePrefix(gap));
    ASSERT_EQ(differing(first, second),
              (std::vector<std::string>{slotFile(first, slotFilePrefix(gap)), "index.xml", changed}));
    velmtest::HttpServer server(www);

    writeTextFile(root + "/var/epgcache/.keep", "");
    writeTextFile(root + "/var/tuxbox/config/enigma/services", "1 1 1 One\n1 1 2 Two\n1 1 3 Three\n");
    writeTextFile(root + "/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");
    writeTextFile(root + "/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" + server.url("index.xml") +
                                                 "</EPGInfoURL></EPGInfoURLGroup><EPGCacheFolder>/var/epgcache"
                                                 "</EPGCacheFolder><EPGCacheHours>24</EPGCacheHours></VelmoraEPG>");

    // The first update loads every file; a while later the user asks for a
    // download (setup menu 7, entry 2) and the second edition is on the server.
    const std::string n = std::to_string(files);
    const std::string script = "wait-log " + n + "x [VelmEPG] epg data loaded. 50\n" +
                               "sleep 30\n"
                               "menu\nselect 7\nselect 2\nok\nback\n"
                               "wait-log " + std::to_string(files + 1) + "x [VelmEPG] epg data loaded. 50\n"
                               "quit\n";
    auto running = std::async(std::launch::async, [&] {
        return velmtest::runVelmhost(root, script, {"--time-scale", "10"}, 110);
    });

    // Once the receiver has fetched every file of the first edition, the second
    // is published into the served folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    auto fetchedAll = [&] {
        const std::string requests = server.requests();
        for (auto& [name, bytes] : first)
            if (name != "index.xml" && requests.find("GET /" + name + " ") == std::string::npos)
                return false;
        return true;
    };
    while (!fetchedAll() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fetchedAll()) << server.requests();
    const size_t firstEditionRequests = server.requests().size();
    publish(dir, schedule(from, 20, gap, true), www);

    auto run = running.get();
    EXPECT_EQ(run.status, 0) << run.output;
    // After the first edition: the index again, then only the changed file.
    std::vector<std::string> later;
    const std::string requests = server.requests().substr(firstEditionRequests);
    for (size_t at = requests.find("GET /"); at != std::string::npos; at = requests.find("GET /", at + 1))
        later.push_back(requests.substr(at + 5, requests.find(' ', at + 5) - at - 5));
    EXPECT_EQ(later, (std::vector<std::string>{"index.xml", changed})) << run.output << run.log;
    velmtest::removeTree(dir);
}

}  // namespace
