// The host's command runner and file digest.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/econsole.h"
#include "host/md5.h"
#include "tests/support/test_paths.h"

namespace {

// Records each appClosed call: the last status, whether it came on a thread other than the one
// that built this object, and how many calls came; status starts at -2, a value no case expects.
struct Ends : SigC::Object {
    std::atomic<int> count{0};
    std::atomic<int> status{-2};
    std::atomic<bool> onOtherThread{false};
    std::thread::id caller = std::this_thread::get_id();
    void closed(int s)
    {
        status = s;
        onOtherThread = std::this_thread::get_id() != caller;
        ++count;
    }
    // Polls count every 5 ms until it reaches n or the deadline passes, then reports whether n was
    // reached, so a signal that never comes fails after 10 seconds by default instead of hanging
    // the test.
    bool waitFor(int n, int seconds = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (count < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return count >= n;
    }
};

TEST(ConsoleAppTest, EndIsReportedOnceEvenWhenConnectedLate)
{
    struct Case {
        const char* command;
        int status;
    } cases[] = {{"exit 3", 3}, {"true", 0}, {"no-such-command-here", 127}};
    for (auto& c : cases) {
        Ends ends;
        eConsoleAppContainer app(c.command);
        // The slot connects only after the command has ended, so its end must still be delivered
        // to a late connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it has ended by now
        app.appClosed.connect(SigC::slot(ends, &Ends::closed));
        ASSERT_TRUE(ends.waitFor(1)) << c.command;
        EXPECT_EQ(ends.status, c.status) << c.command;
        EXPECT_TRUE(ends.onOtherThread);
        // Waits a little longer so that a second, duplicated report would be counted before count
        // is checked to be exactly 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ends.count, 1) << c.command;
        EXPECT_FALSE(app.running());
    }
}

TEST(ConsoleAppTest, KillEndsTheWholeProcessGroup)
{
    std::string dir = velmtest::freshDir("console");
    std::string pidFile = dir + "/child.pid";
    Ends ends;
    // The shell writes its background sleep's pid to the file and waits on it; ending only the
    // shell would leave that sleep running.
    eConsoleAppContainer app("sleep 30 & echo $! > " + pidFile + "; wait");
    app.appClosed.connect(SigC::slot(ends, &Ends::closed));
    pid_t child = 0;
    // Polls up to 500 times at 10 ms, about 5 seconds, until the file holds a positive pid; an
    // empty or partial file reads as 0 through atoi.
    for (int i = 0; i < 500 && child <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        child = atoi(velmtest::readTextFile(pidFile).c_str());
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(app.running());
    app.kill();
    ASSERT_TRUE(ends.waitFor(1));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Signal 0 sends nothing and only checks the process; the call fails once no such process
        // exists.
        gone = ::kill(child, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the shell's background child survived kill()";
    velmtest::removeTree(dir);
}

TEST(ConsoleAppTest, DeletingARunningCommandEndsIt)
{
    Ends ends;
    auto* app = new eConsoleAppContainer("sleep 30");
    app->appClosed.connect(SigC::slot(ends, &Ends::closed));
    auto begin = std::chrono::steady_clock::now();
    // The command would run for 30 seconds, so deleting it within the 10-second bound shows the
    // destructor ends it rather than waiting for it to finish.
    delete app;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST(Md5FileTest, DigestOfAFileAndFailureForAMissingOne)
{
    std::string dir = velmtest::freshDir("md5");
    velmtest::writeTextFile(dir + "/abc", "abc");
    unsigned char digest[16];
    ASSERT_EQ(md5_file((dir + "/abc").c_str(), 1, digest), 0);
    const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                        0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    // Compares against the expected 16-byte digest of the three-byte file.
    EXPECT_EQ(memcmp(digest, expected, 16), 0);
    // A file that does not exist must give a nonzero result, whatever digest holds.
    EXPECT_NE(md5_file((dir + "/missing").c_str(), 1, digest), 0);
    velmtest::removeTree(dir);
}

}  // namespace
