// The signed editions each keyed group has taken, kept where a reboot does not
// erase them: a small file under /var (the cache folder is /tmp by default,
// which is the receiver's memory). An edition belongs to the publisher's key
// and to the feed, not to the list of addresses: a record names the key and
// the addresses it was taken from (as CRC-32s), and a group finds its records
// by a key it names and an address they share, so that an owner who adds or
// removes a mirror keeps them, and two feeds signed with one key do not mix.
//
// For each record: the publication time and expiry of the last complete
// edition (its index read and every file of it in the time window loaded or
// stored), and the publication time of an edition taken whose files are not
// all loaded yet. An edition is taken when it is the last complete one again
// (a mirror that has not synced the next one yet), or when it is not older
// than both: never an edition between the last complete one and one in
// progress, across power cuts and reboots.
//
//   VelmEPG editions 1
//   edition KEYNUMBER KEYCRC COMPLETE EXPIRES INPROGRESS URLCRC,URLCRC,... LINECRC
//
// KEYNUMBER in 16 hexadecimal digits, KEYCRC, the URL CRCs and LINECRC in 8,
// times in decimal seconds since 1970, UTC; LINECRC is the CRC-32 of the line
// before it. A damaged line forgets only its own record; a file that is not
// ours is ignored whole. Written whole, synced and renamed into place, pruned
// to the groups configured, and never larger than its reader accepts.
#ifndef EPG_SIGNED_EDITIONS_H
#define EPG_SIGNED_EDITIONS_H

#include <stdint.h>

#include <list>
#include <string>
#include <vector>

#include "epg/plugin/epg_config.h"
#include "host/estring.h"

// Where the records are kept on the receiver.
const char kSignedEditionsFile[] = "/var/tuxbox/config/VelmEPG.editions";
// What the file may hold: two keys for each of 64 keyed groups, and the first
// 16 addresses of a group.
const size_t kMaxEditionRecords = 128;
const size_t kMaxEditionURLs = 16;

struct SignedEditionRecord {
    unsigned char keyNumber[8];
    uint32_t keyCRC;     // CRC-32 of the key's 32 bytes
    int64_t complete;    // publication time of the last complete edition; 0: none
    int64_t expires;     //   and its expiry
    int64_t inProgress;  // an edition taken whose files are not all loaded; 0: none
    std::vector<uint32_t> urlCRCs;

    SignedEditionRecord() : keyCRC(0), complete(0), expires(0), inProgress(0) {}
};

// What a group knows of its editions, over the records of its keys.
struct GroupEditions {
    int64_t complete;
    int64_t expires;
    int64_t inProgress;

    GroupEditions() : complete(0), expires(0), inProgress(0) {}
    // Whether the edition published at 'published' may be taken.
    bool accepts(int64_t published) const;
};

// A signed index as its check found it: when it was published, until when it
// is valid, and the key it verified with.
struct SignedIndexEdition {
    int64_t published;
    int64_t expires;
    SignifyPublicKey signer;

    SignedIndexEdition() : published(0), expires(0), signer() {}
};

// The file's text for 'records' (the first kMaxEditionRecords), and back;
// reading skips damaged lines and counts them in 'damaged'. False when the
// text is not such a file at all.
std::string signedEditionsText(const std::vector<SignedEditionRecord>& records);
bool readSignedEditionsText(const std::string& text, std::vector<SignedEditionRecord>& records, int& damaged);
// The largest text the writer makes: what the reader accepts.
size_t signedEditionsMaxBytes();

// The records, as the worker keeps them; only the worker thread uses them.
class SignedEditions {
public:
    explicit SignedEditions(const eString& path = kSignedEditionsFile);

    // Reads the file; no file is no records; a file that is not ours or that
    // cannot be trusted is logged and ignored, a damaged record is logged.
    void load();
    GroupEditions of(const EPGInfoURLGroup& group) const;
    // An edition of the group taken, its files to load.
    void taken(const EPGInfoURLGroup& group, int64_t published);
    // An edition whose files are all loaded or stored.
    void completed(const EPGInfoURLGroup& group, int64_t published, int64_t expires);
    // Writes the file when the records changed, keeping those of the groups in
    // 'configured' only; false, with a log line, when it cannot be written.
    bool save(const std::list<EPGInfoURLGroup>& configured);

    const std::vector<SignedEditionRecord>& records() const { return records_; }

private:
    // The record of the group's key, made when there is none.
    SignedEditionRecord& recordOf(const EPGInfoURLGroup& group, const SignifyPublicKey& key);

    eString path_;
    std::vector<SignedEditionRecord> records_;
    bool changed_;
};

#endif
