// One EPG data file as an index lists it. Its md5 text is its identity.
#ifndef EPG_EPG_FILE_INFO_H
#define EPG_EPG_FILE_INFO_H

#include <ctime>

#include "host/estring.h"

enum EPGFileCompression {
    compressNone = 0,
    compressBzip2 = 1,
    compressGzip = 2,
};

struct EPGFileInfo {
    eString url;
    int size = 0;
    eString md5;  // 32 lower-case hexadecimal digits
    EPGFileCompression compress = compressNone;
    time_t startTime = 0;
    time_t endTime = 0;
};

#endif
