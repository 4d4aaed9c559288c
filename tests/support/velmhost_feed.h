// A feed on a local HTTP server and a receiver root for velmhost to fetch it into:
// the pieces that tests of downloads through the real plug-in share.
#ifndef TESTS_SUPPORT_VELMHOST_FEED_H
#define TESTS_SUPPORT_VELMHOST_FEED_H

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fault_http_server.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace velmtest {

class VelmhostFeed {
public:
    // A fresh folder with www/ (what the server serves) and root/ (the receiver).
    explicit VelmhostFeed(const std::string& label);
    ~VelmhostFeed();
    VelmhostFeed(const VelmhostFeed&) = delete;
    VelmhostFeed& operator=(const VelmhostFeed&) = delete;

    const std::string& www() const { return www_; }
    // A path inside the receiver root as seen from outside it.
    std::string inRoot(const std::string& path) const { return root_ + path; }

    // A data file in www/ with one programme on service 1/1/sid, from ten
    // minutes ago for an hour.
    feed::Record publish(const std::string& name, feed::Compression how, int sid, const std::string& title);
    // The server, started on first use; it misbehaves where a test sets a fault.
    FaultHttpServer& server();
    std::string url(const std::string& path) { return server().url(path); }
    // No network from here on: the server is stopped.
    void stopServer() { server_.reset(); }

    // /etc/VelmEPG.xml: one group of these addresses in this order, the cache
    // folder, whether downloads are stored, and 'extra' elements.
    void configure(const std::vector<std::string>& urls, const std::string& cacheFolder, bool storeFiles,
                   const std::string& extra = "");
    // Automatic download on or off in the receiver's configuration store; the
    // service list names services 1/1/1 to 1/1/9.
    void prepareReceiver(bool autoDownload);
    // An index: its "EPGFile" entries, each listing a record's file at 'url'.
    static std::string indexEntry(const feed::Record& record, const std::string& url);
    static std::string indexOf(const std::string& entries);
    // The group id of a group with these addresses.
    static unsigned groupID(const std::vector<std::string>& urls);

    VelmhostRun run(const std::string& script, int timeScale = 10, int timeoutSeconds = 120);

private:
    std::string dir_, www_, root_;
    std::unique_ptr<FaultHttpServer> server_;
};

}  // namespace velmtest

#endif
