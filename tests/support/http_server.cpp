#include "tests/support/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_paths.h"

namespace velmtest {

HttpServer::HttpServer(const std::string& folder)
{
    logFile_ = folder + ".http.log";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDERR_FILENO);
        // The test's working folder may lie under a /tmp the receiver root hides.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
               folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // "Serving HTTP on 127.0.0.1 port 40321 (http://127.0.0.1:40321/) ..."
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
    size_t at = banner.find(" port ");
    if (at != std::string::npos)
        port_ = atoi(banner.c_str() + at + 6);
    if (port_ <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("the HTTP server did not start: " + banner);
    }
}

HttpServer::~HttpServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string HttpServer::requests() const { return readTextFile(logFile_); }

}  // namespace velmtest
