/*
 * Runs nginx as a child process whose configuration, pid file, logs and temporary folders all lie
 * in one work folder. The constructor makes the folder and calls start, which picks a free port,
 * puts it into the caller's http block, writes nginx.conf around it, forks and execs nginx with
 * its output sent to nginx.out, then polls for the pid file. Because the chosen port can be taken
 * before nginx binds it, start is retried on "Address already in use", with a new port each time.
 * The destructor stops the child through stopChild.
 */
#include "tests/support/nginx_server.h"
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_paths.h"

namespace velmtest {
namespace {

// The search resumes after the inserted text, so a replacement that contains 'what' is not
// replaced again; each "@PORT@" becomes, say, "40321".
void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

// Binding port 0 makes the system pick a free port, which getsockname reads back. The socket is
// then closed, so the port is free only at that moment and another process may take it.
int freeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    close(fd);
    return ntohs(a.sin_port);
}

// Finds "\n# == NAME\n" and returns the text from the next line up to the next marker's leading
// newline, inclusive. For "\n# == a\nX\n# == b\n" and "a" it returns "X\n". A marker on the file's
// very first line has no newline before it and is not found.
std::string nginxFeedExample(const std::string& name)
{
    const std::string text = readTextFile(std::string(VELM_SOURCE_DIR) + "/examples/nginx-feed.conf");
    const std::string marker = "\n# == ";
    const size_t at = text.find(marker + name + "\n");
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + marker.size() + name.size() + 1;
    const size_t end = text.find(marker, begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

NginxServer::NginxServer(const std::string& folder, const std::string& httpBlock) : folder_(folder)
{
    // Only one level is made, so the parent must exist; an existing folder is fine.
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/temp").c_str(), 0755);
    std::string why;
    // Another process may take the chosen port before nginx binds it: a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(httpBlock, why))
            return;
        // Any other failure is not a port race, so retrying would not help.
        if (why.find("Address already in use") == std::string::npos)
            break;
    }
    throw std::runtime_error("nginx did not start in " + folder + ": " + why);
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start(const std::string& httpBlock, std::string& why)
{
    // A new port on every attempt.
    port_ = freeLocalPort();
    std::string block = httpBlock;
    replaceAll(block, "@PORT@", std::to_string(port_));
    const std::string& f = folder_;
    // As root nginx hands its temporary folders to the user it would run its
    // workers as ("nobody", who may not exist in the tests' namespace): root here.
    const std::string conf = std::string(geteuid() == 0 ? "user root;\n" : "") +
                             "daemon off;\n"
                             "master_process off;\n"
                             "worker_processes 1;\n"
                             "pid " + f + "/nginx.pid;\n"
                             "error_log " + f + "/error.log notice;\n"
                             "events { worker_connections 256; }\n"
                             "http {\n"
                             "    access_log " + f + "/access.log;\n"
                             "    client_body_temp_path " + f + "/temp/client_body;\n"
                             "    proxy_temp_path " + f + "/temp/proxy;\n"
                             "    fastcgi_temp_path " + f + "/temp/fastcgi;\n"
                             "    uwsgi_temp_path " + f + "/temp/uwsgi;\n"
                             "    scgi_temp_path " + f + "/temp/scgi;\n"
                             "    default_type application/octet-stream;\n"
                             "    types { text/xml xml; }\n" +
                             block + "\n}\n";
    writeTextFile(f + "/nginx.conf", conf);
    // A stale pid file from an earlier run would otherwise be read below.
    unlink((f + "/nginx.pid").c_str());
    const std::vector<std::string> argv = {"nginx", "-p", f + "/", "-c", f + "/nginx.conf", "-e", f + "/error.log"};
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string output = f + "/nginx.out";
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The child gets SIGKILL when the thread that forked it ends, so a crashed test leaves no
        // nginx behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Exit code 126 marks a setup failure in the child; 127 below marks a failed exec, which
        // start reports as nginx not being installed.
        if (log < 0 || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0 || chdir(f.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    // nginx writes its pid file once its listening socket is bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child has already ended: nginx failed, and its output and error log explain why.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = WIFEXITED(status) && WEXITSTATUS(status) == 127
                      ? std::string("nginx is not installed (Debian's nginx package; scripts/install-deps.sh)")
                      : "nginx ended: " + readTextFile(output) + errorLog();
            return false;
        }
        // Only the pid of this child counts, so a pid file left by another nginx does not.
        if (atoi(readTextFile(f + "/nginx.pid").c_str()) == pid_)
            return true;
        // Polls every 20 ms, so about 500 times in the 10 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that is still running but never wrote its pid file is stopped before start reports
    // the failure.
    stop();
    why = "no pid file within 10 seconds: " + readTextFile(output) + errorLog();
    return false;
}

void NginxServer::stop() { stopChild(pid_); }

std::string NginxServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Read whole on each call.
std::string NginxServer::errorLog() const { return readTextFile(folder_ + "/error.log"); }

}  // namespace velmtest
