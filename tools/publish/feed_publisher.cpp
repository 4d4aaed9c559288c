/*
 * Publishes one edition of the feed into a served folder. It locks the folder, clears temporary
 * leftovers, and refuses an unsigned edition where a signature is live. It then builds the data
 * files and writes the index, the signature and the side file under temporary names before
 * renaming them into place, the index last. A Transaction records every temporary, placed and
 * set-aside file, so an edition that is not committed is undone when it goes out of scope. Data
 * file names carry the start of the served bytes' MD5, so an unchanged file keeps its name and is
 * not rewritten. The previous index is read by plain tag search to learn which files it listed,
 * which starts the grace period that sweep applies to files no longer listed.
 */
#include "tools/publish/feed_publisher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "tools/interruption.h"
#include "tools/listing/input_file.h"
#include "tools/publish/temporary_file.h"
#include "tools/whole_file.h"

namespace feed {
namespace {

// Sets the message only when a pointer was given and always returns false, so callers can write
// "return fail(...)".
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Reads errno as it is now, so it must be called before any other call that may change errno, as
// setAside does by saving it before unlink.
std::string systemError() { return strerror(errno); }

bool endsWith(const std::string& s, const std::string& tail)
{
    // The size test comes first so that the compare offset can never wrap below zero; an empty
    // tail always matches.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// False only when the file cannot be opened, as with no index on a first run; 'out' is then left
// untouched.
bool readWhole(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Decodes only the five predefined XML entities and copies anything else as it stands. Scanning
// resumes after each decoded entity, so "&amp;lt;" becomes "&lt;" and not "<".
std::string unescaped(const std::string& text)
{
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&')
            for (const auto& [entity, c] : entities)
                if (text.compare(i, strlen(entity), entity) == 0) {
                    out += c;
                    i += strlen(entity);
                    done = true;
                    break;
                }
        if (!done)
            out += text[i++];
    }
    return out;
}

// The text of the first <tag> element in 'block', or nothing.
bool elementText(const std::string& block, const std::string& tag, std::string& out)
{
    // Matches only the bare opening tag; a tag carrying attributes is not found.
    const size_t open = block.find("<" + tag + ">");
    if (open == std::string::npos)
        return false;
    // Skips the '<' and '>' around the tag: "<Name>" found at 10 puts the text at 16.
    const size_t from = open + tag.size() + 2;
    const size_t close = block.find("</" + tag + ">", from);
    if (close == std::string::npos)
        return false;
    out = unescaped(block.substr(from, close - from));
    return true;
}

// A new file in 'dir' under a temporary name holding 'bytes', readable as the
// umask allows, on disk; its path in 'path', and in 'held' its descriptor,
// locked so that no other run takes it for a leftover.
bool writeTemporary(const std::string& dir, const std::string& bytes, std::string& path, int& held,
                    std::string* error)
{
    // TemporaryFile removes its file when destroyed unless released, so each failing step leaves
    // nothing behind. After release() the caller owns both the path and the open, locked
    // descriptor and must close and unlink them.
    TemporaryFile file;
    if (!file.create(dir, error) || !file.append(bytes, error) || !file.flush(true, error))
        return false;  // removed as 'file' goes
    path = file.path();
    held = file.fd();
    file.release();
    return true;
}

// What publishing has put in the folder so far, taken back unless committed.
class Transaction {
public:
    // When not committed, this removes placed files that were new and any temporaries still
    // unplaced. Files set aside are renamed back over their names. When committed, the set-aside
    // copies are deleted. Descriptors are closed in both cases, after the unlinks, so a temporary
    // stays locked until it is gone.
    ~Transaction()
    {
        if (!committed_) {
            for (const std::string& p : placed_)
                unlink(p.c_str());
            for (const auto& held : temporary_)
                unlink(held.first.c_str());
        }
        for (const auto& held : temporary_)
            close(held.second);
        for (const Aside& a : aside_) {
            if (committed_)
                unlink(a.temporary.c_str());
            else
                rename(a.temporary.c_str(), a.path.c_str());
            if (a.held >= 0)
                close(a.held);
        }
    }
    // A temporary file written elsewhere, its descriptor locked: the
    // edition's from now on.
    void adopt(const std::string& path, int fd) { temporary_[path] = fd; }
    // The descriptor stays open and locked in temporary_ until the file is placed or the edition
    // ends.
    bool write(const std::string& dir, const std::string& bytes, std::string& path, std::string* error)
    {
        int fd = -1;
        if (!writeTemporary(dir, bytes, path, fd, error))
            return false;
        temporary_[path] = fd;
        return true;
    }
    // Renames a temporary file to 'to'; 'fresh' when nothing had that name (it
    // is removed again if the edition fails).
    bool place(const std::string& from, const std::string& to, bool fresh, std::string* error)
    {
        // On failure the temporary stays in temporary_, so the destructor removes it.
        if (rename(from.c_str(), to.c_str()) != 0)
            return fail(error, "cannot rename " + from + " to " + to + ": " + systemError());
        // Once renamed, the file is no longer a temporary, so its lock descriptor is closed and it
        // is dropped from the list.
        const auto held = temporary_.find(from);
        if (held != temporary_.end()) {
            close(held->second);
            temporary_.erase(held);
        }
        // Only names that were new are undone on failure; an overwritten name keeps the new bytes.
        if (fresh)
            placed_.push_back(to);
        return true;
    }
    // Renames a temporary file to 'to', where a file of an earlier run may be
    // (the signature, the service list): a copy of that one is kept under a
    // temporary name in 'dir', its mode too, and put back if the edition
    // fails, so that a failed run leaves it as it was.
    bool replace(const std::string& dir, const std::string& from, const std::string& to, std::string* error)
    {
        struct stat st;
        // Nothing at 'to': a plain placement, undone on failure like any new file.
        if (lstat(to.c_str(), &st) != 0)
            return place(from, to, true, error);
        // Only a regular file is copied aside; anything else at 'to' is replaced by the rename
        // without a copy.
        if (S_ISREG(st.st_mode)) {
            std::string old;
            if (!readInputFile(to, old, error))
                return false;
            std::string temporary;
            int fd = -1;
            if (!writeTemporary(dir, old, temporary, fd, error))
                return false;
            // Recorded before the rename, so that even a failing place() leads the destructor to
            // rename the copy back over 'to'.
            aside_.push_back({to, temporary, fd});
            // Gives the copy the old mode so that the file put back keeps its permissions.
            fchmod(fd, st.st_mode & 07777);
        }
        return place(from, to, false, error);
    }
    // Takes 'path' out of the served folder 'dir' under a temporary name: gone
    // for good once the edition is committed, back under its name if not.
    bool setAside(const std::string& dir, const std::string& path, std::string* error)
    {
        std::string temporary;
        int fd = -1;
        // An empty temporary file gives a fresh name that no other run treats as a leftover; the
        // rename then moves 'path' over it.
        if (!writeTemporary(dir, "", temporary, fd, error))
            return false;
        if (rename(path.c_str(), temporary.c_str()) != 0) {
            const std::string why = systemError();
            unlink(temporary.c_str());
            close(fd);
            return fail(error, "cannot remove " + path + ": " + why);
        }
        close(fd);  // its file is gone: the one set aside is held in its place
        // The set-aside file is opened and locked again so that removeLeftovers in another run
        // skips it. When open fails, held is -1 and the destructor closes nothing.
        const int held = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (held >= 0)
            flock(held, LOCK_EX | LOCK_NB);
        aside_.push_back({path, temporary, held});
        return true;
    }
    void commit() { committed_ = true; }

private:
    struct Aside {
        std::string path, temporary;
        int held;
    };
    std::vector<Aside> aside_;
    // Keyed by path, so adopt() and write() for the same path keep one entry.
    std::map<std::string, int> temporary_;  // path, its locked descriptor
    std::vector<std::string> placed_;
    bool committed_ = false;
};

// Examples: "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Touches the unlisted data files the previous index listed and removes those
// unlisted longer than the grace period.
void sweep(const PublishOptions& options, const std::set<std::string>& listed, const std::set<std::string>& before,
           PublishResult& out)
{
    std::vector<std::string> names;
    // A folder that cannot be opened is not swept at all.
    if (DIR* d = opendir(options.folder.c_str())) {
        while (const dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    // Sorted so that removed and keptUnlisted come out in name order.
    std::sort(names.begin(), names.end());
    const time_t now = time(nullptr);
    for (const std::string& name : names) {
        const std::string path = options.folder + "/" + name;
        if (!isDataFileName(name) || listed.count(name))
            continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        time_t since = st.st_mtime;
        // A file the previous index listed but this one does not gets its mtime set to now, which
        // starts its grace period. From then on the mtime tells how long it has been unlisted:
        // with keepUnlisted 3600, a file unlisted 4000 seconds ago is removed, while one unlisted
        // now is kept.
        if (before.count(name)) {  // unlisted from now on
            utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
            since = now;
        }
        if (now - since >= options.keepUnlisted) {
            // A failed unlink puts the name in neither list.
            if (unlink(path.c_str()) == 0)
                out.removed.push_back(name);
        } else {
            out.keptUnlisted.push_back(name);
        }
    }
}

}  // namespace

// A folder that cannot be opened leaves fd_ at -1; lock() reports it.
PublishLock::PublishLock(const std::string& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

PublishLock::~PublishLock()
{
    if (fd_ >= 0)
        close(fd_);
}

bool PublishLock::lock(std::string* error)
{
    if (fd_ < 0)
        return fail(error, "cannot open the folder: " + systemError());
    // Non-blocking, so a second run fails at once instead of waiting. EWOULDBLOCK tells a lock
    // held by another run apart from other errors.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return fail(error, errno == EWOULDBLOCK ? std::string("another velmfeed is publishing into it")
                                                : "cannot lock it: " + systemError());
    return true;
}

// An fsync of the directory makes the renames done in it durable.
void PublishLock::sync()
{
    if (fd_ >= 0)
        fsync(fd_);
}

// Only names starting with kTemporaryPrefix are considered. A file still locked by a live run
// fails flock and is kept. Without the folder lock, a file is also kept until its mtime is at
// least 60 seconds old.
std::vector<std::string> removeLeftovers(const std::string& folder, bool folderLocked)
{
    std::vector<std::string> names, removed;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (strncmp(e->d_name, kTemporaryPrefix, strlen(kTemporaryPrefix)) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    const time_t now = time(nullptr);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        // O_NOFOLLOW makes a symbolic link fail to open and be skipped; O_NONBLOCK keeps the open
        // of a FIFO from waiting.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // Held by its run (or not a file of ours): left alone.
        const bool leftover = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                              (folderLocked || now - st.st_mtime >= 60);
        if (leftover && unlink(path.c_str()) == 0)
            removed.push_back(name);
        // Closing also drops the lock taken for the test.
        close(fd);
    }
    return removed;
}

// Gives one of these outcomes: absent (present false), not a regular file, unreadable, a parse
// failure (the exception's text in problem), or readable with its key number.
LiveSignature liveSignature(const std::string& folder, const std::string& indexName)
{
    LiveSignature out;
    const std::string path = folder + "/" + indexName + ".sig";
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return out;
    out.present = true;
    if (!S_ISREG(st.st_mode)) {
        out.problem = "not a file";
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.problem = "cannot be read: " + systemError();
        return out;
    }
    // A signature file is two short lines: what is past 4 KiB is none.
    std::string text(4097, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    try {
        out.keyNumber = velmfeed::readSignifySignature(text).keyNumber;
        out.readable = true;
    } catch (const std::exception& e) {
        out.problem = e.what();
    }
    return out;
}

// An empty result means no signature lies beside the index, so an unsigned edition may go ahead.
std::string unsignedRefusal(const std::string& folder, const std::string& indexName)
{
    const LiveSignature live = liveSignature(folder, indexName);
    if (!live.present)
        return "";
    const std::string signature = indexName + ".sig";
    const std::string what =
        live.readable ? folder + "/" + indexName + " is signed with key " + velmfeed::keyNumberText(live.keyNumber) +
                            " (" + signature + ")"
                      : folder + "/" + indexName + " has a signature beside it that cannot be read (" + signature +
                            ": " + live.problem + ")";
    return what + ": receivers holding the key would refuse every unsigned edition; pass --sign-key=FILE to sign "
                  "it, or --unsigned to publish it unsigned and remove the signature";
}

// Example: base "epg-one.dat", served MD5 "0123456789abcdef…" and bzip2 give
// "epg-one-0123456789ab.dat.bz2"; a base without ".dat" has it added. The same served bytes always
// give the same name.
std::string publishedName(const std::string& base, const std::string& servedMd5, Compression compress)
{
    std::string stem = base;
    if (endsWith(stem, ".dat"))
        stem.resize(stem.size() - 4);
    return stem + "-" + servedMd5.substr(0, 12) + ".dat" +
           (compress == bzip2 ? ".bz2" : compress == gzip ? ".gz" : "");
}

// sweep touches only names that pass this test, so other files in the folder are never swept.
bool isDataFileName(const std::string& name)
{
    return name.compare(0, 4, "epg-") == 0 &&
           (endsWith(name, ".dat") || endsWith(name, ".dat.bz2") || endsWith(name, ".dat.gz"));
}

// Each block runs to its "</EPGFile>", or to the end of the text when unclosed. "Name" wins; a
// "URL" counts only when it starts with urlPrefix, so prefix "p/" and URL "p/epg-a.dat" give
// "epg-a.dat". Empty names and names holding '/' are dropped, so only plain names in the folder
// come back.
std::vector<ListedFile> listedFiles(const std::string& indexText, const std::string& urlPrefix)
{
    std::vector<ListedFile> out;
    for (size_t at = indexText.find("<EPGFile>"); at != std::string::npos;
         at = indexText.find("<EPGFile>", at + 1)) {
        const size_t end = indexText.find("</EPGFile>", at);
        const std::string block = indexText.substr(at, end == std::string::npos ? std::string::npos : end - at);
        ListedFile f;
        std::string url, packing;
        if (elementText(block, "Name", f.name)) {
        } else if (elementText(block, "URL", url) && !urlPrefix.empty() && url.compare(0, urlPrefix.size(), urlPrefix) == 0) {
            f.name = url.substr(urlPrefix.size());
        } else {
            continue;
        }
        if (elementText(block, "Compress", packing))
            f.compress = packing == "bzip2" ? bzip2 : packing == "gzip" ? gzip : none;
        if (!f.name.empty() && f.name.find('/') == std::string::npos)
            out.push_back(f);
    }
    return out;
}

namespace {

// Data files given whole: each's programmes by service and start.
class GivenFiles : public DataFileSource {
public:
    // Holds a reference, so 'files' must outlive this object; the first publishEdition overload
    // meets this because its temporary lasts the whole call.
    explicit GivenFiles(const std::vector<DataFile>& files) : files_(files) {}
    size_t count() const override { return files_.size(); }
    void head(size_t i, std::string& name, Compression& compress, std::string& what) const override
    {
        name = files_[i].name;
        compress = files_[i].compress;
        what = name;
    }
    bool programmes(size_t i, const Each& each, std::string* error) const override
    {
        std::vector<const Programme*> order;
        for (const Programme& p : files_[i].programmes)
            order.push_back(&p);
        // A stable sort keeps the given order of programmes with the same service and start.
        std::stable_sort(order.begin(), order.end(), [](const Programme* a, const Programme* b) {
            return std::tie(a->onid, a->tsid, a->sid, a->start) < std::tie(b->onid, b->tsid, b->sid, b->start);
        });
        for (const Programme* p : order)
            if (!each(*p, error))
                return false;
        return true;
    }

private:
    const std::vector<DataFile>& files_;
};

// Whether the file at 'path' holds what 'file' does, read a piece at a time.
bool sameBytes(const std::string& path, const TemporaryFile& file)
{
    struct stat st;
    // The size test comes first, so files of different lengths are never read.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != file.size())
        return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> there(1 << 16), ours(1 << 16);
    for (uint64_t at = 0; at < file.size();) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(there.size(), file.size() - at));
        // Any read failure counts as a difference, which leads to a rewrite rather than a skipped
        // write.
        if (!in.read(there.data(), static_cast<std::streamsize>(n)) || !file.readAt(at, n, ours.data(), nullptr) ||
            memcmp(there.data(), ours.data(), n) != 0)
            return false;
        at += n;
    }
    return true;
}

}  // namespace

bool publishEdition(const std::vector<DataFile>& files, const PublishOptions& options, PublishResult& out,
                    std::string* error)
{
    return publishEdition(GivenFiles(files), options, out, error);
}

bool publishEdition(const DataFileSource& source, const PublishOptions& options, PublishResult& out,
                    std::string* error)
{
    const std::string& dir = options.folder;
    PublishLock lock(dir);
    // With options.locked the caller already holds the folder lock, and leftovers are not cleared
    // here. Under the lock, removeLeftovers takes any unlocked temporary whatever its age.
    if (!options.locked) {
        if (!lock.lock(error)) {
            if (error)
                *error = dir + ": " + *error;
            return false;
        }
        removeLeftovers(dir, true);
    }
    const auto pause = [&options](const std::string& step) {
        if (options.pause)
            options.pause(step);
    };
    // The check comes before anything is written, so a refusal leaves the folder untouched.
    if (!options.signingKey && !options.dropSignature) {
        const std::string refusal = unsignedRefusal(dir, options.indexName);
        if (!refusal.empty())
            return fail(error, refusal);
    }
    std::string previousIndex;
    std::set<std::string> before;
    // Without a previous index, 'before' is empty and sweep judges unlisted files by their mtime
    // alone.
    if (readWhole(dir + "/" + options.indexName, previousIndex))
        for (const ListedFile& f : listedFiles(previousIndex, options.urlPrefix))
            before.insert(f.name);

    // Every file under a temporary name first.
    Transaction edition;
    struct Pending {
        std::string temporary, final;
        bool fresh = false;
    };
    std::vector<Pending> pending;
    std::vector<Record> records;
    std::set<std::string> listed;
    out = PublishResult();
    // Called for each built file. Its name comes from the packed bytes' MD5, so a file already
    // there with those bytes is kept, and published.written stays false.
    const auto take = [&](BuiltFile& file, std::string* why) {
        if (interrupted(why))
            return false;
        PublishedFile published;
        Record& r = published.record;
        r.name = publishedName(file.name, file.packedMd5, file.compress);
        r.md5 = file.md5;
        r.size = static_cast<long>(file.packed.size());
        r.compress = file.compress;
        r.start = file.start;
        r.end = file.end;
        published.events = file.events;
        const std::string path = dir + "/" + r.name;
        struct stat st;
        const bool exists = lstat(path.c_str(), &st) == 0;
        // Both slots still get a record; only the file is shared.
        if (!listed.insert(r.name).second) {
            // Two slots with the same bytes: one file serves both.
        } else if (!sameBytes(path, file.packed)) {
            // Flushed before the edition adopts it. After adopt(), release() stops the built file
            // from deleting what is now the edition's temporary.
            if (!file.packed.flush(true, why))
                return false;
            Pending p;
            p.temporary = file.packed.path();
            edition.adopt(p.temporary, file.packed.fd());
            file.packed.release();
            p.final = path;
            p.fresh = !exists;
            pending.push_back(p);
            published.written = true;
        }
        records.push_back(r);
        out.files.push_back(published);
        return true;
    };
    if (!buildDataFiles(source, dir, options.jobs, take, error))
        return false;
    Pending index;
    EditionTimes times;
    // The times are passed to indexDocument only when signing; expires is published plus validFor.
    times.published = static_cast<int64_t>(time(nullptr));
    times.expires = times.published + options.validFor;
    const std::string indexText = indexDocument(records, options.urlPrefix, options.signingKey ? &times : nullptr);
    if (!edition.write(dir, indexText, index.temporary, error))
        return false;
    index.final = dir + "/" + options.indexName;
    Pending signature;
    if (options.signingKey) {
        // Signs exactly the indexText that is written, so the index text must be final before this
        // point.
        const std::string text = velmfeed::signifyText(velmfeed::signifySign(*options.signingKey, indexText),
                                                       "verify with the publisher's public key");
        if (!edition.write(dir, text, signature.temporary, error))
            return false;
        signature.final = index.final + ".sig";
    }
    Pending side;
    if (!options.sidePath.empty()) {
        // The temporary is created in the side file's own folder so that the later rename stays
        // within one file system.
        if (!edition.write(directoryOf(options.sidePath), options.sideText, side.temporary, error))
            return false;
        side.final = options.sidePath;
    }

    // Then into place: the data files, the side file, the index last.
    pause("written");
    if (interrupted(error))
        return false;
    // Data files come first, so a placed index never lists a name that is not there yet.
    for (const Pending& p : pending) {
        if (!edition.place(p.temporary, p.final, p.fresh, error))
            return false;
        pause("placed " + p.final.substr(dir.size() + 1));
    }
    if (!side.final.empty()) {
        if (!edition.replace(directoryOf(side.final), side.temporary, side.final, error))
            return false;
        pause("placed " + side.final);
    }
    struct stat st;
    // Checked before the signature is touched, so a folder at the index name fails while the live
    // signature is still as it was.
    if (lstat(index.final.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(error, "cannot write " + index.final + ": a folder has that name");
    if (!signature.final.empty()) {
        if (!edition.replace(dir, signature.temporary, signature.final, error))
            return false;
        pause("placed " + options.indexName + ".sig");
    } else if (options.dropSignature && lstat((index.final + ".sig").c_str(), &st) == 0) {
        // Gone before the unsigned index is out: a receiver holding the key
        // finds the old index unsigned for a moment, never the new one beside
        // a signature that is not its own.
        if (!edition.setAside(dir, index.final + ".sig", error))
            return false;
        out.signatureRemoved = true;
        pause("removed " + options.indexName + ".sig");
    }
    // Renaming the index makes the new edition visible to receivers.
    if (!edition.place(index.temporary, index.final, false, error))
        return false;
    // From here the destructor deletes the set-aside copies instead of restoring them.
    edition.commit();
    lock.sync();
    pause("placed " + options.indexName);

    // Runs after commit, so its removals are never undone, and only once the new index no longer
    // lists the files it removes.
    sweep(options, listed, before, out);
    pause("swept");
    return true;
}

}  // namespace feed
