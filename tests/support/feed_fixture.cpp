/*
 * Builds feed programmes and publishes single-programme data files into a folder served over HTTP,
 * returning what the feed index would list for them. publish writes the file through
 * feed::writeDataFile and copies the returned record into an EPGFileInfo whose URL points at the
 * server. recordOf turns such an EPGFileInfo back into a record.
 */
#include "tests/support/feed_fixture.h"

#include <filesystem>
#include <stdexcept>

namespace velmtest {

// onid and tsid are always 1; only the service id varies.
feed::Programme programme(int sid, uint16_t id, int64_t start, int32_t seconds, const std::string& title)
{
    feed::Programme p;
    p.onid = 1;
    p.tsid = 1;
    p.sid = sid;
    p.eventId = id;
    p.start = start;
    p.duration = seconds;
    p.title = title;
    p.description = "About " + title + ".";
    return p;
}

ServedFeed::ServedFeed(const std::string& folder) : folder_(folder)
{
    // Made before the server starts, so it serves a folder that exists.
    std::filesystem::create_directories(folder);
    server_ = std::make_unique<HttpServer>(folder);
}

EPGFileInfo ServedFeed::publish(const std::string& name, feed::Compression how, int onid, int tsid, int sid,
                                const std::string& title, int64_t now)
{
    feed::DataFile file;
    file.name = name;
    file.compress = how;
    feed::Programme p;
    p.onid = onid;
    p.tsid = tsid;
    p.sid = sid;
    p.eventId = 1;
    // With now = 1000 the programme runs from 400 to 4000, so it is on air at 'now'.
    p.start = now - 600;
    p.duration = 3600;
    p.title = title;
    file.programmes.push_back(p);
    feed::Record record;
    std::string error;
    if (!feed::writeDataFile(folder_, file, record, &error))
        throw std::runtime_error(error);
    EPGFileInfo info;
    // After stopServer() there is no server, and the URL is the bare file name.
    info.url = server_ ? server_->url(record.name) : record.name;
    info.size = static_cast<int>(record.size);
    info.md5 = record.md5;
    info.compress = static_cast<EPGFileCompression>(how);
    info.startTime = static_cast<time_t>(record.start);
    info.endTime = static_cast<time_t>(record.end);
    return info;
}

// Compression is not carried back; the record keeps name, md5, size and times.
feed::Record ServedFeed::recordOf(const std::string& name, const EPGFileInfo& info)
{
    feed::Record r;
    r.name = name;
    r.md5 = info.md5;
    r.size = info.size;
    r.start = info.startTime;
    r.end = info.endTime;
    return r;
}

}  // namespace velmtest
