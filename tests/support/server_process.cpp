/*
 * Starts a server child with fork and execvp, with its standard output on a pipe and its standard
 * error in a log file. The parent reads that pipe until the first newline or 20 seconds and takes
 * the number after "port " as the port. Failing to learn a port stops the child and throws. stop
 * and the destructor both go through stopChild, which sets pid_ to -1, so a child is signalled and
 * reaped once.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace velmtest {

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& folder,
                             const std::string& logFile)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both ends out of the exec'd program except the copy dup2 makes as its
    // standard output.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        // A test that dies takes its server along: no orphan holds the test
        // runner's output open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Exit status 126 marks a setup failure in the child and 127 a failed exec; either way the
        // pipe closes without a port line.
        if (log < 0 || dup2(log, STDERR_FILENO) < 0)
            _exit(126);
        // The test's working folder may lie under a /tmp the receiver root hides.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent drops its write end so a read returns 0 once the child's standard output closes,
    // ending the wait before the deadline.
    close(out[1]);
    std::string banner;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (banner.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            banner.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    const size_t at = banner.find("port ");
    if (at != std::string::npos)
        port_ = atoi(banner.c_str() + at + 5);
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("the server " + argv[0] + " did not start: " + banner);
    }
}

ServerProcess::~ServerProcess() { stop(); }

void stopChild(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls every 10 ms; any return other than 0 (reaped, or an error) ends the wait without
    // SIGKILL.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With -1 a second call returns at once.
    pid = -1;
}

void ServerProcess::stop() { stopChild(pid_); }

}  // namespace velmtest
