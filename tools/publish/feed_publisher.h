// Publishing an edition of a feed into the folder a web server serves, while
// receivers read it.
//
// Every file is written under a temporary name in the folder (".velmfeed-...")
// and renamed into place once the whole edition is written. A data file's name
// carries the start of the MD5 sum of its bytes as served, so new content always
// gets a new name: an index a receiver already holds still resolves to the bytes
// it lists, and a slot whose content did not change keeps its file. The index is
// renamed into place last. On any error the folder is left as it was, new names
// and temporary files removed.
//
// Data files that the index no longer lists stay for a grace period (a
// receiver's longest update), then go. Their bookkeeping is their modification
// time: a file the previous index listed and the new one does not is touched
// when the new index goes out, and removed once it is older than the grace
// period. Only velmfeed's own data files (epg-*.dat, .dat.bz2, .dat.gz) and its
// temporary files are ever removed.
//
// One run at a time: the folder is locked (flock on the folder itself) while
// an edition is published; velmfeed takes the lock before it reads the
// listing, so that of two runs that cross, the one that read an older listing
// cannot publish it after the newer one. Each temporary file is locked by the
// run writing it until it is renamed or removed: temporary files nobody holds
// are left by a run that did not finish, and the next run removes them.
#ifndef TOOLS_PUBLISH_FEED_PUBLISHER_H
#define TOOLS_PUBLISH_FEED_PUBLISHER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/publish/data_file_jobs.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/signify_format.h"

namespace feed {

struct PublishOptions {
    std::string folder;
    std::string indexName = "index.xml";
    std::string urlPrefix;  // the index lists files by URL (prefix + name) when set
    // How long a data file the index no longer lists is kept, in seconds.
    int64_t keepUnlisted = 6 * 3600;
    // A file written beside the edition (velmfeed's --services), outside the
    // folder too; renamed into place with the edition. None when the path is empty.
    std::string sidePath, sideText;
    // With a key, the index is signed: it carries its publication time (now)
    // and expiry ('validFor' seconds later), and its detached signature
    // ("INDEX-NAME.sig", signify's format) goes into place before it, so that a
    // receiver never finds an index newer than its signature.
    const velmfeed::SignifySecretKey* signingKey = nullptr;
    int64_t validFor = 7 * 24 * 3600;
    // Without a key, a signature beside the index (a folder published signed)
    // refuses the edition: receivers holding that key would refuse every
    // unsigned index. With 'dropSignature' the signature is removed instead,
    // just before the index goes into place, so that no receiver finds the new
    // index beside the old signature (and put back if the edition fails).
    bool dropSignature = false;
    // The caller holds the folder's PublishLock (else publishEdition takes it).
    bool locked = false;
    // The data files are built and packed by this many threads at once; what
    // is published is the same whatever the number (buildDataFiles).
    unsigned jobs = 1;
    // Called between the steps ("written", "placed NAME" for each data file,
    // "placed SIDE-PATH", "placed INDEX-NAME.sig" or "removed INDEX-NAME.sig",
    // "placed INDEX-NAME", "swept"), for tests that look at the folder as
    // receivers find it at each point.
    std::function<void(const std::string& step)> pause;
};

// Holds an exclusive lock on a publishing folder while it lives.
class PublishLock {
public:
    explicit PublishLock(const std::string& folder);
    ~PublishLock();
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;
    // False with the reason ("another velmfeed is publishing into it") when the
    // folder cannot be locked.
    bool lock(std::string* error);
    void sync();

private:
    int fd_;
};

// Removes the temporary files (".velmfeed-...") in 'folder' that no running
// velmfeed holds; 'folderLocked' when the caller holds the folder's lock (else
// files younger than a minute stay: their run may be about to lock them).
// The names removed.
std::vector<std::string> removeLeftovers(const std::string& folder, bool folderLocked);

// The signature beside a folder's index ("INDEX-NAME.sig"), as a run finds it.
struct LiveSignature {
    bool present = false;   // something has that name
    bool readable = false;  // a signature in signify's format: keyNumber is its key's
    velmfeed::KeyNumber keyNumber{};
    std::string problem;    // why it cannot be read, when present and not readable
};
LiveSignature liveSignature(const std::string& folder, const std::string& indexName);

// Why an unsigned edition may not go into 'folder' (its index is signed: the
// message names the key and velmfeed's --sign-key and --unsigned), or nothing.
std::string unsignedRefusal(const std::string& folder, const std::string& indexName);

struct PublishedFile {
    Record record;
    size_t events = 0;
    bool written = false;  // a new file; false when the folder had it already
};

struct PublishResult {
    std::vector<PublishedFile> files;       // in the order of the data files given
    std::vector<std::string> removed;       // unlisted data files removed
    std::vector<std::string> keptUnlisted;  // unlisted data files still within the grace period
    bool signatureRemoved = false;          // dropSignature removed the index's old signature
};

// The name a data file is served under: "BASE-MD5PREFIX.dat" and its packing
// suffix, for a base of "BASE.dat" (the MD5 is of the bytes as served).
std::string publishedName(const std::string& base, const std::string& servedMd5, Compression compress);

// True for the names velmfeed writes data files under (and may remove).
bool isDataFileName(const std::string& name);

// The files an index lists that lie in its own folder: names relative to the
// index ("Name"), or URLs that start with urlPrefix, the prefix taken off.
// Each with its packing.
struct ListedFile {
    std::string name;
    Compression compress = none;
};
std::vector<ListedFile> listedFiles(const std::string& indexText, const std::string& urlPrefix);

// Builds every data file, writes the edition as above and removes data files
// unlisted for longer than the grace period. False with the reason, the folder
// untouched, on an error (unsignedRefusal's among them); an error building a
// data file names it.
bool publishEdition(const std::vector<DataFile>& files, const PublishOptions& options, PublishResult& out,
                    std::string* error);

// publishEdition with the data files built as they are read (by options.jobs
// threads at once), so that only a few of them are in hand at once.
bool publishEdition(const DataFileSource& source, const PublishOptions& options, PublishResult& out,
                    std::string* error);

}  // namespace feed

#endif
