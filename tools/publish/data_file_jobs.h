// Data files built and packed by several threads at once. A file's bytes are
// the same whatever thread builds it, and the files are handed on in the order
// of their index: what is published does not depend on the number of jobs. At
// most twice as many files as jobs are in hand at once, built or being built.
// A file's programmes are read, built into sections service by service and
// packed into a temporary file of the folder as they come, so that what a job
// holds is a service's sections and its packer, however large the file.
#ifndef TOOLS_PUBLISH_DATA_FILE_JOBS_H
#define TOOLS_PUBLISH_DATA_FILE_JOBS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/publish/feed_builder.h"
#include "tools/publish/temporary_file.h"

namespace feed {

// The data files of an edition, as they are built.
class DataFileSource {
public:
    virtual ~DataFileSource() = default;
    virtual size_t count() const = 0;
    // File 'index''s name ("epg-20261211-18.dat"), its packing, and how
    // messages name it ("epg-20261211-18.dat, the slot from ...").
    virtual void head(size_t index, std::string& name, Compression& compress, std::string& what) const = 0;
    // File 'index''s programmes to 'each': service by service in the order of
    // their ids, each service's by start. False with the reason when they
    // cannot be read, or with what 'each' said when it stopped. With several
    // jobs it is called from several threads at once, each for another file.
    using Each = std::function<bool(const Programme&, std::string* error)>;
    virtual bool programmes(size_t index, const Each& each, std::string* error) const = 0;
};

// A data file built and packed.
struct BuiltFile {
    std::string name;  // as the source named it ("epg-20261211-18.dat")
    Compression compress = none;
    std::string what;     // how messages name it
    std::string md5;      // of its sections, unpacked
    TemporaryFile packed;  // its bytes as served, in the folder
    std::string packedMd5;
    int64_t start = 0, end = 0;  // of its events
    size_t events = 0;
};

// Builds data files 0 to count-1 into temporary files of 'folder' with 'jobs'
// threads (1: in the caller's thread) and hands each to 'take', in order.
// Stops at the first file that cannot be built, false with the reason naming
// it (the first in order, as one job finds it), or when 'take' returns false
// (its reason in 'error'). The temporary files not taken are removed.
bool buildDataFiles(const DataFileSource& source, const std::string& folder, unsigned jobs,
                    const std::function<bool(BuiltFile&, std::string* error)>& take, std::string* error);

}  // namespace feed

#endif
