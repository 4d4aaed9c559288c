// "velmfeed check": one run of the check, what it has found so far and its
// steps. They lie in the files of their concern: reading the index and
// fetching each file in feed_fetch.cpp, judging records, data and timelines in
// feed_judge.cpp, the unlisted files and the verdict in check_report.cpp, the
// run itself and the picture in feed_checker.cpp.
#ifndef TOOLS_CHECK_FEED_CHECK_RUN_H
#define TOOLS_CHECK_FEED_CHECK_RUN_H

#include <cstdio>
#include <list>
#include <map>
#include <string>

#include "epg/feed/epg_file_info.h"
#include "tools/check/check_report.h"
#include "tools/check/feed_judge.h"
#include "tools/check/feed_checker.h"
#include "tools/check/feed_report.h"
#include "tools/check/signature_check.h"

namespace feed::check {

class Checker {
public:
    Checker(FILE* out, FeedPicture* picture, const CheckOptions& options)
        : report_(out, options.quiet), picture_(picture), names_(options.names), options_(options)
    {
    }
    int run(const std::string& target);

private:
    bool readIndex(const std::string& target, std::string& bytes);
    // The index's signature: with --key judged as a receiver whose group names
    // the key judges it, without one only whose it is; and the edition's times
    // ('parser' holds the index's tree).
    void checkSignature(const std::string& index, XMLTreeParser* parser);
    void checkRecord(size_t number, const EPGFileInfo& info, const RecordNotes& notes);
    bool fetchRecord(const std::string& label, const EPGFileInfo& info, const RecordNotes& notes, std::string& data);
    // An error that keeps a receiver from loading the file being checked: the
    // first one is the reason the picture gives for the file.
    void refuseFile(const std::string& label, const std::string& why);
    void checkData(const std::string& label, size_t number, const EPGFileInfo& info, const std::string& data);
    void checkTimeline();
    void drawTimeline();
    void noteUnlisted(const std::list<EPGFileInfo>& infos);
    std::string serviceText(const Key& k) const;
    void noteReach();
    void noteLeftovers();
    void listEvents();
    int finish();

    Report report_;
    FeedPicture* picture_;  // null: no picture asked for
    const ServiceNames& names_;
    const CheckOptions& options_;
    bool remote_ = false;
    std::string indexAddress_;  // as the receiver fetches it, or the index file's path
    std::string base_;          // the base URL the reader puts before a Name
    std::string folder_;        // for a local feed: the index's folder
    Timeline timeline_;
    Timeline held_;  // with --events: what a receiver's cache holds, in order of start
    std::map<std::string, size_t> md5s_;
    size_t files_ = 0, loadable_ = 0, events_ = 0;
    SignatureFinding signature_;
    // With --key: why a receiver whose group names the key refuses the index
    // (it then loads nothing); empty when it takes it.
    std::string keyRefusal_;
};

}  // namespace feed::check

#endif
