// "velmfeed check": judging what a receiver makes of a feed: the index's
// records, the sections and events of each data file, and each service's
// events across all the files a receiver loads.
#ifndef TOOLS_CHECK_FEED_JUDGE_H
#define TOOLS_CHECK_FEED_JUDGE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/check/check_report.h"

class XMLTreeNode;

namespace feed::check {

// What the index gives for one record, beside what the reader made of it:
// the things the reader passes over without a word.
struct RecordNotes {
    std::string addressFrom;  // "Name" or "URL", whichever came last
    std::string addressText;
    bool hasStart = false, hasEnd = false;
    std::vector<std::pair<bool, std::string>> notes;  // (is an error, text)
};

// Walks the tree the reader accepted, for what it skipped or ignored: one
// RecordNotes per <EPGFile>; what lies outside the records goes to 'report'.
// 'signedIndex': the index has a signature (or is checked with a key), so the
// <Published> and <Expires> that follow <EPGFiles> are its edition's times.
std::vector<RecordNotes> walkIndex(const XMLTreeNode* root, Report& report, bool signedIndex);

struct Key {
    int onid, tsid, sid;
    bool operator<(const Key& o) const { return std::tie(onid, tsid, sid) < std::tie(o.onid, o.tsid, o.sid); }
};

struct SeenEvent {
    int64_t start;
    int32_t duration;
    uint16_t id;
    size_t file;  // record number, from 1
    uint8_t table = 0;    // table id of its section
    std::string content;  // free_CA_mode and the descriptor loop: all a receiver shows beside the times
};

// A start that moved by up to this much, as when a programme runs late, leaves
// the event the same programme: its overlap with the next one, or its event id
// given again at the new time, is a warning, not a fault.
const int64_t kMovedStartBound = 5 * 60;

using Timeline = std::map<Key, std::vector<SeenEvent>>;

// At most this many lines of one kind per file (for the timelines and the
// services' reach, per kind over the whole feed); the rest are counted.
const int kLinesPerKind = 5;

}  // namespace feed::check

#endif
