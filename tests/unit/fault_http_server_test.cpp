// The tests' faulty HTTP server does what each fault says, as real wget sees it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include "tests/support/fault_http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::Fault;
using velmtest::FaultHttpServer;
using velmtest::readTextFile;
using velmtest::writeTextFile;

// What one wget run left behind: its exit status and messages, the bytes it saved to the output
// file, and the wall time the run took, measured on the steady clock so that a change of the
// system clock cannot shorten or lengthen it.
struct Fetch {
    velmtest::VelmhostRun run;  // wget's exit status and messages
    std::string body;
    double seconds;
};

// wget as the plug-in runs it: one try, a time-out of two seconds.
Fetch fetch(const std::string& url, const std::string& out)
{
    const auto start = std::chrono::steady_clock::now();
    Fetch f;
    // --no-config keeps any wgetrc from changing these settings, -T 2 bounds each network wait at
    // two seconds and --tries=1 forbids retries, so a stalled server ends the run with a time-out
    // after about two seconds.
    f.run = velmtest::runProgram({"/usr/bin/wget", "--no-config", "-T", "2", "--tries=1", "-O", out, url}, 10);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read whether or not wget succeeded; every refused fetch is expected to have left 0 bytes.
    f.body = readTextFile(out);
    return f;
}

// Exactly 1000 bytes: the ten digits appended 100 times, so any prefix, such as the first 500
// bytes a cut body keeps, is known in advance.
std::string thousandBytes()
{
    std::string text;
    while (text.size() < 1000)
        text += "0123456789";
    return text;
}

// Each case names a path, the fault set on it (none for the plain file), and what wget must show:
// its exit status, the size it saved, how the saved body starts, a phrase in its messages and a
// lower bound on the time it took.
TEST(FaultHttpServerTest, EachFaultReachesWgetAsSaid)
{
    const std::string dir = velmtest::freshDir("faults");
    const std::string www = dir + "/www";
    const std::string file = thousandBytes();
    // 16 << 20 is 16 MiB, computed as an int and then widened; it fits in an int.
    const uint64_t huge = 16 << 20;
    struct Case {
        std::string path;
        std::optional<Fault> fault;
        int status;                 // wget's: 0 done, 4 network failure, 8 error response
        long size;                  // of what wget saved; -1: not looked at
        std::string bodyStarts;
        std::string says;           // in wget's messages
        // A lower bound only: 0 puts no limit, the stall must last at least wget's two-second
        // time-out, and the drip and throttled cases must take at least 0.9 s and 0.29 s.
        double atLeastSeconds;
    } cases[] = {
        {"/unavailable.xml", Fault::status(503), 8, 0, "", "ERROR 503", 0},
        {"/missing.xml", Fault::status(404), 8, 0, "", "ERROR 404", 0},
        {"/page.xml", Fault::errorPage(), 0, -1, "<!DOCTYPE html>", "saved", 0},
        {"/cut.dat", Fault::cutBody(), 4, 500, file.substr(0, 500), "Connection closed at byte 500", 0},
        {"/longer.dat", Fault::longerLength(), 4, 1000, file, "Connection closed at byte 1000", 0},
        {"/shorter.dat", Fault::shorterLength(), 0, 500, file.substr(0, 500), "saved [500/500]", 0},
        {"/stall.dat", Fault::stallAfterHeaders(), 4, 0, "", "Connection timed out", 2},
        {"/drip.dat", Fault::slowDrip(100), 0, 10, "0123456789", "saved [10/10]", 0.9},
        {"/slow.dat", Fault::throttled(250, 100), 0, 1000, file, "saved [1000/1000]", 0.29},
        {"/loop.xml", Fault::redirectLoop(), 8, 0, "", "20 redirections exceeded", 0},
        {"/a.xml", Fault::redirectTo("/b.xml"), 8, 0, "", "20 redirections exceeded", 0},  // and back
        {"/moved.xml", Fault::redirectTo("/plain.dat"), 0, 1000, file, "saved", 0},
        {"/huge.xml", Fault::hugeBody(huge, "<event/>\n"), 0, static_cast<long>(huge), "<event/>\n<event/>\n", "saved", 0},
        {"/reset-after-headers.dat", Fault::resetAfterHeaders(), 4, 0, "", "Connection reset by peer", 0},
        {"/reset.dat", Fault::resetAtOnce(), 4, 0, "", "Connection reset by peer", 0},
        {"/plain.dat", std::nullopt, 0, 1000, file, "saved", 0},
    };
    // The files behind these paths all hold the same 1000 bytes, so the faults that cut or stretch
    // a body can be checked against known prefixes; paths not written here are left to their fault
    // alone.
    for (const char* name : {"/cut.dat", "/longer.dat", "/shorter.dat", "/stall.dat", "/reset-after-headers.dat",
                             "/plain.dat", "/slow.dat"})
        writeTextFile(www + name, file);
    // The drip file gets only the first ten bytes, which keeps the slow case short; its case
    // expects "saved [10/10]".
    writeTextFile(www + "/drip.dat", file.substr(0, 10));

    FaultHttpServer server(www);
    // Every fault is set before the first fetch, so a redirect finds its target's fault already in
    // place.
    for (const Case& c : cases)
        if (c.fault)
            server.setFault(c.path, *c.fault);
    // /b.xml is no case of its own: it sends the redirect of /a.xml back, and the two form a loop
    // that wget abandons after 20 redirections, like the loop on a single path.
    server.setFault("/b.xml", Fault::redirectTo("/a.xml"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string out = dir + "/got";
        // Removed before each fetch, so a body left by the previous case cannot pass for this
        // one's.
        unlink(out.c_str());
        const Fetch f = fetch(server.url(c.path), out);
        EXPECT_EQ(f.run.status, c.status) << f.run.output;
        if (c.size >= 0) {
            EXPECT_EQ(static_cast<long>(f.body.size()), c.size);
        }
        // compare over the length of bodyStarts is a starts-with check: an empty bodyStarts always
        // matches, and a body shorter than it compares unequal.
        EXPECT_EQ(f.body.compare(0, c.bodyStarts.size(), c.bodyStarts), 0) << f.body.substr(0, 100);
        EXPECT_NE(f.run.output.find(c.says), std::string::npos) << f.run.output;
        EXPECT_GE(f.seconds, c.atLeastSeconds);
        // The server's request log must hold wget's request line for the path, in quotes, which
        // shows the fetch reached this server.
        EXPECT_NE(server.requests().find("\"GET " + c.path + " HTTP/1.1\""), std::string::npos)
            << server.requests();
    }
    velmtest::removeTree(dir);
}

// Sends a request on a socket of its own and reads until the end of the headers.
int requestHeadersOnly(int port, const std::string& path)
{
    // SOCK_CLOEXEC keeps the socket out of any program the test executes afterwards, such as the
    // wget runs below.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Any failure gives -1; the caller asserts a non-negative descriptor.
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    // An HTTP/1.0 request with no Host header, ended by the blank line.
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (write(s, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return -1;
    std::string head;
    char buf[512];
    // Reads until the blank line that ends the headers; body bytes that came in the same read are
    // discarded with head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        struct pollfd p = {s, POLLIN, 0};
        // Each read waits at most 5 s; a time-out, an error or a closed connection before the
        // headers end gives -1.
        ssize_t n = poll(&p, 1, 5000) > 0 ? read(s, buf, sizeof buf) : -1;
        if (n <= 0)
            return -1;
        head.append(buf, static_cast<size_t>(n));
    }
    // The connection is left open and handed to the caller, who must close it.
    return s;
}

// A stalled connection holds neither the other requests nor the server's end;
// faults set or cleared take effect at the next request.
TEST(FaultHttpServerTest, AStallHoldsNothingElseAndFaultsChangeAtOnce)
{
    const std::string dir = velmtest::freshDir("faults");
    writeTextFile(dir + "/www/plain.dat", "plain");
    // Held in a unique_ptr so it can be destroyed part-way through the test, while the stalled
    // socket is still open.
    auto server = std::make_unique<FaultHttpServer>(dir + "/www");
    server->setFault("/stall.dat", Fault::stallAfterHeaders());
    // The stalled connection is opened first, so every fetch below runs while it is held.
    const int stalled = requestHeadersOnly(server->port(), "/stall.dat");
    ASSERT_GE(stalled, 0);

    EXPECT_EQ(fetch(server->url("plain.dat"), dir + "/got").body, "plain");
    // A fault set on a running server applies to the very next request: the 500 makes wget exit
    // with 8.
    server->setFault("/plain.dat", Fault::status(500));
    EXPECT_EQ(fetch(server->url("plain.dat"), dir + "/got").run.status, 8);
    server->clearFault("/plain.dat");
    EXPECT_EQ(fetch(server->url("plain.dat"), dir + "/got").body, "plain");

    const auto start = std::chrono::steady_clock::now();
    // Destroying the server must not wait on the stalled connection: it must finish within 3 s
    // although a client still holds a connection that never got its body.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    struct pollfd p = {stalled, POLLIN, 0};
    // Once the server is gone the stalled socket must become readable within 2 s.
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the stalled connection outlived the server";
    char c;
    // 0 means the server closed its end and a negative result an error such as a reset; any byte
    // of data fails the test.
    EXPECT_LE(read(stalled, &c, 1), 0);
    close(stalled);
    velmtest::removeTree(dir);
}

}  // namespace
