// The revezed command client, run as its own process against a fake daemon
// that the test serves on the daemon's socket in the test's private /tmp.

#include "tests/support/receiver_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kSocketPath[] = "/tmp/velmds.socket";

// Upper bound for any one exchange; a client that hangs fails instead of
// hanging the test.
constexpr int kTimeoutMs = 10000;

// Exit status of a child that was to be traced but may not be.
constexpr int kNoTraceStatus = 99;

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True when fd becomes readable (data, end of stream or error) in time.
bool waitReadable(int fd, int timeoutMs)
{
    const auto deadline = deadlineIn(timeoutMs);
    pollfd p { fd, POLLIN, 0 };
    for (;;) {
        const int r = poll(&p, 1, remainingMs(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// ---------------------------------------------------------------------------
// The daemon's side

class FakeDaemon {
public:
    FakeDaemon()
    {
        // Close-on-exec, so that closing it here really ends the listener.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, kSocketPath);
        listening_
            = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    }
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;
    ~FakeDaemon() { closeListener(); }

    bool listening() const { return listening_; }

    // True when a client has connected and waits to be accepted. A client that
    // connected and has exited since still counts.
    bool hasPendingConnection(int timeoutMs = 0) const { return fd_ >= 0 && waitReadable(fd_, timeoutMs); }

    // The next client's connection, or -1 if none comes in time.
    int acceptClient()
    {
        if (!hasPendingConnection(kTimeoutMs))
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    // Stops listening; connections not accepted yet are dropped.
    void closeListener()
    {
        if (fd_ < 0)
            return;
        close(fd_);
        fd_ = -1;
        unlink(kSocketPath);
    }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// What the daemon read over one connection, and how the client's side ended.
struct Received {
    std::string bytes;
    int end = -1; // 0: orderly end of stream; an errno value; -1: time ran out
};

// Reads until the client's side of the connection ends.
Received readToEnd(int conn)
{
    Received got;
    const auto deadline = deadlineIn(kTimeoutMs);
    char buf[8192];
    for (;;) {
        if (!waitReadable(conn, remainingMs(deadline)))
            return got;
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n > 0) {
            got.bytes.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            got.end = 0;
            return got;
        } else if (errno != EINTR) {
            got.end = errno;
            return got;
        }
    }
}

bool sendAll(int conn, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(conn, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A well-behaved daemon: waits for the command, answers with `reply` (maybe
// nothing), ends its side of the connection and then keeps reading until the
// client's side ends. So it records every byte the client sent and whether
// the client closed with part of the answer still unread (which the kernel
// reports to the daemon as a reset).
Received serve(FakeDaemon& daemon, const std::string& reply)
{
    Fd conn(daemon.acceptClient());
    if (conn.get() < 0)
        return {};
    if (!waitReadable(conn.get(), kTimeoutMs))
        return {};
    if (!sendAll(conn.get(), reply))
        return {};
    shutdown(conn.get(), SHUT_WR);
    return readToEnd(conn.get());
}

// ---------------------------------------------------------------------------
// The client's side

struct Outcome {
    bool finished = false; // ended within the time limit
    bool exited = false; // by exit rather than by a signal
    int code = -1; // exit status, or the signal that ended it
    std::string out, err;
};

// One run of the revezed program; argv[0] is the invocation name it gets.
class Client {
public:
    explicit Client(std::vector<std::string> argv)
        : argv_(std::move(argv))
    {
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Starts the program with standard input from /dev/null and both output
    // streams captured. A traced child stops with SIGTRAP as soon as it has
    // exec'd the program (PTRACE_TRACEME).
    bool start(bool traced = false)
    {
        std::vector<char*> argv;
        for (std::string& a : argv_)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        const int nullIn = open("/dev/null", O_RDONLY | O_CLOEXEC);

        pid_ = fork();
        if (pid_ == 0) {
            if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(kNoTraceStatus);
            if (nullIn < 0 || dup2(nullIn, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
                _exit(126);
            execv(REVEZED_PATH, argv.data());
            _exit(127);
        }
        if (nullIn >= 0)
            close(nullIn);
        close(out[1]);
        close(err[1]);
        out_.reset(out[0]);
        err_.reset(err[0]);
        return pid_ > 0;
    }

    // Collects the output until the program ends, and how it ended.
    Outcome finish()
    {
        Outcome o;
        const auto deadline = deadlineIn(kTimeoutMs);

        pollfd fds[2] = { { out_.fd, POLLIN, 0 }, { err_.fd, POLLIN, 0 } };
        std::string* sinks[2] = { &o.out, &o.err };
        int openStreams = 2;
        while (openStreams > 0) {
            const int r = poll(fds, 2, remainingMs(deadline));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --openStreams;
                }
            }
        }

        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                break;
            if ((r < 0 && errno != EINTR) || remainingMs(deadline) == 0)
                return o; // ~Client kills it
            usleep(1000);
        }
        pid_ = -1;
        o.finished = true;
        if (WIFEXITED(status)) {
            o.exited = true;
            o.code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            o.code = WTERMSIG(status);
        }
        return o;
    }

private:
    struct Pipe {
        int fd = -1;
        void reset(int f)
        {
            if (fd >= 0)
                close(fd);
            fd = f;
        }
        ~Pipe() { reset(-1); }
    };

    std::vector<std::string> argv_;
    pid_t pid_ = -1;
    Pipe out_, err_;
};

std::vector<std::string> revezedArgs(std::vector<std::string> args)
{
    args.insert(args.begin(), "revezed");
    return args;
}

// The client ended by itself, with status 0 and nothing on standard output.
::testing::AssertionResult endedQuietly(const Outcome& o)
{
    if (!o.finished)
        return ::testing::AssertionFailure() << "revezed did not end in time";
    if (!o.exited)
        return ::testing::AssertionFailure() << "revezed was killed by signal " << o.code << ", stderr: " << o.err;
    if (o.code != 0)
        return ::testing::AssertionFailure() << "exit status " << o.code;
    if (!o.out.empty())
        return ::testing::AssertionFailure() << "standard output: " << o.out;
    return ::testing::AssertionSuccess();
}

std::string perrorLine(const char* what, int err) { return std::string(what) + ": " + std::strerror(err) + "\n"; }

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class RevezedTest : public ReceiverRootTest { };

// ---------------------------------------------------------------------------

TEST_F(RevezedTest, SendsTheJoinedArgumentsByteForByte)
{
    const std::string x1023(1023, 'x');
    const std::string a1021(1021, 'a');
    const std::string l511(511, 'l'), r511(511, 'r');
    const struct {
        std::vector<std::string> args;
        std::string wire;
    } cases[] = {
        { { "a", "@", "b" }, "a & b" },
        { { "@" }, "@" }, // the first argument is never replaced
        { { "@", "@" }, "@ &" },
        { { "a", "@", "@" }, "a & &" },
        { { "@@" }, "@@" },
        { { "a", "@@", "a@b", "@b", "b@" }, "a @@ a@b @b b@" },
        { { "a", " @" }, "a  @" },
        { { "a", "&" }, "a &" },
        { { "a", "" }, "a " },
        { { "", "a" }, " a" },
        { { "a", "", "", "b" }, "a   b" },
        { { "epg", "download", "now" }, "epg download now" },
        { { "two words", "line\nbreak" }, "two words line\nbreak" },
        // The longest command there is room for goes out whole.
        { { x1023 }, x1023 },
        { { l511, r511 }, l511 + " " + r511 },
        { { a1021, "@" }, a1021 + " &" },
    };

    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    for (const auto& c : cases) {
        SCOPED_TRACE(
            "expected on the wire: \"" + c.wire.substr(0, 40) + "\", " + std::to_string(c.wire.size()) + " bytes");
        Client client(revezedArgs(c.args));
        ASSERT_TRUE(client.start());
        const Received got = serve(daemon, "");
        const Outcome o = client.finish();

        EXPECT_EQ(got.bytes, c.wire); // no terminating zero, no newline
        EXPECT_EQ(got.end, 0);
        EXPECT_TRUE(endedQuietly(o));
        EXPECT_EQ(o.err, "");
        EXPECT_FALSE(daemon.hasPendingConnection()) << "more than one connection";
    }
}

// The answer is read once, at most 255 bytes of it, and dropped. When the
// client closes with answer bytes still unread, the daemon sees a reset
// instead of an orderly end: 255 bytes must all be taken, 256 must not.
TEST_F(RevezedTest, ReadsOneAnswerOfAtMost255BytesAndDropsIt)
{
    const struct {
        size_t replySize;
        int daemonSees;
    } cases[] = {
        { 0, 0 },
        { 3, 0 },
        { 255, 0 },
        { 256, ECONNRESET },
        { 4000, ECONNRESET },
    };

    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    for (const auto& c : cases) {
        SCOPED_TRACE("answer of " + std::to_string(c.replySize) + " bytes");
        std::string reply(c.replySize, 'r');
        if (!reply.empty())
            reply.back() = '\n';
        Client client(revezedArgs({ "status" }));
        ASSERT_TRUE(client.start());
        const Received got = serve(daemon, reply);
        const Outcome o = client.finish();

        EXPECT_EQ(got.bytes, "status");
        EXPECT_EQ(got.end, c.daemonSees) << std::strerror(got.end);
        EXPECT_TRUE(endedQuietly(o)); // the answer is not echoed
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(RevezedTest, DaemonThatClosesWithoutAnsweringEndsTheClient)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    Client client(revezedArgs({ "standby" }));
    ASSERT_TRUE(client.start());

    std::string got;
    {
        Fd conn(daemon.acceptClient());
        ASSERT_GE(conn.get(), 0);
        ASSERT_TRUE(waitReadable(conn.get(), kTimeoutMs));
        char buf[2048];
        const ssize_t n = recv(conn.get(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.assign(buf, static_cast<size_t>(n));
    } // closed without a word
    const Outcome o = client.finish();

    EXPECT_EQ(got, "standby");
    EXPECT_TRUE(endedQuietly(o));
    EXPECT_EQ(o.err, "");
}

TEST_F(RevezedTest, WithoutArgumentsPrintsUsageAndConnectsNowhere)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    for (const char* name : { "revezed", "/usr/bin/rvz" }) {
        Client client({ name });
        ASSERT_TRUE(client.start());
        const Outcome o = client.finish();

        EXPECT_TRUE(endedQuietly(o));
        EXPECT_EQ(o.err, std::string("usage: ") + name + " command\n");
        EXPECT_FALSE(daemon.hasPendingConnection());
    }
}

// Commands that do not fit the 1023 bytes (or are empty, so that nothing
// would go over the wire while the client waits for an answer) are refused
// before any connection is made.
TEST_F(RevezedTest, RefusesCommandsThatCannotBeSent)
{
    const std::string x1023(1023, 'x');
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        { { std::string(1024, 'x') }, "too long" },
        { { std::string(512, 'l'), std::string(511, 'r') }, "too long" },
        { { x1023, "" }, "too long" },
        { { x1023, "@" }, "too long" },
        { { "a", x1023 }, "too long" },
        { { std::string(100000, 'x'), "y" }, "too long" },
        { { "" }, "empty" },
    };

    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    for (const auto& c : cases) {
        size_t joined = c.args.size() - 1;
        for (const auto& a : c.args)
            joined += a.size();
        SCOPED_TRACE(std::to_string(c.args.size()) + " arguments, " + std::to_string(joined) + " bytes joined");
        Client client(revezedArgs(c.args));
        ASSERT_TRUE(client.start());
        const Outcome o = client.finish();

        EXPECT_TRUE(endedQuietly(o));
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
        EXPECT_FALSE(daemon.hasPendingConnection());
    }
}

TEST_F(RevezedTest, NoDaemonListeningIsReportedWithTheSystemsReason)
{
    // No socket at all.
    {
        Client client(revezedArgs({ "status" }));
        ASSERT_TRUE(client.start());
        const Outcome o = client.finish();
        EXPECT_TRUE(endedQuietly(o));
        EXPECT_EQ(o.err, perrorLine("ERROR connecting", ENOENT));
    }
    // The socket left behind by a daemon that has gone.
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(stale, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, kSocketPath);
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        close(stale);

        Client client(revezedArgs({ "status" }));
        ASSERT_TRUE(client.start());
        const Outcome o = client.finish();
        EXPECT_TRUE(endedQuietly(o));
        EXPECT_EQ(o.err, perrorLine("ERROR connecting", ECONNREFUSED));
    }
}

// A daemon that drops the connection with the command unread resets it; the
// client's read fails.
TEST_F(RevezedTest, FailedReadIsReported)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    Client client(revezedArgs({ "status" }));
    ASSERT_TRUE(client.start());
    {
        Fd conn(daemon.acceptClient());
        ASSERT_GE(conn.get(), 0);
        ASSERT_TRUE(waitReadable(conn.get(), kTimeoutMs));
    }
    const Outcome o = client.finish();

    EXPECT_TRUE(endedQuietly(o));
    EXPECT_EQ(o.err, perrorLine("ERROR read", ECONNRESET));
}

// The daemon goes away between the client's connect and its write. The write
// then fails with EPIPE, and the client must report it rather than die of
// SIGPIPE. The client is stepped through its system calls under ptrace and
// held right after connect while the daemon stops listening.
TEST_F(RevezedTest, DaemonGoneBeforeTheWriteIsReportedNotFatal)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    Client client(revezedArgs({ "status" }));
    ASSERT_TRUE(client.start(/*traced=*/true));
    const pid_t pid = client.pid();

    const auto waitStop = [pid](int* status) {
        const auto deadline = deadlineIn(kTimeoutMs);
        for (;;) {
            const pid_t r = waitpid(pid, status, WNOHANG);
            if (r == pid)
                return true;
            if ((r < 0 && errno != EINTR) || remainingMs(deadline) == 0)
                return false;
            usleep(100);
        }
    };

    int status = 0;
    ASSERT_TRUE(waitStop(&status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoTraceStatus)
        GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << "status " << status;
    ASSERT_EQ(
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)), 0);

    bool connected = false;
    long passSignal = 0;
    for (int stops = 0; stops < 100000 && !connected; ++stops) {
        ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(passSignal)), 0);
        ASSERT_TRUE(waitStop(&status));
        ASSERT_TRUE(WIFSTOPPED(status)) << "revezed ended before connecting, status " << status;
        passSignal = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80))
            connected = daemon.hasPendingConnection();
        else
            passSignal = WSTOPSIG(status);
    }
    ASSERT_TRUE(connected);
    daemon.closeListener();
    ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(passSignal)), 0);
    const Outcome o = client.finish();

    EXPECT_TRUE(endedQuietly(o));
    EXPECT_TRUE(startsWith(o.err, "ERROR write: ")) << o.err;
}

} // namespace
