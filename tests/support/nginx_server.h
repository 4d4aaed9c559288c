// A real nginx on 127.0.0.1 for the tests, run from a work folder of its own:
// its configuration, pid file, logs, temporary folders and caches all lie
// there, and it runs in the foreground as one process (no master, no
// daemon), dying with the thread that started it.
#ifndef TESTS_SUPPORT_NGINX_SERVER_H
#define TESTS_SUPPORT_NGINX_SERVER_H

#include <sys/types.h>

#include <string>

namespace velmtest {

class NginxServer {
public:
    // Runs nginx in 'folder' (made when missing) with 'httpBlock' as the
    // content of its http block, in which "@PORT@" stands for a free port it
    // chooses. Throws, with nginx's own messages, when nginx is missing or
    // does not come up within 10 seconds.
    NginxServer(const std::string& folder, const std::string& httpBlock);
    // Stops it: SIGTERM, then SIGKILL after two seconds.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::string errorLog() const;

private:
    bool start(const std::string& httpBlock, std::string& why);
    void stop();
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The part of examples/nginx-feed.conf that follows its line "# == NAME", up
// to the next such line; empty when there is none.
std::string nginxFeedExample(const std::string& name);

// A port on 127.0.0.1 no one listens on now.
int freeLocalPort();

}  // namespace velmtest

#endif
