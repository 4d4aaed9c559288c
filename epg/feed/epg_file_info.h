// One EPG data file as an index lists it. Its md5 text is its identity.
#ifndef EPG_EPG_FILE_INFO_H
#define EPG_EPG_FILE_INFO_H

#include <stdint.h>

#include <ctime>
#include <list>

#include "host/estring.h"

class XMLTreeParser;

enum EPGFileCompression {
    compressNone = 0,
    compressBzip2 = 1,
    compressGzip = 2
};

struct EPGFileInfo {
    eString url;
    int size;
    eString md5;  // 32 lower-case hexadecimal digits
    EPGFileCompression compress;
    time_t startTime;
    time_t endTime;

    EPGFileInfo() : size(0), compress(compressNone), startTime(0), endTime(0) {}
};

// Appends the records of an index document, as the parser read it, to 'out';
// relative names are resolved against 'baseURL'. 1 when the document is an index
// of a version this reader knows, 0 (with the reason logged) when it is not.
// The plug-in's worker reads every index with it; velmfeed's checker too.
int readEPGFileInfos(XMLTreeParser* parser, const eString& baseURL, std::list<EPGFileInfo>& out);

// A signed index's publication time and expiry (UTC seconds): "Published" and
// "Expires", in that order, right after "EPGFiles". False when either is
// missing, is not a whole UTC time, or the expiry comes before the publication.
bool readEditionTimes(XMLTreeParser* parser, int64_t& published, int64_t& expires);

// Whether an md5 text may name files: 32 lower-case hexadecimal digits.
bool isMD5Text(const eString& md5);

#endif
