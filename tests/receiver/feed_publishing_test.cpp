// velmfeed republishing into the folder a web server serves while receivers
// read it: what a client fetches always matches the index it holds, a run that
// fails leaves the folder as it was, unlisted data files go after the grace
// period, and an edition that would wipe receivers' guides is refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/feed_publisher.h"

namespace {

using feed::utcText;
using velmtest::readTextFile;
using velmtest::writeTextFile;

const int64_t kFrom = 1781049600;  // 2026-06-10T00:00:00Z

// Three services with a programme every hour for a day; 'edition' changes the
// titles in one six-hour slot (a different one each edition), the rest stays.
std::string schedule(int edition, bool withService3 = true)
{
    std::string s;
    for (int sid = 1; sid <= 3; ++sid)
        s += "service 1 1 " + std::to_string(sid) + " Channel " + std::to_string(sid) + "\n";
    for (int h = 0; h < 24; ++h)
        for (int sid = 1; sid <= (withService3 ? 3 : 2); ++sid) {
            const bool changed = h / 6 == edition % 4;
            s += "event 1 1 " + std::to_string(sid) + " " + utcText(kFrom + h * 3600) + " 60 Show " +
                 std::to_string(sid) + "-" + std::to_string(h) + (changed ? " take " + std::to_string(edition) : "") +
                 " | About show " + std::to_string(h) + "\n";
        }
    return s;
}

velmtest::VelmhostRun velmfeed(const std::string& scheduleFile, const std::string& out,
                               const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {VELMFEED_PATH, "--schedule", scheduleFile, "--out", out, "--compress", "cycle", "--allow-stale"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return velmtest::runProgram(argv, 60);
}

velmtest::VelmhostRun publish(const std::string& dir, const std::string& scheduleText, const std::string& out,
                              const std::vector<std::string>& extra = {})
{
    writeTextFile(dir + "/schedule.txt", scheduleText);
    return velmfeed(dir + "/schedule.txt", out, extra);
}

// Every file of a folder (dot files included), by name.
std::map<std::string, std::string> folderBytes(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : velmtest::namesIn(folder))
        if (name != "." && name != ".." && std::filesystem::is_regular_file(folder + "/" + name))
            out[name] = readTextFile(folder + "/" + name);
    return out;
}

// Unpacks a bzip2 (how 1) or gzip (how 2) file; empty when it does not unpack.
std::string unpacked(const std::string& packed, int how)
{
    std::string out(1 << 22, '\0');
    if (how == 1) {
        unsigned size = static_cast<unsigned>(out.size());
        if (BZ2_bzBuffToBuffDecompress(&out[0], &size, const_cast<char*>(packed.data()),
                                       static_cast<unsigned>(packed.size()), 0, 0) != BZ_OK)
            return "";
        out.resize(size);
        return out;
    }
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return "";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

// An index's records as a receiver takes them.
struct Listed {
    std::string name, md5;
    long size = 0;
    int compress = 0;
};

std::vector<Listed> records(const std::string& index)
{
    std::vector<Listed> out;
    auto field = [](const std::string& block, const std::string& tag) {
        const size_t from = block.find("<" + tag + ">"), to = block.find("</" + tag + ">");
        return from == std::string::npos || to == std::string::npos ? std::string()
                                                                    : block.substr(from + tag.size() + 2,
                                                                                   to - from - tag.size() - 2);
    };
    for (size_t at = index.find("<EPGFile>"); at != std::string::npos; at = index.find("<EPGFile>", at + 1)) {
        const std::string block = index.substr(at, index.find("</EPGFile>", at) - at);
        Listed l;
        l.name = field(block, "Name");
        l.md5 = field(block, "MD5");
        l.size = atol(field(block, "Size").c_str());
        const std::string packing = field(block, "Compress");
        l.compress = packing == "bzip2" ? 1 : packing == "gzip" ? 2 : 0;
        out.push_back(l);
    }
    return out;
}

// The listed names of the index in 'folder'.
std::set<std::string> listedNames(const std::string& folder)
{
    std::set<std::string> out;
    for (const Listed& l : records(readTextFile(folder + "/index.xml")))
        out.insert(l.name);
    return out;
}

struct Response {
    int status = 0;
    bool complete = false;  // the body has the length the headers announced
    std::string body;
};

// GET over HTTP/1.0 from 127.0.0.1.
Response httpGet(int port, const std::string& path)
{
    Response r;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return r;
    }
    const std::string request = "GET /" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return r;
    }
    std::string all;
    char buf[16384];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    close(fd);
    const size_t headEnd = all.find("\r\n\r\n");
    if (all.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos)
        return r;
    r.status = atoi(all.c_str() + all.find(' ') + 1);
    r.body = all.substr(headEnd + 4);
    const std::string head = all.substr(0, headEnd);
    const size_t length = head.find("Content-Length: ");
    r.complete = length != std::string::npos && atol(head.c_str() + length + 16) == static_cast<long>(r.body.size());
    return r;
}

// What the clients saw.
struct Tally {
    std::atomic<long> indexFetches{0}, fileFetches{0}, mismatches{0}, torn{0}, missing{0};
    std::mutex lock;
    std::set<std::string> indexes;  // the different index bodies seen
    std::vector<std::string> faults;

    void fault(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (faults.size() < 10)
            faults.push_back(what);
    }
};

// Holds a listed file's bytes to the index: its size, then the MD5 sum of its
// unpacked data.
void checkFile(const Listed& l, const std::string& bytes, const std::string& who, Tally& tally)
{
    if (static_cast<long>(bytes.size()) != l.size) {
        ++tally.torn;
        tally.fault(who + l.name + ": " + std::to_string(bytes.size()) + " bytes, the index gives " +
                    std::to_string(l.size));
        return;
    }
    const std::string data = l.compress ? unpacked(bytes, l.compress) : bytes;
    if (feed::md5Hex(data) != l.md5) {
        ++tally.mismatches;
        tally.fault(who + l.name + ": MD5 mismatch");
    }
}

// A receiver in a loop: the index, then each file it lists, checked as a
// receiver checks it.
void client(int port, const std::atomic<bool>& stop, Tally& tally)
{
    while (!stop) {
        const Response index = httpGet(port, "index.xml");
        ++tally.indexFetches;
        if (index.status != 200) {
            ++tally.missing;
            tally.fault("index.xml: status " + std::to_string(index.status));
            continue;
        }
        const std::string tail = "</Velmora>\n";
        if (!index.complete || index.body.size() < tail.size() ||
            index.body.compare(index.body.size() - tail.size(), tail.size(), tail) != 0) {
            ++tally.torn;
            tally.fault("index.xml: " + std::to_string(index.body.size()) + " bytes, torn");
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(tally.lock);
            tally.indexes.insert(index.body);
        }
        for (const Listed& l : records(index.body)) {
            const Response file = httpGet(port, l.name);
            ++tally.fileFetches;
            if (file.status != 200) {
                ++tally.missing;
                tally.fault(l.name + ": status " + std::to_string(file.status));
                continue;
            }
            if (!file.complete) {
                ++tally.torn;
                tally.fault(l.name + ": the body is shorter than its Content-Length");
                continue;
            }
            checkFile(l, file.body, "", tally);
        }
    }
}

TEST(FeedPublishingTest, RepublishingWhileClientsFetchNeverServesATornOrMismatchedFeed)
{
    const std::string dir = velmtest::freshDir("live-republish");
    const std::string www = dir + "/www";
    auto first = publish(dir, schedule(0), www);
    ASSERT_EQ(first.status, 0) << first.output;
    velmtest::HttpServer server(www);

    Tally tally;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back(client, server.port(), std::cref(stop), std::ref(tally));

    // Ten editions, each with one slot changed, while the clients read; the
    // grace period outlasts the test, so every earlier file stays.
    const int editions = 10;
    std::set<std::string> everListed = listedNames(www);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int published = 0;  // the last edition out: a slow machine gets fewer than ten in time
    for (int e = 1; e <= editions && std::chrono::steady_clock::now() < deadline; ++e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // A server in the middle of sending the index holds it open: what it
        // goes on reading must stay the edition it started with, whose files
        // still resolve to the bytes it lists.
        const std::string heldBytes = readTextFile(www + "/index.xml");
        const int held = open((www + "/index.xml").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        auto run = publish(dir, schedule(e), www, {"--keep-unlisted", "6"});
        EXPECT_EQ(run.status, 0) << run.output;
        if (run.status == 0)
            published = e;
        std::string rest(heldBytes.size() + 1, '\0');
        const ssize_t got = pread(held, &rest[0], rest.size(), 0);
        close(held);
        rest.resize(got > 0 ? static_cast<size_t>(got) : 0);
        ++tally.indexFetches;
        if (rest != heldBytes) {
            ++tally.torn;
            tally.fault("index.xml held open: " + std::to_string(rest.size()) + " bytes after the run, " +
                        std::to_string(heldBytes.size()) + " before");
        }
        for (const Listed& l : records(heldBytes)) {
            ++tally.fileFetches;
            if (!velmtest::fileExists(www + "/" + l.name)) {
                ++tally.missing;
                tally.fault("after edition " + std::to_string(e) + ": " + l.name + " is gone");
            } else {
                checkFile(l, readTextFile(www + "/" + l.name), "after edition " + std::to_string(e) + ": ", tally);
            }
        }
        const std::set<std::string> listed = listedNames(www);
        everListed.insert(listed.begin(), listed.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
    for (std::thread& t : clients)
        t.join();

    printf("live republish: %d editions, %ld index and %ld file fetches, %zu different indexes seen; "
           "%ld MD5 mismatches, %ld torn, %ld missing\n",
           published, tally.indexFetches.load(), tally.fileFetches.load(), tally.indexes.size(),
           tally.mismatches.load(), tally.torn.load(), tally.missing.load());
    std::string faults;
    for (const std::string& f : tally.faults)
        faults += f + "\n";
    EXPECT_EQ(tally.mismatches, 0) << faults;
    EXPECT_EQ(tally.torn, 0) << faults;
    EXPECT_EQ(tally.missing, 0) << faults;
    // The clients read while the feed changed under them.
    EXPECT_GE(tally.indexes.size(), 4u);
    EXPECT_GE(tally.fileFetches, 40);

    // Afterwards: the index, what it lists, and the earlier editions' files
    // within the grace period; no temporary files.
    const std::set<std::string> listed = listedNames(www);
    std::set<std::string> expected = everListed;
    expected.insert("index.xml");
    std::set<std::string> present;
    for (auto& [name, bytes] : folderBytes(www))
        present.insert(name);
    EXPECT_EQ(present, expected);
    EXPECT_GT(everListed.size(), listed.size() + 5);

    // velmfeed check notes the unlisted files.
    auto check = velmtest::runProgram({VELMFEED_PATH, "check", www});
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string unlistedNote =
        "unlisted: " + std::to_string(everListed.size() - listed.size()) + " files in the folder";
    EXPECT_NE(check.output.find(unlistedNote), std::string::npos) << check.output;

    // The same edition again with no grace period: only the index and what it
    // lists are left, and nothing listed was written anew.
    const auto before = folderBytes(www);
    auto run = publish(dir, schedule(published), www, {"--keep-unlisted", "0"});
    EXPECT_EQ(run.status, 0) << run.output;
    const auto after = folderBytes(www);
    std::set<std::string> left;
    for (auto& [name, bytes] : after) {
        left.insert(name);
        EXPECT_EQ(bytes, before.at(name)) << name;
    }
    std::set<std::string> onlyListed = listed;
    onlyListed.insert("index.xml");
    EXPECT_EQ(left, onlyListed);
    velmtest::removeTree(dir);
}

TEST(FeedPublishingTest, UnlistedFilesGoOnlyAfterTheGracePeriod)
{
    const std::string dir = velmtest::freshDir("grace");
    const std::string www = dir + "/www";
    ASSERT_EQ(publish(dir, schedule(0), www).status, 0);
    const std::set<std::string> firstListed = listedNames(www);
    writeTextFile(www + "/notes.txt", "the publisher's own file");
    // An old unlisted data file of some earlier run, two hours old.
    const std::string old = www + "/epg-20200101-00-0123456789ab.dat";
    writeTextFile(old, "old");
    const auto twoHoursAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(old, twoHoursAgo);

    struct Case {
        const char* keepHours;
        bool oldKept, delistedKept;
    };
    const Case cases[] = {
        {"6", true, true},     // both within the grace period
        {"1", false, true},    // the two-hour-old file goes; the one unlisted now stays
        {"0", false, false},   // nothing unlisted stays
    };
    int edition = 1;
    for (const Case& c : cases) {
        const std::set<std::string> before = listedNames(www);
        auto run = publish(dir, schedule(edition++), www, {"--keep-unlisted", c.keepHours});
        ASSERT_EQ(run.status, 0) << run.output;
        const std::set<std::string> now = listedNames(www);
        for (const std::string& name : before) {
            if (!now.count(name)) {
                EXPECT_EQ(velmtest::fileExists(www + "/" + name), c.delistedKept) << c.keepHours << " " << name;
            }
        }
        EXPECT_EQ(velmtest::fileExists(old), c.oldKept) << c.keepHours;
        for (const std::string& name : now)
            EXPECT_TRUE(velmtest::fileExists(www + "/" + name)) << name;
        // What velmfeed did not write is never removed.
        EXPECT_TRUE(velmtest::fileExists(www + "/notes.txt"));
    }
    EXPECT_FALSE(velmtest::fileExists(old));
    EXPECT_NE(firstListed, listedNames(www));

    // By default, six hours: a file unlisted for ten minutes less stays, one
    // unlisted for ten minutes more goes.
    const std::string younger = www + "/epg-20200101-06-0123456789ab.dat", older = www + "/epg-20200101-12-0123456789ab.dat";
    for (const auto& [path, age] : {std::pair{younger, std::chrono::minutes(6 * 60 - 10)},
                                    std::pair{older, std::chrono::minutes(6 * 60 + 10)}}) {
        writeTextFile(path, "unlisted");
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    }
    ASSERT_EQ(publish(dir, schedule(edition), www).status, 0);
    EXPECT_TRUE(velmtest::fileExists(younger));
    EXPECT_FALSE(velmtest::fileExists(older));
    velmtest::removeTree(dir);
}

TEST(FeedPublishingTest, AFailingRunLeavesTheFolderAsItWas)
{
    const std::string dir = velmtest::freshDir("failing-run");
    const std::string www = dir + "/www";
    const std::string services = dir + "/services";
    ASSERT_EQ(publish(dir, schedule(0), www, {"--services", services}).status, 0);
    std::filesystem::create_directories(www + "/taken/inside");

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool lockFolder;
    };
    const Case cases[] = {
        {"the service list cannot be written", {"--services", dir + "/nowhere/services"}, false},
        {"a folder has the index's name", {"--index", "taken"}, false},
        {"a folder has the index's name, the service list written beside", {"--index", "taken", "--services", services},
         false},
        {"another velmfeed is publishing", {"--services", services}, true},
    };
    for (const Case& c : cases) {
        const auto before = folderBytes(www);
        // An earlier edition's list, unlike the one this run would write.
        const std::string servicesBefore = "1 1 9 An earlier service\n";
        writeTextFile(services, servicesBefore);
        int held = -1;
        if (c.lockFolder) {
            held = open(www.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        // A changed edition: its data files would be new.
        auto run = publish(dir, schedule(1), www, c.extra);
        if (held >= 0)
            close(held);
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("velmfeed: "), std::string::npos) << c.name;
        EXPECT_EQ(folderBytes(www), before) << c.name << "\n" << run.output;
        EXPECT_EQ(readTextFile(services), servicesBefore) << c.name;
        EXPECT_FALSE(velmtest::fileExists(dir + "/nowhere")) << c.name;
    }
    velmtest::removeTree(dir);
}

TEST(FeedPublishingTest, AnEditionThatWouldWipeGuidesIsRefusedUnlessAllowed)
{
    const std::string dir = velmtest::freshDir("wipe-guard");
    const std::string www = dir + "/www";
    writeTextFile(dir + "/channels.map", "one.example 1 1 1 Channel 1\ntwo.example 1 1 2 Channel 2\n"
                                         "three.example 1 1 3 Channel 3\n");
    auto listing = [](const std::string& channel) {
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
        for (const char* c : {"one.example", "two.example", "three.example", "other.example"})
            x += std::string("<channel id=\"") + c + "\"><display-name>" + c + "</display-name></channel>\n";
        x += "<programme start=\"20260610000000 +0000\" stop=\"20260610010000 +0000\" channel=\"" + channel +
             "\"><title>News</title></programme>\n</tv>\n";
        return x;
    };

    struct Case {
        const char* name;
        std::string schedule;  // a schedule file, or
        std::string xmltv;     // an XMLTV listing with channels.map
        std::string published; // the schedule of the edition in the folder
        int status;            // without --allow-empty
        std::string message;   // in the output, naming what is wrong
    };
    const Case cases[] = {
        {"no events", "service 1 1 1 Channel 1\n", "", schedule(0), 1, "the edition has no events"},
        {"every channel of the listing unmapped", "", listing("other.example"), schedule(0), 1,
         "the edition has no events"},
        {"a mapped channel lost its programmes", schedule(1, false), "", schedule(0), 1,
         "channel 'Channel 3' (service 0x0001 0x0001 0x0003) has no programmes, and the published edition has"},
        {"a mapped channel the published edition lacks has no programmes", "", listing("one.example"),
         "service 1 1 1 Channel 1\nevent 1 1 1 2026-06-10T00:00:00Z 60 News\n", 0,
         "warning: channel 'Channel 2' (service 0x0001 0x0001 0x0002) has no programmes\n"},
    };
    for (const Case& c : cases) {
        velmtest::removeTree(www);
        ASSERT_EQ(publish(dir, c.published, www).status, 0) << c.name;
        auto run = [&](const std::vector<std::string>& extra) {
            if (c.xmltv.empty())
                return publish(dir, c.schedule, www, extra);
            writeTextFile(dir + "/listing.xml", c.xmltv);
            std::vector<std::string> argv = {VELMFEED_PATH, "--xmltv", dir + "/listing.xml", "--channels",
                                             dir + "/channels.map", "--out", www, "--compress", "cycle", "--allow-stale"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return velmtest::runProgram(argv, 60);
        };
        const auto before = folderBytes(www);
        auto refused = run({});
        EXPECT_EQ(refused.status, c.status) << c.name << "\n" << refused.output;
        EXPECT_NE(refused.output.find(c.message), std::string::npos) << c.name << "\n" << refused.output;
        if (c.status != 0) {
            EXPECT_EQ(folderBytes(www), before) << c.name;
            auto allowed = run({"--allow-empty"});
            EXPECT_EQ(allowed.status, 0) << c.name << "\n" << allowed.output;
            EXPECT_NE(allowed.output.find("velmfeed: warning: " + std::string(c.message)), std::string::npos)
                << c.name << "\n" << allowed.output;
            EXPECT_NE(readTextFile(www + "/index.xml"), before.at("index.xml")) << c.name;
        } else {
            EXPECT_NE(folderBytes(www), before) << c.name;
        }
    }
    velmtest::removeTree(dir);
}

}  // namespace
