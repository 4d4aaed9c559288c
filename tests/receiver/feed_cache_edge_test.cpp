// A feed served as publishers serve it at scale: nginx as the origin serving
// the folder velmfeed publishes into, and a second nginx as a caching edge in
// front of it, both configured by examples/nginx-feed.conf (the configuration
// docs/publishing.md shows). Receivers fetch through the edge while editions are
// republished: every index they get resolves, every file arrives whole with
// the MD5 sum the index gives, data files come from the edge's cache, and the
// index never does (a receiver sees each new edition at once). Signed, the
// index's signature is served as the index is: once an edition is out, the
// index and signature fetched through the edge verify together, and receivers
// holding the publisher's key take the last edition.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "emu/log.h"
#include "epg/feed/epg_file_info.h"
#include "host/xmltree.h"
#include "tests/support/nginx_server.h"
#include "tests/support/signed_feed.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/check/feed_fetch.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/signify_format.h"

namespace {

using velmtest::NginxServer;
using velmtest::writeTextFile;

struct Response {
    int status = 0;  // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// GET 'path' from 127.0.0.1:'port' over HTTP/1.0, the body read to the end
// of the connection, so that a body cut short or running long shows against
// its Content-Length.
Response get(int port, const std::string& path)
{
    Response r;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return r;
    const timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                raw.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        return r;
    r.status = atoi(raw.c_str() + raw.find(' ') + 1);
    size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        pos = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// Three services, an hour-long programme each for two days; edition 'k'
// retitles the programmes of two six-hour slots, so each edition brings new
// data files and keeps the others.
std::string schedule(int k)
{
    const int64_t from = 1893456000;  // 2030-01-01T00:00:00Z
    std::string s;
    for (int sid = 1; sid <= 3; ++sid)
        s += "service 1 1 " + std::to_string(sid) + " Channel " + std::to_string(sid) + "\n";
    for (int h = 0; h < 48; ++h) {
        const int slot = h / 6;
        const int edition = slot == k % 8 || slot == (k + 3) % 8 ? k : 0;
        for (int sid = 1; sid <= 3; ++sid)
            s += "event 1 1 " + std::to_string(sid) + " " + feed::utcText(from + h * 3600) + " 60 Show " +
                 std::to_string(sid) + "-" + std::to_string(h) + " (edition " + std::to_string(edition) +
                 ") | About show " + std::to_string(h) + "\n";
    }
    return s;
}

// The nginx configuration of the example's part 'name', with what the
// example names replaced: each must be there, so the test and docs/publishing.md's
// configuration cannot part.
std::string exampleBlock(const std::string& name, const std::vector<std::pair<std::string, std::string>>& replace)
{
    std::string block = velmtest::nginxFeedExample(name);
    EXPECT_FALSE(block.empty()) << "examples/nginx-feed.conf has no part '# == " << name << "'";
    for (const auto& [what, with] : replace) {
        const size_t at = block.find(what);
        EXPECT_NE(at, std::string::npos) << "examples/nginx-feed.conf's " << name << " part has no '" << what << "'";
        if (at != std::string::npos)
            block.replace(at, what.size(), with);
    }
    return block;
}

// The example's origin serving 'www' and its edge in front of it, each in a
// folder of its own below 'dir'.
struct ExampleServers {
    ExampleServers(const std::string& dir, const std::string& www)
        : origin(dir + "/origin", exampleBlock("origin", {{"listen 8000;", "listen 127.0.0.1:@PORT@;"},
                                                          {"root /srv/www/epg;", "root " + www + ";"}})),
          edge(dir + "/edge", exampleBlock("edge", {{"/var/cache/nginx/epg", dir + "/edge/cache"},
                                                    {"listen 8080;", "listen 127.0.0.1:@PORT@;"},
                                                    {"http://origin.example:8000",
                                                     "http://127.0.0.1:" + std::to_string(origin.port())}}))
    {
    }
    // Either nginx failing to start (not installed, say) throws: the test fails.
    NginxServer origin, edge;
};

// What one receiver met, added up over the receivers at the end.
struct Figures {
    size_t indexFetches = 0, fileFetches = 0, hits = 0, indexHits = 0;
    size_t mismatches = 0, torn = 0, missing = 0, unreadable = 0;
    std::set<std::string> editions;  // the MD5s of the indexes seen
    std::vector<std::string> faults;  // the first few, for the failure message
    void fault(const std::string& what)
    {
        if (faults.size() < 10)
            faults.push_back(what);
    }
    void add(const Figures& o)
    {
        indexFetches += o.indexFetches, fileFetches += o.fileFetches, hits += o.hits, indexHits += o.indexHits;
        mismatches += o.mismatches, torn += o.torn, missing += o.missing, unreadable += o.unreadable;
        editions.insert(o.editions.begin(), o.editions.end());
        for (const std::string& f : o.faults)
            fault(f);
    }
};

// What a body says against its Content-Length: false when it was cut or ran on.
bool whole(const Response& r)
{
    const std::string length = r.header("content-length");
    return !length.empty() && std::to_string(r.body.size()) == length;
}

// One receiver's round through the edge: the index, read by the receiver's
// reader, and every file it lists, unpacked and held to its MD5 sum.
void fetchRound(int edge, Figures& f)
{
    const Response index = get(edge, "/index.xml");
    ++f.indexFetches;
    if (index.status != 200 || !whole(index)) {
        ++(index.status == 404 ? f.missing : f.torn);
        f.fault("index.xml: status " + std::to_string(index.status) + ", " + std::to_string(index.body.size()) +
                " bytes for a Content-Length of " + index.header("content-length"));
        return;
    }
    f.indexHits += index.header("x-cache-status") == "HIT";
    f.editions.insert(feed::md5Hex(index.body));
    XMLTreeParser parser("UTF-8");
    parser.Parse(index.body.data(), static_cast<int>(index.body.size()), 1);
    std::list<EPGFileInfo> infos;
    const std::string base = "http://127.0.0.1:" + std::to_string(edge) + "/";
    if (!readEPGFileInfos(&parser, base, infos) || infos.empty()) {
        ++f.unreadable;
        f.fault("index.xml: the receiver's reader gives no records");
        return;
    }
    for (const EPGFileInfo& info : infos) {
        const std::string name = std::string(info.url).substr(base.size());
        const Response file = get(edge, "/" + name);
        ++f.fileFetches;
        if (file.status != 200) {
            ++f.missing;
            f.fault(name + ": status " + std::to_string(file.status));
            continue;
        }
        f.hits += file.header("x-cache-status") == "HIT";
        if (!whole(file) || file.body.size() != static_cast<size_t>(info.size)) {
            ++f.torn;
            f.fault(name + ": " + std::to_string(file.body.size()) + " bytes, Content-Length " +
                    file.header("content-length") + ", the index's Size " + std::to_string(info.size));
            continue;
        }
        std::string data = file.body, why;
        if (info.compress != compressNone && !feed::unpackData(file.body, info.compress, 1 << 26, data, &why)) {
            ++f.mismatches;
            f.fault(name + ": " + why);
        } else if (feed::md5Hex(data) != std::string(info.md5)) {
            ++f.mismatches;
            f.fault(name + ": the MD5 of its data is not the index's " + std::string(info.md5));
        }
    }
}

// Whether an index and a signature, as fetched, are a pair the publisher's key
// verifies: both whole, the signature the publisher's over the index's bytes.
bool pairVerifies(const velmfeed::SignifyPublicKey& key, const Response& index, const Response& signature)
{
    if (index.status != 200 || signature.status != 200 || !whole(index) || !whole(signature))
        return false;
    try {
        return velmfeed::signifyVerify(key, velmfeed::readSignifySignature(signature.body), index.body);
    } catch (const std::runtime_error&) {
        return false;
    }
}

// What a fetcher met asking for an index and then its signature, as a
// receiver does, while editions went out.
struct Pairs {
    size_t fetched = 0, verified = 0;
    size_t acrossPublish = 0;  // not verifying, with a publish between the two fetches
    size_t broken = 0;         // not verifying, with none
    size_t signatureHits = 0;  // signatures the edge served from its cache
    std::string firstBroken;
};

TEST(FeedCacheEdgeTest, ReceiversThroughACachingEdgeGetEveryEditionWholeWhileItIsRepublished)
{
    // docs/publishing.md shows the configuration this test runs.
    const std::string readme = velmtest::readTextFile(std::string(VELM_SOURCE_DIR) + "/docs/publishing.md");
    for (const char* part : {"origin", "edge"})
        EXPECT_TRUE(readme.find("# == " + std::string(part) + "\n" + velmtest::nginxFeedExample(part)) !=
                    std::string::npos)
            << "docs/publishing.md does not show examples/nginx-feed.conf's " << part << " part as it stands";

    const std::string dir = velmtest::freshDir("feed-cache-edge");
    const std::string www = dir + "/www";
    const auto publish = [&](int k) {
        writeTextFile(dir + "/schedule.txt", schedule(k));
        const auto run = velmtest::runProgram({VELMFEED_PATH, "--schedule", dir + "/schedule.txt", "--out", www,
                                               "--hours-per-file", "6", "--compress", "cycle"},
                                              30);
        EXPECT_EQ(run.status, 0) << run.output;
    };
    publish(0);

    ExampleServers servers(dir, www);
    const NginxServer &origin = servers.origin, &edge = servers.edge;

    // The headers of the policy, from the origin and through the edge: data
    // files of each packing immutable, the index to be asked for every time.
    const std::string immutable = "public, max-age=31536000, immutable";
    std::set<std::string> suffixes;
    for (const std::string& name : velmtest::namesIn(www)) {
        if (name == "index.xml") {
            for (int port : {origin.port(), edge.port()})
                EXPECT_EQ(get(port, "/index.xml").header("cache-control"), "no-cache") << port;
        } else if (name.compare(0, 4, "epg-") == 0 && suffixes.insert(name.substr(name.find(".dat"))).second) {
            for (int port : {origin.port(), edge.port()})
                EXPECT_EQ(get(port, "/" + name).header("cache-control"), immutable) << name << " " << port;
        }
    }
    EXPECT_EQ(suffixes, (std::set<std::string>{".dat", ".dat.bz2", ".dat.gz"}));
    // velmfeed's temporary files are not served.
    velmtest::writeTextFile(www + "/.velmfeed-partial", "half");
    EXPECT_EQ(get(origin.port(), "/.velmfeed-partial").status, 404);
    unlink((www + "/.velmfeed-partial").c_str());

    // Two receivers fetch through the edge, bounded in rounds and time, while
    // six more editions go out.
    emu::setLogSink(nullptr);
    std::vector<Figures> seen(2);
    std::atomic<bool> done{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    std::vector<std::thread> receivers;
    for (Figures& mine : seen)
        receivers.emplace_back([&] {
            for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < deadline; ++round) {
                const bool last = done;
                fetchRound(edge.port(), mine);
                if (last)
                    break;  // a round begun after the last edition went out
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    for (int k = 1; k <= 6; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        publish(k);
    }
    done = true;
    for (std::thread& t : receivers)
        t.join();
    emu::setLogSink(stderr);
    Figures figures;
    for (const Figures& f : seen)
        figures.add(f);

    printf("through the edge: %zu index fetches (%zu editions seen), %zu file fetches, %zu from the cache; "
           "%zu MD5 mismatches, %zu torn, %zu missing, %zu unreadable indexes\n",
           figures.indexFetches, figures.editions.size(), figures.fileFetches, figures.hits, figures.mismatches,
           figures.torn, figures.missing, figures.unreadable);
    std::string faults;
    for (const std::string& f : figures.faults)
        faults += f + "\n";
    EXPECT_EQ(figures.mismatches, 0u) << faults;
    EXPECT_EQ(figures.torn, 0u) << faults;
    EXPECT_EQ(figures.missing, 0u) << faults;
    EXPECT_EQ(figures.unreadable, 0u) << faults;
    EXPECT_GT(figures.fileFetches, 0u);
    EXPECT_GT(figures.hits, 0u) << "the edge served no data file from its cache";
    // The index is never served from the cache: receivers saw the editions go out.
    EXPECT_EQ(figures.indexHits, 0u);
    EXPECT_GE(figures.editions.size(), 3u);
    EXPECT_EQ(feed::md5Hex(get(edge.port(), "/index.xml").body),
              feed::md5Hex(velmtest::readTextFile(www + "/index.xml")))
        << "the edge does not serve the last edition's index";

    // And a receiver's own check of the last edition through the edge, with wget.
    const auto check = velmtest::runProgram({VELMFEED_PATH, "check", edge.url("index.xml")}, 60);
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(FeedCacheEdgeTest, ASignedEditionsIndexAndSignatureThroughTheEdgeVerifyTogetherOnceItIsOut)
{
    const std::string dir = velmtest::freshDir("feed-cache-edge-signed");
    const std::string www = dir + "/www", secretKey = dir + "/publisher.sec";
    const std::string keyLine = velmtest::makeKeyPair(dir, "publisher");
    const velmfeed::SignifyPublicKey key =
        velmfeed::readSignifyPublicKey(velmtest::readTextFile(dir + "/publisher.pub"));
    const auto publish = [&](int k) {
        try {
            velmtest::publishEdition(www, "Edition " + std::to_string(k), secretKey, 3);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "edition " << k << ": " << e.what();
        }
    };
    publish(0);
    ExampleServers servers(dir, www);
    const int edge = servers.edge.port();

    // The signature is served as the index is, from the origin and through the edge.
    for (const char* path : {"/index.xml", "/index.xml.sig"})
        for (int port : {servers.origin.port(), edge})
            EXPECT_EQ(get(port, path).header("cache-control"), "no-cache") << path << " from port " << port;

    // Two receivers holding the publisher's key, their group the index through
    // the edge; run until 'groupLines' group lines (a restart's load of the
    // cached index is one, an attempt another), then their guide.
    std::vector<std::string> roots = {dir + "/receiver1", dir + "/receiver2"};
    for (const std::string& root : roots) {
        for (const char* d : {"/etc", "/var/epgcache", "/var/tuxbox/config/enigma"})
            std::filesystem::create_directories(root + d);
        writeTextFile(root + "/var/tuxbox/config/enigma/services", "1 1 1 One\n");
        writeTextFile(root + "/var/tuxbox/config/enigma/config", "i:/velmora/epg/enableAutoDownload=1\n");
        writeTextFile(root + "/etc/VelmEPG.xml",
                      "<VelmoraEPG><EPGInfoURLGroup type=\"sequence\"><EPGInfoURL>" + servers.edge.url("index.xml") +
                          "</EPGInfoURL><PublicKey>" + keyLine +
                          "</PublicKey></EPGInfoURLGroup><EPGCacheFolder>/var/epgcache</EPGCacheFolder>"
                          "<CacheEPGFiles>true</CacheEPGFiles></VelmoraEPG>");
    }
    const auto receive = [&](int groupLines) {
        std::vector<velmtest::VelmhostRun> runs(roots.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < roots.size(); ++i)
            threads.emplace_back([&, i] {
                runs[i] = velmtest::runVelmhost(
                    roots[i], "wait-log " + std::to_string(groupLines) + "x [VelmEPG] group 60\nschedule 1 1 1\nquit\n",
                    {"--time-scale", "10"}, 90);
            });
        for (std::thread& t : threads)
            t.join();
        return runs;
    };
    // The guide holds edition 'k' alone: each title is its.
    const auto holdsOnly = [](const velmtest::VelmhostRun& run, int k) {
        const size_t titles = velmtest::occurrences(run.output, "Edition ");
        return titles > 0 && titles == velmtest::occurrences(run.output, "Edition " + std::to_string(k));
    };
    for (const velmtest::VelmhostRun& run : receive(1)) {
        EXPECT_NE(run.log.find("is signed by the group's key"), std::string::npos) << run.log;
        EXPECT_TRUE(holdsOnly(run, 0)) << run.output;
    }

    // Two fetchers ask the edge for the index and then its signature, bounded
    // in rounds and time, while six more editions go out. 'publishing' is odd
    // while velmfeed runs: a pair fetched with no run begun or ended between
    // its two fetches must verify.
    std::atomic<unsigned> publishing{0};
    std::atomic<bool> done{false};
    std::vector<Pairs> seen(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<std::thread> fetchers;
    for (Pairs& mine : seen)
        fetchers.emplace_back([&] {
            for (int round = 0; round < 5000 && !done && std::chrono::steady_clock::now() < deadline; ++round) {
                const unsigned before = publishing;
                const Response index = get(edge, "/index.xml"), signature = get(edge, "/index.xml.sig");
                const unsigned after = publishing;
                ++mine.fetched;
                mine.signatureHits += signature.header("x-cache-status") == "HIT";
                if (pairVerifies(key, index, signature)) {
                    ++mine.verified;
                } else if (before != after || before % 2 == 1) {
                    ++mine.acrossPublish;
                } else if (mine.broken++ == 0) {
                    mine.firstBroken = "index " + feed::md5Hex(index.body) + " (status " +
                                       std::to_string(index.status) + "), signature status " +
                                       std::to_string(signature.status) + ": " + signature.body;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    for (int k = 1; k <= 6; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ++publishing;
        publish(k);
        ++publishing;
        // The index's lifetime is none: the edge hands out this edition's pair at once.
        const Response index = get(edge, "/index.xml"), signature = get(edge, "/index.xml.sig");
        EXPECT_TRUE(pairVerifies(key, index, signature))
            << "edition " << k << ": the index and the signature through the edge do not verify together";
        EXPECT_EQ(feed::md5Hex(index.body), feed::md5Hex(velmtest::readTextFile(www + "/index.xml")))
            << "edition " << k << ": the edge does not serve the index just published";
    }
    done = true;
    for (std::thread& t : fetchers)
        t.join();
    Pairs pairs;
    for (const Pairs& p : seen) {
        pairs.fetched += p.fetched, pairs.verified += p.verified, pairs.acrossPublish += p.acrossPublish;
        pairs.broken += p.broken, pairs.signatureHits += p.signatureHits;
        if (pairs.firstBroken.empty())
            pairs.firstBroken = p.firstBroken;
    }
    printf("signed, through the edge: %zu index and signature pairs, %zu verified, %zu across a publish; "
           "%zu broken, %zu signatures from the cache\n",
           pairs.fetched, pairs.verified, pairs.acrossPublish, pairs.broken, pairs.signatureHits);
    EXPECT_EQ(pairs.broken, 0u) << "the first: " << pairs.firstBroken;
    EXPECT_EQ(pairs.signatureHits, 0u) << "the edge kept a signature";
    EXPECT_GT(pairs.verified, 0u);

    // Restarted, the receivers take the last edition through the edge.
    for (const velmtest::VelmhostRun& run : receive(2)) {
        EXPECT_EQ(run.log.find("does not verify"), std::string::npos) << run.log;
        EXPECT_TRUE(holdsOnly(run, 6)) << run.output;
    }
}

}  // namespace
