// A real HTTP server on 127.0.0.1 for the tests: Python's http.server serving
// one folder, on a port the system chose.
#ifndef TESTS_SUPPORT_HTTP_SERVER_H
#define TESTS_SUPPORT_HTTP_SERVER_H

#include <memory>
#include <string>

namespace velmtest {

class ServerProcess;

class HttpServer {
public:
    // Serves 'folder'; throws when the server does not come up.
    explicit HttpServer(const std::string& folder);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT/" followed by 'path'.
    std::string url(const std::string& path) const;
    // Request lines the server has logged so far ("GET /x HTTP/1.1").
    std::string requests() const;

private:
    std::string logFile_;
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace velmtest

#endif
