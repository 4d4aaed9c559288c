/*
 * Builds an edition's data files into temporary files, in the caller's thread or on worker threads
 * that hand the results back strictly in index order. buildOne streams one file's programmes
 * through per-service sections into a Packer, keeping MD5 sums of the unpacked sections and of the
 * packed bytes. Builds shares a ring of slots, under one mutex and condition variable, between the
 * workers that claim indices and next(), which must be called for 0, 1, 2 and so on in turn.
 */
#include "tools/publish/data_file_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <tuple>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/interruption.h"

namespace feed {
namespace {

// Builds and packs file 'index' into a temporary file of 'folder'; false with
// the reason, naming the file.
bool buildOne(size_t index, const DataFileSource& source, const std::string& folder, BuiltFile& out,
              std::string* error)
{
    // Any exception becomes a false return naming the file; if head itself threw, out.what is
    // still empty and the file is named by its 1-based number, so index 4 shows as "data file 5".
    try {
        source.head(index, out.name, out.compress, out.what);
        std::string why;
        const auto failed = [&] {
            if (error)
                *error = "data file " + out.what + ": " + why;
            return false;
        };
        if (!out.packed.create(folder, &why))
            return failed();
        // sectionsSum covers each finished service's sections before packing, packedSum each chunk
        // the packer hands on just before it is appended, so the two sums describe the same
        // content unpacked and as served.
        Md5Sum sectionsSum, packedSum;
        Packer packer(out.compress, [&](const char* bytes, size_t n, std::string* e) {
            packedSum.add(bytes, n);
            return out.packed.append(bytes, n, e);
        });
        // The service being built.
        std::unique_ptr<ServiceSections> service;
        std::tuple<int, int, int> key;
        int64_t lastStart = 0;
        std::string bytes;
        const auto serviceDone = [&](std::string* e) {
            bytes.clear();
            if (!service->finish(bytes, e))
                return false;
            sectionsSum.add(bytes.data(), bytes.size());
            return packer.add(bytes.data(), bytes.size(), e);
        };
        const bool read = source.programmes(
            index,
            [&](const Programme& p, std::string* e) {
                if (interrupted(e))
                    return false;
                const std::tuple<int, int, int> k{p.onid, p.tsid, p.sid};
                // The tuple compares network, then transport stream, then service id; a key below
                // the current one means an earlier service came back, which is refused.
                if (!service || k != key) {
                    if (service && k < key) {
                        if (e)
                            *e = programmeName(p) + ": the programmes come out of the order of their services";
                        return false;
                    }
                    if (service && !serviceDone(e))
                        return false;
                    service.reset(new ServiceSections(p.onid, p.tsid, p.sid));
                    key = k;
                } else if (p.start < lastStart) {
                    if (e)
                        *e = programmeName(p) + ": the programmes of a service come out of time order";
                    return false;
                }
                lastStart = p.start;
                // The first event sets start and end outright; later ones widen them to the
                // earliest start and the latest start plus duration.
                out.start = out.events ? std::min(out.start, p.start) : p.start;
                out.end = out.events ? std::max(out.end, p.start + p.duration) : p.start + p.duration;
                ++out.events;
                return service->add(p, e);
            },
            &why);
        // The last service is finished only after a successful read, and the packer before the
        // flush, so its final bytes reach the file.
        if (!read || (service && !serviceDone(&why)) || !packer.finish(&why) || !out.packed.flush(false, &why))
            return failed();
        out.md5 = sectionsSum.hex();
        out.packedMd5 = packedSum.hex();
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
    Builds(const DataFileSource& source, const std::string& folder, unsigned jobs)
        : count_(source.count()), source_(source), folder_(folder), ring_(2 * static_cast<size_t>(jobs))
    {
    }
    ~Builds() { finish(); }

    void start(unsigned jobs)
    {
        for (unsigned i = 0; i < jobs; ++i) {
            try {
                // A failed thread creation is not an error: with no thread started, started() is
                // false and the caller builds in its own thread.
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
            // A worker cannot claim file n plus ring size until handed_ passes n, so the done slot
            // found here is file n's; emptying it and counting it handed lets one more file be
            // claimed.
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
            // Workers check stop_ only before claiming, so a build in progress runs to its end
            // before its worker returns and is joined.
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
                // claimed_ < handed_ + ring size keeps a file from being claimed before the file
                // sharing its slot has left it: with ring size 4 and 2 handed, files up to 5 may
                // be claimed.
                changed_.wait(lock,
                              [&] { return stop_ || claimed_ >= count_ || claimed_ < handed_ + ring_.size(); });
                if (stop_ || claimed_ >= count_)
                    return;
                n = claimed_++;
            }
            Slot slot;
            // The build runs unlocked so several go at once; the slot is filled locally and moved
            // in under the lock, so next() never sees it half-filled.
            slot.built = buildOne(n, source_, folder_, slot.file, &slot.error);
            slot.done = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ring_[n % ring_.size()] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    const size_t count_;
    const DataFileSource& source_;
    const std::string& folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> ring_;
    size_t claimed_ = 0, handed_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

bool buildDataFiles(const DataFileSource& source, const std::string& folder, unsigned jobs,
                    const std::function<bool(BuiltFile&, std::string* error)>& take, std::string* error)
{
    const size_t count = source.count();
    // Jobs are clamped to at least 1 and at most the file count: jobs 8 with 3 files gives 3, jobs
    // 0 gives 1, and no files gives 1, so the loop below returns true at once.
    jobs = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(count, 1)));
    if (jobs > 1) {
        Builds builds(source, folder, jobs);
        builds.start(jobs);
        if (builds.started()) {
            for (size_t n = 0; n < count; ++n) {
                BuiltFile file;
                // Returning here destroys 'builds', whose destructor stops further claims and
                // joins the workers.
                if (!builds.next(n, file, error) || !take(file, error))
                    return false;  // the workers finish the files they build, then end
            }
            return true;
        }
    }
    for (size_t n = 0; n < count; ++n) {
        BuiltFile file;
        if (!buildOne(n, source, folder, file, error) || !take(file, error))
            return false;
    }
    return true;
}

}  // namespace feed
