/*
 * Runs programs as children with a timeout, collecting standard output and error as one text.
 * runVelmhost and runVelmhostInLocale build velmhost's command line on top of runProgram. Each
 * velmhost run writes its script to a numbered file beside the root and reads back the log file
 * velmhost was told to write, so runs in one process use separate files.
 */
#include "tests/support/velmhost_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "tests/support/test_paths.h"

namespace velmtest {

VelmhostRun runProgram(const std::vector<std::string>& args, int timeoutSeconds)
{
    VelmhostRun result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        // Both streams share one pipe, so their text interleaves in the order written.
        dup2(out[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        // A child that reads its input gets end of file instead of the test runner's input.
        dup2(devnull, STDIN_FILENO);
        // A child of a test that runs inside a private namespace makes its own.
        unsetenv("VELM_PRIVATE_NAMESPACE");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv takes args[0] as a path and does not search PATH.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed; output read so far is kept.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        // Each wait lasts at most a second, or what is left before the deadline, whichever is
        // shorter.
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            // Read returns 0 only when every copy of the write end is closed, the child's and any
            // its own children hold.
            if (n <= 0)
                break;
            result.output.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a killed run or an end other than a normal exit, such as a signal. Otherwise
    // this is the exit code, e.g. 127 when exec failed.
    result.status = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

// velmhost's command line after 'args' (a program that starts it, or nothing).
VelmhostRun runVelmhostAfter(std::vector<std::string> args, const std::string& root, const std::string& script,
                             const std::vector<std::string>& extra, int timeoutSeconds)
{
    static std::atomic<int> counter(0);
    // Files are named "<root>.run0", "<root>.run1" and so on; the counter gives each run in the
    // process its own script and log.
    std::string base = root + ".run" + std::to_string(counter++);
    writeTextFile(base + ".script", script);
    std::string logFile = base + ".log";
    for (const std::string& a : {std::string(VELMHOST_PATH), std::string("--root"), root, std::string("--plugins"),
                                 std::string(VELM_PLUGIN_DIR), std::string("--script"), base + ".script",
                                 std::string("--log"), logFile})
        args.push_back(a);
    // 'extra' follows --log, at the end of the command line.
    args.insert(args.end(), extra.begin(), extra.end());
    VelmhostRun run = runProgram(args, timeoutSeconds);
    // The log is read after a timeout too; a run that never wrote it gives an empty log.
    run.log = readTextFile(logFile);
    return run;
}

}  // namespace

VelmhostRun runVelmhost(const std::string& root, const std::string& script, const std::vector<std::string>& extra,
                        int timeoutSeconds)
{
    return runVelmhostAfter({}, root, script, extra, timeoutSeconds);
}

VelmhostRun runVelmhostInLocale(const std::string& root, const std::string& script,
                                const std::vector<std::string>& env, const std::vector<std::string>& extra,
                                int timeoutSeconds)
{
    // env -u removes each named variable first; the 'env' entries follow as env's own arguments,
    // so only the locale settings given reach velmhost.
    std::vector<std::string> prefix = {"/usr/bin/env", "-u", "LANGUAGE", "-u", "LANG", "-u", "LC_ALL",
                                       "-u", "LC_MESSAGES", "-u", "LOCPATH"};
    prefix.insert(prefix.end(), env.begin(), env.end());
    return runVelmhostAfter(prefix, root, script, extra, timeoutSeconds);
}

}  // namespace velmtest
