/*
 * Keeps the times of signed index editions per key and address group, in memory and in a text file
 * made of a header line and one checksummed "edition" line per record. load reads the file, and of
 * merges the records that belong to a group. taken and completed update a record under each of the
 * group's keys. save drops records that no configured group owns and rewrites the file only when
 * something changed; a damaged line costs only its own record.
 */
#include "epg/feed/signed_editions.h"

#include <errno.h>
#include <string.h>

#include "epg/shared/crc32.h"
#include "epg/shared/local_file.h"
#include "epg/shared/record_fields.h"

namespace {

const char kHeader[] = "VelmEPG editions 1";
const char kHex[] = "0123456789abcdef";
// Times as the file keeps them: far past any receiver's clock, 13 digits.
const int64_t kTimeLimit = static_cast<int64_t>(1) << 40;
// "edition " KEYNUMBER KEYCRC three times, the URL CRCs, LINECRC, a line feed.
const size_t kMaxLine = 8 + 17 + 9 + 3 * 14 + kMaxEditionURLs * 9 + 9 + 1;

uint32_t crcOf(const void* data, size_t length) { return crc32End(crc32Update(crc32Begin(), data, length)); }

// Keys are also compared by a CRC of their bytes, so a different key that shares the key number
// counts as another key.
uint32_t keyCRCOf(const SignifyPublicKey& key) { return crcOf(key.key, sizeof key.key); }

std::vector<uint32_t> urlCRCsOf(const EPGInfoURLGroup& group)
{
    std::vector<uint32_t> crcs;
    // Only the first kMaxEditionURLs addresses count, so a record matches a group through those
    // alone.
    for (size_t i = 0; i < group.urls.size() && crcs.size() < kMaxEditionURLs; ++i)
        crcs.push_back(crcOf(group.urls[i].data(), group.urls[i].size()));
    return crcs;
}

bool sameKey(const SignedEditionRecord& record, const SignifyPublicKey& key)
{
    return memcmp(record.keyNumber, key.keyNumber, sizeof key.keyNumber) == 0 && record.keyCRC == keyCRCOf(key);
}

bool shareAnAddress(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            if (a[i] == b[j])
                return true;
    return false;
}

// Whether 'record' is one of the group's: a key it names, an address it has.
bool belongsTo(const SignedEditionRecord& record, const EPGInfoURLGroup& group, const std::vector<uint32_t>& urls)
{
    // The first key that matches decides: the record belongs only if it also shares an address.
    for (size_t k = 0; k < group.keys.size(); ++k)
        if (sameKey(record, group.keys[k]))
            return shareAnAddress(record.urlCRCs, urls);
    return false;
}

void appendHex(std::string& out, uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 15];
}

void appendDecimal(std::string& out, int64_t value)
{
    char digits[24];
    int n = 0;
    // The do-while writes "0" for 0. Digits come out least significant first and are reversed
    // below, so 1234 is gathered as "4321" and written as "1234".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n > 0)
        out += digits[--n];
}

bool readHex(const std::string& word, size_t digits, uint32_t& value)
{
    // Exactly that many lower-case hex characters, as appendHex writes them; "AB" or a shorter
    // word is refused.
    if (word.size() != digits)
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = word[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

std::string recordLine(const SignedEditionRecord& r)
{
    std::string line = "edition ";
    for (size_t i = 0; i < sizeof r.keyNumber; ++i)
        appendHex(line, r.keyNumber[i], 2);
    line += ' ';
    appendHex(line, r.keyCRC, 8);
    line += ' ';
    appendDecimal(line, r.complete);
    line += ' ';
    appendDecimal(line, r.expires);
    line += ' ';
    appendDecimal(line, r.inProgress);
    line += ' ';
    for (size_t i = 0; i < r.urlCRCs.size() && i < kMaxEditionURLs; ++i) {
        if (i > 0)
            line += ',';
        appendHex(line, r.urlCRCs[i], 8);
    }
    line += ' ';
    // The CRC covers the line up to its last space, not including it, which is the same range
    // readRecordLine checks.
    appendHex(line, crcOf(line.data(), line.size() - 1), 8);
    return line;
}

bool readRecordLine(const std::string& line, SignedEditionRecord& r)
{
    const size_t lastSpace = line.rfind(' ');
    uint32_t lineCRC = 0;
    // kMaxLine counts the line feed, which the caller has already cut off, so a line of kMaxLine
    // characters or more is too long.
    if (line.size() >= kMaxLine || lastSpace == std::string::npos ||
        !readHex(line.substr(lastSpace + 1), 8, lineCRC) || crcOf(line.data(), lastSpace) != lineCRC)
        return false;
    const std::vector<std::string> w = splitFields(line.substr(0, lastSpace), ' ');
    // Seven words: "edition", the key number as 16 hex digits, the key CRC, the complete, expires
    // and in-progress times, and the comma-separated address CRCs.
    if (w.size() != 7 || w[0] != "edition" || w[1].size() != 16)
        return false;
    for (size_t i = 0; i < sizeof r.keyNumber; ++i) {
        uint32_t byte = 0;
        if (!readHex(w[1].substr(2 * i, 2), 2, byte))
            return false;
        r.keyNumber[i] = static_cast<unsigned char>(byte);
    }
    if (!readHex(w[2], 8, r.keyCRC) || !readDecimalField(w[3], kTimeLimit, r.complete) ||
        !readDecimalField(w[4], kTimeLimit, r.expires) || !readDecimalField(w[5], kTimeLimit, r.inProgress))
        return false;
    const std::vector<std::string> urls = splitFields(w[6], ',');
    if (urls.size() > kMaxEditionURLs)
        return false;
    r.urlCRCs.clear();
    for (size_t i = 0; i < urls.size(); ++i) {
        uint32_t crc = 0;
        if (!readHex(urls[i], 8, crc))
            return false;
        r.urlCRCs.push_back(crc);
    }
    return true;
}

}  // namespace

// With complete 100 and inProgress 150, published 100 is accepted as the replayed edition, 120 is
// refused as older than the edition in progress, and 150 and 200 are accepted. With complete 0 the
// first test never fires, and any time not below inProgress passes.
bool GroupEditions::accepts(int64_t published) const
{
    if (complete > 0 && published == complete)
        return true;  // the last complete edition, served again
    return published >= complete && published >= inProgress;
}

size_t signedEditionsMaxBytes() { return sizeof kHeader + kMaxEditionRecords * kMaxLine; }

std::string signedEditionsText(const std::vector<SignedEditionRecord>& records)
{
    std::string text = std::string(kHeader) + "\n";
    for (size_t i = 0; i < records.size() && i < kMaxEditionRecords; ++i)
        text += recordLine(records[i]) + "\n";
    return text;
}

// Returns false with no records when the text is over the size bound or lacks the header line;
// otherwise returns true, with damaged counting the lines refused.
bool readSignedEditionsText(const std::string& text, std::vector<SignedEditionRecord>& records, int& damaged)
{
    records.clear();
    damaged = 0;
    const std::string header = std::string(kHeader) + "\n";
    if (text.size() > signedEditionsMaxBytes() || text.compare(0, header.size(), header) != 0)
        return false;
    // A last line with no line feed counts as damaged, as does every line past kMaxEditionRecords.
    for (size_t at = header.size(); at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        SignedEditionRecord record;
        // A line cut short by a full disk, or a byte changed on the flash:
        // that record alone is forgotten.
        if (end == std::string::npos || records.size() >= kMaxEditionRecords || !readRecordLine(line, record))
            ++damaged;
        else
            records.push_back(record);
    }
    return true;
}

SignedEditions::SignedEditions(const eString& path) : path_(path), changed_(false) {}

// Every load starts from no records, so a file that nameTaken or usableFile refuses, or that
// cannot be read or is foreign, leaves the object empty.
void SignedEditions::load()
{
    records_.clear();
    changed_ = false;
    if (!nameTaken(path_) || !usableFile(path_))
        return;
    std::string text;
    // Reading one byte past the bound lets an oversized file reach readSignedEditionsText, which
    // then refuses it as over length.
    if (!readFileStart(path_, signedEditionsMaxBytes() + 1, text)) {
        eDebug("[VelmEPG] cannot read the signed editions file %s, error code: %d", path_.c_str(), errno);
        return;
    }
    int damaged = 0;
    if (!readSignedEditionsText(text, records_, damaged))
        eDebug("[VelmEPG] the signed editions file %s is not ours, ignored", path_.c_str());
    else if (damaged > 0)
        eDebug("[VelmEPG] the signed editions file %s: %d damaged records forgotten", path_.c_str(), damaged);
}

GroupEditions SignedEditions::of(const EPGInfoURLGroup& group) const
{
    GroupEditions editions;
    const std::vector<uint32_t> urls = urlCRCsOf(group);
    for (size_t i = 0; i < records_.size(); ++i) {
        const SignedEditionRecord& r = records_[i];
        if (!belongsTo(r, group, urls))
            continue;
        // complete is the largest over the group's records and expires comes from that same
        // record, while inProgress is a separate maximum. Records (100, expires 500, in progress
        // 0) and (90, expires 400, in progress 120) give 100, 500 and 120.
        if (r.complete > editions.complete) {
            editions.complete = r.complete;
            editions.expires = r.expires;
        }
        if (r.inProgress > editions.inProgress)
            editions.inProgress = r.inProgress;
    }
    return editions;
}

// The returned reference points into records_ and holds only until a later call appends a record.
SignedEditionRecord& SignedEditions::recordOf(const EPGInfoURLGroup& group, const SignifyPublicKey& key)
{
    const std::vector<uint32_t> urls = urlCRCsOf(group);
    for (size_t i = 0; i < records_.size(); ++i)
        if (sameKey(records_[i], key) && shareAnAddress(records_[i].urlCRCs, urls)) {
            // The group's addresses as they are now: a mirror added since is found too.
            if (records_[i].urlCRCs != urls) {
                records_[i].urlCRCs = urls;
                changed_ = true;
            }
            return records_[i];
        }
    // A new record carries the key and the group's addresses; its times are whatever
    // SignedEditionRecord starts with.
    SignedEditionRecord fresh;
    memcpy(fresh.keyNumber, key.keyNumber, sizeof fresh.keyNumber);
    fresh.keyCRC = keyCRCOf(key);
    fresh.urlCRCs = urls;
    records_.push_back(fresh);
    changed_ = true;
    return records_.back();
}

void SignedEditions::taken(const EPGInfoURLGroup& group, int64_t published)
{
    // Kept under each of the group's keys: a key removed later leaves the other's.
    const GroupEditions known = of(group);
    for (size_t k = 0; k < group.keys.size(); ++k) {
        SignedEditionRecord& r = recordOf(group, group.keys[k]);
        // Each key's record is raised to the group's complete edition, so a key added later agrees
        // with the others.
        if (r.complete < known.complete) {
            r.complete = known.complete;
            r.expires = known.expires;
            changed_ = true;
        }
        // With complete 100 and inProgress 0, publishing 100 again leaves 0 and publishing 130
        // sets 130. With inProgress 150, publishing 130 leaves 150.
        const int64_t progress = published == known.complete ? known.inProgress
                                 : published > known.inProgress ? published
                                                                : known.inProgress;
        if (r.inProgress != progress) {
            r.inProgress = progress;
            changed_ = true;
        }
    }
}

void SignedEditions::completed(const EPGInfoURLGroup& group, int64_t published, int64_t expires)
{
    const GroupEditions known = of(group);
    // An edition in progress that is newer than the completed one is kept; otherwise it is
    // cleared. Completing 130 with 130 in progress leaves 0, while completing it with 150 in
    // progress keeps 150.
    const int64_t progress = known.inProgress > published ? known.inProgress : 0;
    for (size_t k = 0; k < group.keys.size(); ++k) {
        SignedEditionRecord& r = recordOf(group, group.keys[k]);
        if (r.complete != published || r.expires != expires || r.inProgress != progress) {
            r.complete = published;
            r.expires = expires;
            r.inProgress = progress;
            changed_ = true;
        }
    }
}

bool SignedEditions::save(const std::list<EPGInfoURLGroup>& configured)
{
    std::vector<SignedEditionRecord> kept;
    for (size_t i = 0; i < records_.size(); ++i) {
        bool used = false;
        for (std::list<EPGInfoURLGroup>::const_iterator g = configured.begin(); g != configured.end() && !used; ++g)
            used = belongsTo(records_[i], *g, urlCRCsOf(*g));
        if (used && kept.size() < kMaxEditionRecords)
            kept.push_back(records_[i]);
        else if (used)
            eDebug("[VelmEPG] more signed editions than the %u kept: one is forgotten",
                   static_cast<unsigned>(kMaxEditionRecords));
    }
    if (kept.size() != records_.size()) {
        records_ = kept;
        changed_ = true;
    }
    // Nothing is written when nothing changed. After a failed write changed_ stays set, so the
    // next save writes again.
    if (!changed_)
        return true;
    if (!writeWholeFile(path_, signedEditionsText(records_))) {
        eDebug("[VelmEPG] cannot write the signed editions file %s, error code: %d", path_.c_str(), errno);
        return false;
    }
    changed_ = false;
    return true;
}
