// An EPG feed served over HTTP from inside a test's receiver root.
#ifndef TESTS_SUPPORT_FEED_FIXTURE_H
#define TESTS_SUPPORT_FEED_FIXTURE_H

#include <memory>
#include <string>

#include "epg/feed/epg_file_info.h"
#include "tests/support/http_server.h"
#include "tools/publish/feed_builder.h"

namespace velmtest {

// A programme of service 1/1/'sid' with event id 'id', from 'start' (UTC
// seconds) for 'seconds', titled 'title' and described "About <title>.".
feed::Programme programme(int sid, uint16_t id, int64_t start, int32_t seconds, const std::string& title);

class ServedFeed {
public:
    // Files are written to and served from 'folder'.
    explicit ServedFeed(const std::string& folder);

    // One programme on the service now (from 10 minutes ago, an hour long), in
    // a data file of its own; the index record for it.
    EPGFileInfo publish(const std::string& name, feed::Compression how, int onid, int tsid, int sid,
                        const std::string& title, int64_t now);
    // The index record of a published file, named 'name' in the index.
    static feed::Record recordOf(const std::string& name, const EPGFileInfo& info);
    const std::string& folder() const { return folder_; }
    HttpServer& server() { return *server_; }
    void stopServer() { server_.reset(); }

private:
    std::string folder_;
    std::unique_ptr<HttpServer> server_;
};

}  // namespace velmtest

#endif
