/*
 * Sets up one test's feed and receiver under a fresh folder. www/ is served by a FaultHttpServer
 * made on the first call to server(). root/ is the receiver root that configure and
 * prepareReceiver fill and run hands to velmhost. publish writes data files into www/ and returns
 * their records, which indexEntry and indexOf turn into index text for the test to write.
 */
#include "tests/support/velmhost_feed.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "epg/plugin/epg_config.h"
#include "tests/support/test_paths.h"

namespace velmtest {

VelmhostFeed::VelmhostFeed(const std::string& label)
    : dir_(freshDir(label)), www_(dir_ + "/www"), root_(dir_ + "/root")
{
    // Writing a file makes www/ exist before publish writes into it or a server serves it.
    writeTextFile(www_ + "/.keep", "");
    std::filesystem::create_directories(root_ + "/var");
    std::filesystem::create_directories(root_ + "/tmp");
}

VelmhostFeed::~VelmhostFeed()
{
    // The server is stopped first so it no longer serves www/ while the tree is deleted.
    server_.reset();
    removeTree(dir_);
}

feed::Record VelmhostFeed::publish(const std::string& name, feed::Compression how, int sid,
                                   const std::string& title)
{
    feed::DataFile file;
    file.name = name;
    file.compress = how;
    feed::Programme p;
    p.onid = 1;
    p.tsid = 1;
    p.sid = sid;
    p.eventId = 1;
    // Starting ten minutes back puts the programme on air now: from now - 600 to now + 3000
    // seconds.
    p.start = time(nullptr) - 600;
    p.duration = 3600;
    p.title = title;
    file.programmes.push_back(p);
    feed::Record record;
    std::string error;
    if (!feed::writeDataFile(www_, file, record, &error))
        throw std::runtime_error(error);
    return record;
}

FaultHttpServer& VelmhostFeed::server()
{
    if (!server_)
        server_ = std::make_unique<FaultHttpServer>(www_);
    return *server_;
}

void VelmhostFeed::configure(const std::vector<std::string>& urls, const std::string& cacheFolder, bool storeFiles,
                             const std::string& extra)
{
    // Every group is written with type "sequence". URLs, the cache folder and 'extra' go in
    // verbatim, so they must already be valid XML text.
    std::string text = "<VelmoraEPG><EPGInfoURLGroup type=\"sequence\">";
    for (const auto& url : urls)
        text += "<EPGInfoURL>" + url + "</EPGInfoURL>";
    text += "</EPGInfoURLGroup><EPGCacheFolder>" + cacheFolder + "</EPGCacheFolder><CacheEPGFiles>" +
            (storeFiles ? "true" : "false") + "</CacheEPGFiles>" + extra + "</VelmoraEPG>";
    writeTextFile(root_ + "/etc/VelmEPG.xml", text);
}

void VelmhostFeed::prepareReceiver(bool autoDownload)
{
    writeTextFile(root_ + "/var/tuxbox/config/enigma/config",
                  std::string("i:/velmora/epg/enableAutoDownload=") + (autoDownload ? "1" : "0") + "\n");
    std::string services;
    for (int sid = 1; sid <= 9; ++sid)
        services += "1 1 " + std::to_string(sid) + " Channel " + std::to_string(sid) + "\n";
    writeTextFile(root_ + "/var/tuxbox/config/enigma/services", services);
}

std::string VelmhostFeed::indexEntry(const feed::Record& r, const std::string& url)
{
    return "<EPGFile><URL>" + url + "</URL><MD5>" + r.md5 + "</MD5><Compress>" +
           (r.compress == feed::bzip2 ? "bzip2" : r.compress == feed::gzip ? "gzip" : "none") +
           "</Compress><StartTime>" + feed::utcText(r.start) + "</StartTime><EndTime>" + feed::utcText(r.end) +
           "</EndTime></EPGFile>";
}

std::string VelmhostFeed::indexOf(const std::string& entries)
{
    return "<Velmora><EPG><Version>1</Version><EPGFiles>" + entries + "</EPGFiles></EPG></Velmora>";
}

unsigned VelmhostFeed::groupID(const std::vector<std::string>& urls)
{
    EPGInfoURLGroup group;
    for (const auto& url : urls)
        group.urls.push_back(url);
    // The id comes from EPGInfoURLGroup's own generateGroupID over the URLs in the given order.
    group.generateGroupID();
    return group.groupID;
}

VelmhostRun VelmhostFeed::run(const std::string& script, int timeScale, int timeoutSeconds)
{
    // The time scale is passed after velmhost's standard arguments as --time-scale.
    return runVelmhost(root_, script, {"--time-scale", std::to_string(timeScale)}, timeoutSeconds);
}

}  // namespace velmtest
