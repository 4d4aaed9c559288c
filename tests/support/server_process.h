// A test server run as a child process: it runs from the folder it serves, logs
// to a file, tells its port on a line of its standard output ("... port N ..."),
// dies with the thread that started it and is stopped, within a bound, when the
// object goes.
#ifndef TESTS_SUPPORT_SERVER_PROCESS_H
#define TESTS_SUPPORT_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmtest {

// Stops a child: SIGTERM, then SIGKILL after two seconds; waits for it and
// sets 'pid' to -1. Nothing when 'pid' is not above 0.
void stopChild(pid_t& pid);

class ServerProcess {
public:
    // Runs 'argv' (found on PATH) in 'folder' with its standard error in 'logFile';
    // throws when no port is told within 20 seconds.
    ServerProcess(const std::vector<std::string>& argv, const std::string& folder, const std::string& logFile);
    // SIGTERM, then SIGKILL after two seconds.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }

private:
    void stop();
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace velmtest

#endif
