/*
 * Sorts records with fixed-size keys, spilling to disk when memory runs short. add keeps records
 * in memory blocks; once the held bytes exceed the limit, and a directory is given, spill sorts
 * them and appends a run to level 0's temporary file. When a level holds fanIn_ runs, mergeLevel
 * merges them into one run on the next level and empties that level's file. finish spills what is
 * left and collects the distinct group keys (the first groupSize key bytes); read then streams one
 * group in key order by merging, through RunCursors, that group's section of every run. Without
 * spilling, the groups are index ranges into the sorted records held in memory. On disk each
 * record is a varint payload length, the key, then the payload.
 */
#include "tools/publish/record_sorter.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace feed {
namespace {

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

void putLength(std::string& out, uint64_t n)
{
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7F));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

// One run's records of a group, read a piece at a time.
class RunCursor {
public:
    // Reads the records between file offsets from and to, fetching at least piece bytes at a time.
    RunCursor(const TemporaryFile& file, uint64_t from, uint64_t to, size_t keySize, size_t piece)
        : file_(file), at_(from), to_(to), keySize_(keySize), piece_(piece)
    {
    }
    // The next record in key_/payload; false at the end (ok) or on a fault.
    bool next(bool& ok, std::string* error)
    {
        ok = true;
        // The end comes only when both the file range and the buffer are used up.
        if (at_ >= to_ && pos_ >= buffer_.size())
            return false;
        // The length: at most ten bytes.
        uint64_t n = 0;
        int shift = 0;
        for (;;) {
            if (!have(1, error))
                return ok = false;
            const uint8_t b = static_cast<uint8_t>(buffer_[pos_++]);
            n |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
            shift += 7;
            // A length whose sixth byte still has the high bit set counts as damage.
            if (shift > 35)
                return ok = damaged(error);
        }
        // A length beyond the bytes left in the range (file plus buffer) is damage, so no read
        // past to_ is attempted.
        if (n > (to_ - at_) + (buffer_.size() - pos_))
            return ok = damaged(error);
        if (!have(keySize_ + n, error))
            return ok = false;
        // key_ and payload_ point into buffer_ and stay valid only until the next call, which may
        // shift or refill the buffer.
        key_ = buffer_.data() + pos_;
        payload_ = key_ + keySize_;
        size_ = static_cast<size_t>(n);
        pos_ += keySize_ + n;
        return true;
    }
    const char* key() const { return key_; }
    const char* payload() const { return payload_; }
    size_t size() const { return size_; }

private:
    // At least n bytes from pos_ in the buffer.
    bool have(size_t n, std::string* error)
    {
        if (buffer_.size() - pos_ >= n)
            return true;
        if (n > (buffer_.size() - pos_) + (to_ - at_))
            return damaged(error);
        // Consumed bytes are dropped first, so the buffer holds only the unread tail plus the new
        // read.
        buffer_.erase(0, pos_);
        pos_ = 0;
        // Reads at least piece_ bytes, or what n still needs, capped at to_. Example: piece 4096,
        // 10 bytes buffered, n 20000 → 19990 bytes are read.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(to_ - at_, std::max(piece_, n - buffer_.size())));
        const size_t had = buffer_.size();
        buffer_.resize(had + want);
        if (!file_.readAt(at_, want, &buffer_[had], error))
            return false;
        at_ += want;
        // If the buffer is still short after reading, the range ended inside a record.
        return buffer_.size() >= n || damaged(error);
    }
    bool damaged(std::string* error)
    {
        return fail(error, file_.path() + ": a run of sorted programmes is damaged (changed while velmfeed ran?)");
    }

    const TemporaryFile& file_;
    uint64_t at_, to_;
    const size_t keySize_, piece_;
    std::string buffer_;
    size_t pos_ = 0;
    const char* key_ = nullptr;
    const char* payload_ = nullptr;
    size_t size_ = 0;
};

// Merges the cursors' records into key order, each to 'each' (of equal keys
// the earlier cursor's first).
bool merge(std::vector<RunCursor>& cursors, size_t keySize, const RecordSorter::Each& each, std::string* error)
{
    // priority_queue puts the greatest element by this ordering on top, so the top is the smallest
    // key, and among equal keys the lowest cursor index; that keeps ties in cursor order.
    const auto later = [&cursors, keySize](size_t a, size_t b) {
        const int c = memcmp(cursors[a].key(), cursors[b].key(), keySize);
        return c > 0 || (c == 0 && a > b);
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> next(later);
    bool ok = true;
    for (size_t i = 0; i < cursors.size(); ++i) {
        // Each cursor is primed with its first record; empty cursors never enter the queue.
        if (cursors[i].next(ok, error))
            next.push(i);
        else if (!ok)
            return false;
    }
    while (!next.empty()) {
        const size_t i = next.top();
        next.pop();
        if (!each(cursors[i].key(), cursors[i].payload(), cursors[i].size(), error))
            return false;
        // Only the cursor whose record was just handed on advances, so the other cursors' pointers
        // stay valid.
        if (cursors[i].next(ok, error))
            next.push(i);
        else if (!ok)
            return false;
    }
    return true;
}

// Appends a record to 'file', noting in 'run' where a group begins.
template <typename Run>
bool writeRecord(TemporaryFile& file, Run& run, size_t groupSize, const char* key, size_t keySize,
                 const char* payload, size_t size, std::string* error)
{
    // Records arrive sorted, so each group starts once per run; its offset is that of its first
    // record's length byte.
    if (run.groups.empty() || memcmp(run.groups.back().first.data(), key, groupSize) != 0)
        run.groups.push_back({std::string(key, groupSize), file.size()});
    std::string head;
    putLength(head, size);
    return file.append(head, error) && file.append(key, keySize, error) && file.append(payload, size, error);
}

}  // namespace

// Big-endian, so memcmp order equals numeric order: 0x0102 with 2 bytes gives 0x01 0x02.
void putKey(std::string& key, uint64_t n, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        key += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// Flipping the sign bit maps signed order onto unsigned order: -1 becomes 0x7FFF…FF and 0 becomes
// 0x8000…00, so -1 sorts first.
void putSignedKey(std::string& key, int64_t n) { putKey(key, static_cast<uint64_t>(n) ^ (1ull << 63), 8); }

uint64_t keyNumber(const char* at, int bytes)
{
    uint64_t n = 0;
    for (int i = 0; i < bytes; ++i)
        n = n << 8 | static_cast<uint8_t>(at[i]);
    return n;
}

int64_t signedKeyNumber(const char* at) { return static_cast<int64_t>(keyNumber(at, 8) ^ (1ull << 63)); }

// groupSize is capped at keySize. fanIn is at least 16 and grows by one per 32 KiB of limit; a
// block is an eighth of the limit, kept between 4 KiB and 1 MiB. Example: a 64 MiB limit gives
// fanIn 2048 and 1 MiB blocks.
RecordSorter::RecordSorter(size_t keySize, size_t groupSize, const std::string& dir, size_t memoryLimit)
    : keySize_(keySize), groupSize_(std::min(groupSize, keySize)), dir_(dir), limit_(std::max<size_t>(memoryLimit, 1)),
      fanIn_(std::max<size_t>(16, memoryLimit / (8 * 4096))), blockSize_(std::clamp<size_t>(memoryLimit / 8, 4096, 1 << 20))
{
}

RecordSorter::~RecordSorter() = default;

bool RecordSorter::add(const std::string& key, const std::string& payload, std::string* error)
{
    if (finished_ || key.size() != keySize_)
        return fail(error, "a record that does not fit the sort");
    const size_t n = keySize_ + payload.size();
    // A new block is started when the current one lacks room, so appends never reallocate a block
    // and the pointers in held_ stay valid.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < n) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(blockSize_, n));
        // heldBytes_ counts the capacity reserved for a block, not the bytes used in it.
        heldBytes_ += blocks_.back().capacity();
    }
    std::string& block = blocks_.back();
    const size_t at = block.size();
    block += key;
    block += payload;
    // The payload size is stored in 32 bits.
    held_.push_back({block.data() + at, static_cast<uint32_t>(payload.size())});
    heldBytes_ += sizeof(Held);
    ++records_;
    // The spare capacity of held_ is counted too; without a directory nothing spills and memory
    // keeps growing.
    if (!dir_.empty() && heldBytes_ + held_.capacity() * sizeof(Held) - held_.size() * sizeof(Held) > limit_)
        return spill(error);
    return true;
}

void RecordSorter::sortHeld()
{
    const size_t k = keySize_;
    std::sort(held_.begin(), held_.end(), [k](const Held& a, const Held& b) { return memcmp(a.at, b.at, k) < 0; });
}

size_t RecordSorter::runs() const
{
    size_t n = 0;
    for (const auto& level : levels_)
        n += level->runs.size();
    return n;
}

size_t RecordSorter::piece(size_t runs) const
{
    // Each cursor's read size is the limit divided by eight times the number of runs, kept between
    // 4 KiB and 64 KiB; for 64 MiB and 16 runs that is 512 KiB, so 64 KiB is used.
    return std::clamp<size_t>(limit_ / (8 * std::max<size_t>(runs, 1)), 4096, 1 << 16);
}

bool RecordSorter::spill(std::string* error)
{
    if (held_.empty())
        return true;
    if (levels_.empty())
        levels_.emplace_back(new Level);
    Level& level = *levels_[0];
    // A level's file is created the first time the level is used.
    if (!level.file.open() && !level.file.create(dir_, error))
        return false;
    sortHeld();
    Run run;
    run.begin = level.file.size();
    for (const Held& h : held_)
        if (!writeRecord(level.file, run, groupSize_, h.at, keySize_, h.at + keySize_, h.size, error))
            return false;
    if (!level.file.flush(false, error))
        return false;
    run.end = level.file.size();
    spilled_ += run.end - run.begin;
    level.runs.push_back(std::move(run));
    // The blocks are used again for the next run: only the first stays.
    held_.clear();
    if (blocks_.size() > 1)
        blocks_.resize(1);
    if (!blocks_.empty())
        blocks_[0].clear();
    heldBytes_ = blocks_.empty() ? 0 : blocks_[0].capacity();
    // Merging level k adds a run to level k+1, which the loop checks next, so merges can cascade
    // upward as levels_ grows.
    for (size_t k = 0; k < levels_.size(); ++k)
        if (levels_[k]->runs.size() >= fanIn_ && !mergeLevel(k, error))
            return false;
    return true;
}

bool RecordSorter::mergeLevel(size_t k, std::string* error)
{
    if (levels_.size() == k + 1)
        levels_.emplace_back(new Level);
    Level& from = *levels_[k];
    Level& to = *levels_[k + 1];
    if (!to.file.open() && !to.file.create(dir_, error))
        return false;
    std::vector<RunCursor> cursors;
    cursors.reserve(from.runs.size());
    for (const Run& r : from.runs)
        cursors.emplace_back(from.file, r.begin, r.end, keySize_, piece(from.runs.size()));
    Run run;
    run.begin = to.file.size();
    const bool merged = merge(
        cursors, keySize_,
        [&](const char* key, const char* payload, size_t size, std::string* why) {
            return writeRecord(to.file, run, groupSize_, key, keySize_, payload, size, why);
        },
        error);
    if (!merged || !to.file.flush(false, error))
        return false;
    run.end = to.file.size();
    to.runs.push_back(std::move(run));
    // Level k starts again, its file emptied.
    cursors.clear();
    from.runs.clear();
    // The merged runs now live on the next level, so level k's file is emptied for new runs.
    return from.file.truncate(error);
}

bool RecordSorter::finish(std::string* error)
{
    if (finished_)
        return true;
    finished_ = true;
    if (!levels_.empty()) {
        // Once anything has spilled, the records still held become a last run, so every record is
        // on disk and the memory is released.
        if (!spill(error))
            return false;
        std::vector<Held>().swap(held_);
        std::vector<std::string>().swap(blocks_);
        heldBytes_ = 0;
        for (const auto& level : levels_)
            for (const Run& run : level->runs)
                for (const auto& group : run.groups)
                    groupKeys_.push_back(group.first);
        // A group can occur in many runs; sorting and deduplicating gives each group one index g,
        // its rank in key order.
        std::sort(groupKeys_.begin(), groupKeys_.end());
        groupKeys_.erase(std::unique(groupKeys_.begin(), groupKeys_.end()), groupKeys_.end());
        return true;
    }
    // In memory the records are sorted by whole key, of which the group is a prefix, so each group
    // forms one contiguous range starting at groupFirst_.
    sortHeld();
    for (size_t i = 0; i < held_.size(); ++i)
        if (groupKeys_.empty() || memcmp(groupKeys_.back().data(), held_[i].at, groupSize_) != 0) {
            groupKeys_.push_back(std::string(held_[i].at, groupSize_));
            groupFirst_.push_back(i);
        }
    return true;
}

bool RecordSorter::read(size_t g, const Each& each, std::string* error) const
{
    if (!finished_ || g >= groupKeys_.size())
        return fail(error, "no such group of sorted records");
    if (!levels_.empty())
        return readRuns(g, each, error);
    // A group ends where the next group begins, or at the end of held_ for the last group.
    const size_t end = g + 1 < groupFirst_.size() ? groupFirst_[g + 1] : held_.size();
    for (size_t i = groupFirst_[g]; i < end; ++i)
        if (!each(held_[i].at, held_[i].at + keySize_, held_[i].size, error))
            return false;
    return true;
}

bool RecordSorter::readRuns(size_t g, const Each& each, std::string* error) const
{
    const std::string& key = groupKeys_[g];
    std::vector<RunCursor> cursors;
    const size_t n = runs();
    cursors.reserve(n);
    for (const auto& level : levels_)
        for (const Run& run : level->runs) {
            // A run's groups were recorded in sorted order, so a binary search finds this group's
            // section; the section ends at the next group's offset or at the end of the run.
            const auto found = std::lower_bound(run.groups.begin(), run.groups.end(), key,
                                                [](const std::pair<std::string, uint64_t>& a, const std::string& k) {
                                                    return a.first < k;
                                                });
            if (found == run.groups.end() || found->first != key)
                continue;
            const uint64_t to = found + 1 == run.groups.end() ? run.end : (found + 1)->second;
            cursors.emplace_back(level->file, found->second, to, keySize_, piece(n));
        }
    // Equal keys from different sections come out in level order, then in run order within a
    // level.
    return merge(cursors, keySize_, each, error);
}

}  // namespace feed
