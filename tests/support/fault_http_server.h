// An HTTP server for tests that serves one folder on 127.0.0.1, like HttpServer,
// and misbehaves on chosen paths: error statuses, error pages, cut or
// mis-announced bodies, stalls, slow drips, redirect loops, endless bodies and
// reset connections. It is tests/support/fault_http_server.py; each request
// reads the faults set so far.
//
//     velmtest::FaultHttpServer server(www);
//     server.setFault("/epg/index.xml", velmtest::Fault::stallAfterHeaders());
//     server.setFault("/epg/a.dat", velmtest::Fault::status(503));
//     ... server.url("epg/index.xml") ...
//     server.clearFault("/epg/index.xml");
#ifndef TESTS_SUPPORT_FAULT_HTTP_SERVER_H
#define TESTS_SUPPORT_FAULT_HTTP_SERVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace velmtest {

class ServerProcess;

// What a path serves instead of its file. Where a fault sends a body, it is the
// path's file, or 1000 bytes of 'x' when there is none.
class Fault {
public:
    // The status 'code' (404, 500, 503, ...) with a short text body.
    static Fault status(int code);
    // Status 200 with an HTML error page (not well-formed XML).
    static Fault errorPage();
    // The full length announced, half the body sent, the connection closed.
    static Fault cutBody();
    // Twice the body's length announced, the body sent, the connection closed.
    static Fault longerLength();
    // Half the body's length announced, the whole body sent.
    static Fault shorterLength();
    // The headers, then nothing: the connection stays open until the server stops.
    static Fault stallAfterHeaders();
    // The body one byte every 'milliseconds'.
    static Fault slowDrip(int milliseconds);
    // The body 'bytes' at a time, one piece every 'milliseconds': a slow line.
    static Fault throttled(int bytes, int milliseconds);
    // 302 to the same path, for ever.
    static Fault redirectLoop();
    // 302 to 'path' ("/other.xml"); two paths sent to each other loop too.
    static Fault redirectTo(const std::string& path);
    // 'bytes' bytes of 'pattern' repeated, made while they are sent.
    static Fault hugeBody(uint64_t bytes, const std::string& pattern = "x");
    // The headers, then the connection reset (RST).
    static Fault resetAfterHeaders();
    // The connection reset before anything is sent.
    static Fault resetAtOnce();

    // The fault as the server reads it: a JSON object.
    const std::string& json() const { return json_; }

private:
    explicit Fault(std::string json) : json_(std::move(json)) {}
    std::string json_;
};

class FaultHttpServer {
public:
    // Serves 'folder' on 127.0.0.1 on a port the system chose; throws when the
    // server does not come up. Stopped, within a bound, when the object goes,
    // stalled connections and all.
    explicit FaultHttpServer(const std::string& folder);
    ~FaultHttpServer();
    FaultHttpServer(const FaultHttpServer&) = delete;
    FaultHttpServer& operator=(const FaultHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT/" followed by 'path' (with or without its leading '/').
    std::string url(const std::string& path) const;
    // 'path' is the request's path, with its leading '/': "/epg/index.xml". The
    // next request for it gets the fault.
    void setFault(const std::string& path, const Fault& fault);
    void clearFault(const std::string& path);
    // Request lines the server has logged so far ("GET /x HTTP/1.1").
    std::string requests() const;

private:
    void writeFaults() const;
    std::string faultsFile_;
    std::string logFile_;
    std::map<std::string, Fault> faults_;
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace velmtest

#endif
