/*
 * Runs Python's http.server on loopback through a ServerProcess, with port 0 so the system chooses
 * the port, which port() then asks the process for.
 */
#include "tests/support/http_server.h"

#include "tests/support/server_process.h"
#include "tests/support/test_paths.h"

namespace velmtest {

// "Serving HTTP on 127.0.0.1 port 40321 (http://127.0.0.1:40321/) ..."
HttpServer::HttpServer(const std::string& folder)
    : logFile_(folder + ".http.log"),
      process_(std::make_unique<ServerProcess>(
          std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                   folder},
          folder, logFile_))
{
}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return process_->port(); }

std::string HttpServer::url(const std::string& path) const
{
    // A '/' is always inserted, so 'path' should not start with one.
    return "http://127.0.0.1:" + std::to_string(port()) + "/" + path;
}

std::string HttpServer::requests() const { return readTextFile(logFile_); }

}  // namespace velmtest
