// Sorting more records than memory is to hold: records (a key of fixed
// length, then any bytes) are held until they reach a bound, then sorted and
// written out as a run to a temporary file of the publishing folder; read
// back, the runs are merged (and merged on the way when they grow many).
// Records whose keys start alike (the first
// groupSize bytes) form a group, and each group is read on its own, from as
// many threads at once as wish, so that only a little of every run is held at
// a time. Keys are compared as bytes: numbers go in big-endian (see putKey).
#ifndef TOOLS_PUBLISH_RECORD_SORTER_H
#define TOOLS_PUBLISH_RECORD_SORTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/publish/temporary_file.h"

namespace feed {

// Appends n to a key so that keys compare as the numbers do: big-endian,
// signed numbers with their sign bit turned.
void putKey(std::string& key, uint64_t n, int bytes);
void putSignedKey(std::string& key, int64_t n);
// Reads back what putKey wrote at 'at'.
uint64_t keyNumber(const char* at, int bytes);
int64_t signedKeyNumber(const char* at);

class RecordSorter {
public:
    // 'dir': where runs go (empty: all is held in memory); 'memoryLimit': the
    // bytes of records held before they go out as a run.
    RecordSorter(size_t keySize, size_t groupSize, const std::string& dir, size_t memoryLimit);
    ~RecordSorter();
    RecordSorter(const RecordSorter&) = delete;
    RecordSorter& operator=(const RecordSorter&) = delete;

    // A record; 'key' is keySize bytes. False with the reason when a run
    // cannot be written.
    bool add(const std::string& key, const std::string& payload, std::string* error);
    // After the last add: the groups are known.
    bool finish(std::string* error);

    size_t groups() const { return groupKeys_.size(); }
    // The first groupSize bytes of the keys of group g.
    const std::string& groupKey(size_t g) const { return groupKeys_[g]; }
    uint64_t records() const { return records_; }
    // How many runs are on disk (0: everything was held).
    size_t runs() const;
    // The bytes of records that went out to disk.
    uint64_t spilledBytes() const { return spilled_; }

    // The records of group g in key order, each handed to 'each' (key, then
    // the payload's bytes); 'each' returning false stops with its reason.
    using Each = std::function<bool(const char* key, const char* payload, size_t size, std::string* error)>;
    bool read(size_t g, const Each& each, std::string* error) const;

private:
    struct Held {
        const char* at;  // key, then payload
        uint32_t size;   // of the payload
    };
    struct Run {
        uint64_t begin = 0, end = 0;
        // Each group the run holds: its key and where its records begin.
        std::vector<std::pair<std::string, uint64_t>> groups;
    };
    // The runs of one level, in a file of their own: level 0 has what memory
    // held, level k+1 what runs of level k were merged into once there were
    // fanIn_ of them, so that however many records come, the runs read at
    // once stay few (and each read a piece at a time, their pieces small).
    struct Level {
        TemporaryFile file;
        std::vector<Run> runs;
    };
    bool spill(std::string* error);
    bool mergeLevel(size_t k, std::string* error);
    void sortHeld();
    bool readRuns(size_t g, const Each& each, std::string* error) const;
    // The piece read of each of 'runs' runs at once.
    size_t piece(size_t runs) const;

    const size_t keySize_, groupSize_;
    const std::string dir_;
    const size_t limit_;
    const size_t fanIn_;
    std::vector<std::string> blocks_;
    size_t blockSize_, heldBytes_ = 0;
    std::vector<Held> held_;
    std::vector<std::unique_ptr<Level>> levels_;
    uint64_t spilled_ = 0;
    std::vector<std::string> groupKeys_;
    std::vector<size_t> groupFirst_;  // held in memory: where each group begins in held_
    uint64_t records_ = 0;
    bool finished_ = false;
};

}  // namespace feed

#endif
