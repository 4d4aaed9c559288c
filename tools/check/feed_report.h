// "velmfeed check --report FILE.svg": a picture of a feed's coverage that a
// publisher reads at a glance.
//
// A header gives the feed, when it was checked and the verdict with its error
// and warning counts. Below it, one row per service over the feed's whole span
// (time across, with day and hour marks in the report's time zone, UTC unless
// one is given), each data file's index span as a band behind the rows (a file
// a receiver refuses hatched, with its reason), each event a bar, and the holes
// and double bookings between consecutive events of a service marked; a hole
// that lies in a refused file's span is marked as that file's, not as a gap
// upstream. A line marks the check's time, the past shaded. Plain SVG 1.1: no
// script, nothing fetched.
//
// Elements a reader (or a test) can find (times in UTC seconds):
//   <g id="header" data-feed data-checked-at data-time-zone data-verdict
//        data-good data-errors data-warnings>  with the same in visible <text>
//   <g id="plot" data-start data-end data-x0 data-width>  the time scale: x of a
//        time t is x0 + (t - start) * width / (end - start)
//   <rect class="file" id="file-N" data-file data-start data-end data-loaded>
//   <rect class="file refused" ... data-refusal>  a file a receiver refuses
//   <rect class="past"> and <line id="now" data-time>  the check's time, when it
//        lies in the span (a check up to a day before or after the feed's span
//        widens the span to it)
//   <g id="axis" data-time-zone>  <line class="tick-day|tick-hour" data-time>,
//        <text class="day" data-day="YYYY-MM-DD" data-time> (every day, the
//        first and last too, as long as days are wide enough to name),
//        <text class="hour" data-time> (the local hour), <text id="zone">
//   <g class="service" id="service-ONID-TSID-SID" data-onid data-tsid data-sid [data-name]>
//        ("service empty" for a listed service without events)
//     <rect class="event" data-id data-file data-start data-end>  with a
//        <title> tooltip: the event's title, local start and end, the file
//     <rect class="gap" ...> and <rect class="overlap" ...> with data-onid,
//        data-tsid, data-sid, data-start and data-end; the part of a gap that
//        lies in a refused file's span is <rect class="gap refused-file"
//        data-file>, its tooltip "no events: file N refused: reason"
//   <g id="refusals">  one <text class="refusal" data-file> per refused file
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
    std::string refusal;         // why a receiver refuses it (empty when loaded)
};

struct PictureEvent {
    int64_t start = 0;
    int32_t duration = 0;
    uint16_t id = 0;
    size_t file = 0;
    std::string title;  // as a receiver's guide shows it, in UTF-8
};

struct PictureService {
    int onid = 0, tsid = 0, sid = 0;
    std::string name;                  // empty when no service list names it
    std::vector<PictureEvent> events;  // in order of start
};

struct FeedPicture {
    std::string feed;           // the address or folder checked
    int64_t checkedAt = 0;      // UTC seconds; 0: unknown, no "now" line
    std::string timeZone;       // of the marks and times shown: a zone name
                                // check::knownTimeZone accepts, empty for UTC
    bool good = true;           // a receiver loads everything
    int errors = 0, warnings = 0;
    std::vector<PictureFile> files;
    std::vector<PictureService> services;
};

using ServiceNames = std::map<std::tuple<int, int, int>, std::string>;

// Reads a receiver's service list ("ONID TSID SID NAME" lines, numbers decimal or
// 0x hexadecimal, "#" comments), as velmfeed --services writes it. False, with
// "line N: reason", for a line it cannot read.
bool readServiceNames(const std::string& text, ServiceNames& out, std::string* error);

// Names each service of the picture from a receiver's service list and gives
// each listed service without events an empty row; the rows in order of ids.
void nameServices(FeedPicture& picture, const ServiceNames& names);

// The picture as an SVG document.
std::string pictureSvg(const FeedPicture& picture);

// Writes the picture to 'path' under a temporary name in its folder, then
// renames it into place; false, with the reason, when it cannot.
bool writePicture(const std::string& path, const FeedPicture& picture, std::string* error);

}  // namespace feed

#endif
