// Data files built and packed by several threads at once. A file's bytes are
// the same whatever thread builds it, and the files are handed on in the order
// of their index: what is published does not depend on the number of jobs. At
// most twice as many files as jobs are held at once, built or being built.
#ifndef TOOLS_PUBLISH_DATA_FILE_JOBS_H
#define TOOLS_PUBLISH_DATA_FILE_JOBS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/publish/feed_builder.h"

namespace feed {

// Gives data file 'index' of an edition, and in 'what' how messages name it
// ("epg-20261211-18.dat, the slot from 2026-12-11T18:00:00Z"); false with the
// reason when it cannot. With several jobs it is called from several threads
// at once, each time for another file.
using DataFileSource = std::function<bool(size_t index, DataFile& out, std::string& what, std::string* error)>;

// A data file built and packed.
struct BuiltFile {
    std::string name;  // as the source named it ("epg-20261211-18.dat")
    Compression compress = none;
    std::string what;    // how messages name it
    std::string md5;     // of its sections, unpacked
    std::string packed;  // its bytes as served
    std::string packedMd5;
    int64_t start = 0, end = 0;  // of its events
    size_t events = 0;
};

// Builds data files 0 to count-1 with 'jobs' threads (1: in the caller's
// thread) and hands each to 'take', in order. Stops at the first file that
// cannot be built, false with the reason naming it (the first in order, as
// one job finds it), or when 'take' returns false (its reason in 'error').
bool buildDataFiles(size_t count, const DataFileSource& fileAt, unsigned jobs,
                    const std::function<bool(BuiltFile&, std::string* error)>& take, std::string* error);

}  // namespace feed

#endif
