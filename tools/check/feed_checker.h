// "velmfeed check": reads a published feed as a receiver does and reports what a
// receiver would drop, refuse or show wrongly.
//
// The index is read by the plug-in's own reader (eVelmEPGPlugin::parseEPGFileInfos
// on the host's XML tree, through parse_xml_flie), whose log lines go into the
// report. Each listed file is fetched (over HTTP with wget, or from the feed's
// folder), held to the plug-in's size and time bounds, unpacked, checked against
// its MD5 sum (of the unpacked data) and read section by section with the EIT
// codec the receiver's EPG cache uses.
//
// Each service's events are judged as the receiver's EPG cache loads them
// (tools/check/feed_judge.cpp): an event repeated across the present/following and
// schedule tables with the same content is counted on one line, as broadcasts
// give every event so; overlaps of up to 5 minutes where a start moved are
// warnings; an event that replaces another is an error.
//
// Report lines: "error: ..." for what a receiver would lose or misread,
// "warning: ..." for what it loads but the publisher should look at, plain lines
// for what was found ("unlisted: ..." for files a feed's folder holds beside what
// its index lists); the last line is "summary: ...". Exit status 0 when there
// is no error, 1 when there is one, 2 for a wrong command line or a --report
// picture (tools/check/feed_report.h) that cannot be written.
#ifndef TOOLS_CHECK_FEED_CHECKER_H
#define TOOLS_CHECK_FEED_CHECKER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/check/feed_fetch.h"
#include "tools/check/feed_report.h"

namespace feed {

// "velmfeed check [OPTION]... URL-or-FOLDER-or-FILE [MIRROR]...": argv[0] is
// "check"; 'version' for --version.
int checkCommand(int argc, char** argv, const char* version);

struct CheckOptions {
    ServiceNames names;  // from --services: services named in messages
    // --events: each event as a receiver's guide shows it, of every service or
    // of the one given, those that run within [from, from + hours).
    bool events = false;
    bool oneService = false;
    int onid = 0, tsid = 0, sid = 0;
    int64_t from = 0;
    int64_t hours = 24;
    std::string timeZone;  // the guide's local time; empty: the machine's
    // Errors in full, warnings counted in one line, the summary; nothing else.
    bool quiet = false;
    // --key: the publisher's public key (a .pub file's text): the index's
    // signature is checked with it, and a refusal leaves a receiver with the
    // key nothing. Without one, a signature is only named by its key number.
    std::string publicKey;
};

// Checks the feed whose index is at 'target': an http://, https:// or ftp://
// address, a folder (its index.xml) or an index file. Writes the report to
// 'out'; returns the exit status.
int checkFeed(const std::string& target, FILE* out);
// The same, filling 'picture' (when not null) with the files' spans and the
// events a receiver loads, service by service in order of start.
int checkFeed(const std::string& target, FILE* out, FeedPicture* picture);
int checkFeed(const std::string& target, FILE* out, FeedPicture* picture, const CheckOptions& options);

// Pieces of the check on their own (unpackData, addressFault, escapesFolder)
// are declared in tools/check/feed_fetch.h.

}  // namespace feed

#endif
