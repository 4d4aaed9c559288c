#include "tools/publish/data_file_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace feed {
namespace {

// Builds and packs file 'index'; false with the reason, naming the file.
bool buildOne(size_t index, const DataFileSource& fileAt, BuiltFile& out, std::string* error)
{
    try {
        DataFile file;
        if (!fileAt(index, file, out.what, error))
            return false;
        std::string data;
        if (!buildSections(file.programmes, data, error) || !compress(data, file.compress, out.packed, error)) {
            if (error)
                *error = "data file " + out.what + ": " + *error;
            return false;
        }
        out.name = file.name;
        out.compress = file.compress;
        out.md5 = md5Hex(data);
        out.packedMd5 = md5Hex(out.packed);
        for (size_t i = 0; i < file.programmes.size(); ++i) {
            const Programme& p = file.programmes[i];
            out.start = i ? std::min(out.start, p.start) : p.start;
            out.end = i ? std::max(out.end, p.start + p.duration) : p.start + p.duration;
        }
        out.events = file.programmes.size();
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = "data file " + (out.what.empty() ? std::to_string(index + 1) : out.what) + ": " + e.what();
        return false;
    }
}

// The files in flight: each is claimed by a worker, built, and handed on by
// the caller in order; file n goes into ring slot n % ring.size(), which the
// file before it there has left by then.
class Builds {
public:
    Builds(size_t count, const DataFileSource& fileAt, unsigned jobs)
        : count_(count), fileAt_(fileAt), ring_(2 * static_cast<size_t>(jobs))
    {
    }
    ~Builds() { finish(); }

    void start(unsigned jobs)
    {
        for (unsigned i = 0; i < jobs; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads than asked: the ones there do the work
            }
        }
    }
    bool started() const { return !workers_.empty(); }

    // File 'n' once built: false with the reason when it could not be.
    bool next(size_t n, BuiltFile& out, std::string* error)
    {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return ring_[n % ring_.size()].done; });
            slot = std::move(ring_[n % ring_.size()]);
            ring_[n % ring_.size()] = Slot();
            ++handed_;
        }
        changed_.notify_all();
        if (!slot.built && error)
            *error = slot.error;
        out = std::move(slot.file);
        return slot.built;
    }

    // No file more is claimed; the files being built are finished, then the
    // workers end.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_)
            t.join();
        workers_.clear();
    }

private:
    struct Slot {
        bool done = false, built = false;
        BuiltFile file;
        std::string error;
    };

    void work()
    {
        for (;;) {
            size_t n = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock,
                              [&] { return stop_ || claimed_ >= count_ || claimed_ < handed_ + ring_.size(); });
                if (stop_ || claimed_ >= count_)
                    return;
                n = claimed_++;
            }
            Slot slot;
            slot.built = buildOne(n, fileAt_, slot.file, &slot.error);
            slot.done = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ring_[n % ring_.size()] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    const size_t count_;
    const DataFileSource& fileAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> ring_;
    size_t claimed_ = 0, handed_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

bool buildDataFiles(size_t count, const DataFileSource& fileAt, unsigned jobs,
                    const std::function<bool(BuiltFile&, std::string* error)>& take, std::string* error)
{
    jobs = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(count, 1)));
    if (jobs > 1) {
        Builds builds(count, fileAt, jobs);
        builds.start(jobs);
        if (builds.started()) {
            for (size_t n = 0; n < count; ++n) {
                BuiltFile file;
                if (!builds.next(n, file, error) || !take(file, error))
                    return false;  // the workers finish the files they build, then end
            }
            return true;
        }
    }
    for (size_t n = 0; n < count; ++n) {
        BuiltFile file;
        if (!buildOne(n, fileAt, file, error) || !take(file, error))
            return false;
    }
    return true;
}

}  // namespace feed
