/*
 * Builds each fault as a small JSON object and keeps a path-to-fault map that is rewritten whole
 * to a JSON file beside the served folder every time it changes. The Python server started by the
 * constructor is given that file's path and reads it on each request, so faults can be set and
 * cleared while it runs. The constructor writes the file, empty at first, before starting the
 * process, so the file exists from the first request. Request lines land in a log file beside the
 * folder, which requests() reads back.
 */
#include "tests/support/fault_http_server.h"

#include <cstdio>
#include <stdexcept>

#include "tests/support/server_process.h"
#include "tests/support/test_paths.h"

namespace velmtest {
namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            // The unsigned test above lets only 0..31 reach here, so the value always prints as
            // four hex digits.
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += c;
    }
    return out + "\"";
}

// 'fields' is pasted in after the kind, so it must start with ", ": kind("status", ", \"code\":
// 503") gives {"kind": "status", "code": 503}.
std::string kind(const char* name, const std::string& fields = "")
{
    return std::string("{\"kind\": ") + quoted(name) + fields + "}";
}

}  // namespace

Fault Fault::status(int code) { return Fault(kind("status", ", \"code\": " + std::to_string(code))); }
Fault Fault::errorPage() { return Fault(kind("errorPage")); }
Fault Fault::cutBody() { return Fault(kind("cutBody")); }
Fault Fault::longerLength() { return Fault(kind("longerLength")); }
Fault Fault::shorterLength() { return Fault(kind("shorterLength")); }
Fault Fault::stallAfterHeaders() { return Fault(kind("stallAfterHeaders")); }
Fault Fault::slowDrip(int milliseconds) { return Fault(kind("slowDrip", ", \"ms\": " + std::to_string(milliseconds))); }
Fault Fault::throttled(int bytes, int milliseconds)
{
    return Fault(kind("throttled", ", \"bytes\": " + std::to_string(bytes) + ", \"ms\": " + std::to_string(milliseconds)));
}
Fault Fault::redirectLoop() { return Fault(kind("redirectLoop")); }
Fault Fault::redirectTo(const std::string& path) { return Fault(kind("redirect", ", \"to\": " + quoted(path))); }
Fault Fault::hugeBody(uint64_t bytes, const std::string& pattern)
{
    return Fault(kind("hugeBody", ", \"bytes\": " + std::to_string(bytes) + ", \"pattern\": " + quoted(pattern)));
}
Fault Fault::resetAfterHeaders() { return Fault(kind("resetAfterHeaders")); }
Fault Fault::resetAtOnce() { return Fault(kind("resetAtOnce")); }

FaultHttpServer::FaultHttpServer(const std::string& folder)
    : faultsFile_(folder + ".faults.json"), logFile_(folder + ".http.log")
{
    writeFaults();
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"python3", "-u", std::string(VELM_TEST_SOURCE_DIR) + "/support/fault_http_server.py",
                                 "--directory", folder, "--faults", faultsFile_},
        folder, logFile_);
}

FaultHttpServer::~FaultHttpServer() = default;

int FaultHttpServer::port() const { return process_->port(); }

std::string FaultHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + (path.rfind('/', 0) == 0 ? "" : "/") + path;
}

void FaultHttpServer::setFault(const std::string& path, const Fault& fault)
{
    // A second fault for the same path replaces the first.
    faults_.insert_or_assign(path, fault);
    writeFaults();
}

void FaultHttpServer::clearFault(const std::string& path)
{
    // Clearing a path with no fault leaves the map as it is but still rewrites the file.
    faults_.erase(path);
    writeFaults();
}

// Written aside and renamed into place: a request never reads half a file.
void FaultHttpServer::writeFaults() const
{
    // An empty map gives "{\n}\n". Entries follow the map's order, sorted by path.
    std::string json = "{";
    for (const auto& [path, fault] : faults_)
        json += (json.size() > 1 ? ",\n " : "\n ") + quoted(path) + ": " + fault.json();
    json += "\n}\n";
    const std::string aside = faultsFile_ + ".new";
    writeTextFile(aside, json);
    if (std::rename(aside.c_str(), faultsFile_.c_str()) != 0)
        throw std::runtime_error("cannot write " + faultsFile_);
}

// The whole log is read again on each call.
std::string FaultHttpServer::requests() const { return readTextFile(logFile_); }

}  // namespace velmtest
