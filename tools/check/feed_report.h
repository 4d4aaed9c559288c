// "velmfeed check --report FILE.svg": a picture of a feed's coverage.
//
// One row per service over the feed's whole span (time across, in UTC, with
// day and hour ticks), each data file's index span as a band behind the rows,
// each event a bar, and the holes and double bookings between consecutive
// events of a service marked. Plain SVG 1.1: no script, nothing fetched.
//
// Elements a reader (or a test) can find:
//   <g id="plot" data-start data-end data-x0 data-width>  the time scale: x of a
//        time t is x0 + (t - start) * width / (end - start)
//   <rect class="file" id="file-N" data-file data-start data-end data-loaded>
//   <g class="service" id="service-ONID-TSID-SID" data-onid data-tsid data-sid [data-name]>
//     <rect class="event" data-id data-file data-start data-end>
//     <rect class="gap" ...> and <rect class="overlap" ...> with data-onid,
//        data-tsid, data-sid, data-start and data-end (times in UTC seconds)
#ifndef TOOLS_CHECK_FEED_REPORT_H
#define TOOLS_CHECK_FEED_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace feed {

// What the check found, as the picture needs it.
struct PictureFile {
    size_t number = 0;  // record number in the index, from 1
    std::string name;
    int64_t start = 0, end = 0;  // the span the index gives
    bool loaded = false;         // a receiver loads its events
};

struct PictureEvent {
    int64_t start = 0;
    int32_t duration = 0;
    uint16_t id = 0;
    size_t file = 0;
};

struct PictureService {
    int onid = 0, tsid = 0, sid = 0;
    std::string name;                  // empty when no service list names it
    std::vector<PictureEvent> events;  // in order of start
};

struct FeedPicture {
    std::vector<PictureFile> files;
    std::vector<PictureService> services;
};

using ServiceNames = std::map<std::tuple<int, int, int>, std::string>;

// Reads a receiver's service list ("ONID TSID SID NAME" lines, numbers decimal or
// 0x hexadecimal, "#" comments), as velmfeed --services writes it. False, with
// "line N: reason", for a line it cannot read.
bool readServiceNames(const std::string& text, ServiceNames& out, std::string* error);

// The picture as an SVG document.
std::string pictureSvg(const FeedPicture& picture);

// Writes the picture to 'path' under a temporary name in its folder, then
// renames it into place; false, with the reason, when it cannot.
bool writePicture(const std::string& path, const FeedPicture& picture, std::string* error);

}  // namespace feed

#endif
