/*
 * Turns a Programme into bytes and back. Numbers are base-128 varints, low 7 bits first, with the
 * high bit set on every byte except the last. A text is a varint length followed by its bytes.
 * packProgramme writes the fields in a fixed order and unpackProgramme reads them in the same
 * order, checking each field's range. The tail of the short text that repeats the start of the
 * description is stored as a byte count and rebuilt on reading.
 */
#include "tools/publish/programme_record.h"

#include <vector>

namespace feed {

// Example: 300 is written as 0xAC (0x80 | 0x2C), then 0x02 (300 >> 7).
void putNumber(std::string& out, uint64_t n)
{
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7F));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

void putText(std::string& out, const std::string& text)
{
    putNumber(out, text.size());
    out += text;
}

bool takeNumber(const char*& at, const char* end, uint64_t& n)
{
    n = 0;
    // At most ten bytes are read (shifts 0 to 63); running past end, or a number still not ended
    // after ten bytes, fails.
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= end)
            return false;
        const uint8_t b = static_cast<uint8_t>(*at++);
        n |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

bool takeText(const char*& at, const char* end, std::string& text)
{
    uint64_t n = 0;
    // The length is checked against the bytes left before copying, so a damaged length cannot read
    // past end.
    if (!takeNumber(at, end, n) || n > static_cast<uint64_t>(end - at))
        return false;
    text.assign(at, static_cast<size_t>(n));
    at += n;
    return true;
}

void packProgramme(const Programme& p, std::string& out)
{
    size_t fromDescription = 0;
    std::string shortHead = p.shortText;
    // The cut points are 0 (the whole short text) and each position just after a " - ".
    std::vector<size_t> joints{0};
    for (size_t at = p.shortText.find(" - "); at != std::string::npos; at = p.shortText.find(" - ", at + 1))
        joints.push_back(at + 3);
    for (size_t cut : joints) {
        const size_t rest = p.shortText.size() - cut;
        // The first cut that matches wins, which is the longest tail. Example: short text "Ep 3 -
        // The start" with description "The start of it": cut 0 fails, cut 7 leaves the 9 bytes
        // "The start", which match, so shortHead is "Ep 3 - " and fromDescription is 9. An empty
        // tail is never elided.
        if (rest && rest <= p.description.size() && p.shortText.compare(cut, rest, p.description, 0, rest) == 0) {
            shortHead = p.shortText.substr(0, cut);
            fromDescription = rest;
            break;
        }
    }
    // The ids are cut to 16 bits and the duration to 32 bits before writing, matching the limits
    // unpackProgramme enforces; a negative start is written as its uint64 bit pattern and cast
    // back on reading.
    putNumber(out, static_cast<uint16_t>(p.onid));
    putNumber(out, static_cast<uint16_t>(p.tsid));
    putNumber(out, static_cast<uint16_t>(p.sid));
    putNumber(out, p.eventId);
    putNumber(out, static_cast<uint64_t>(p.start));
    putNumber(out, static_cast<uint32_t>(p.duration));
    // table and rating are raw single bytes, not varints, which is why unpacking needs two bytes
    // left at this point.
    out += static_cast<char>(p.table);
    out += static_cast<char>(p.rating);
    putText(out, p.title);
    putText(out, shortHead);
    putNumber(out, fromDescription);
    putText(out, p.description);
    putText(out, p.language);
    putText(out, p.descriptionLanguage);
    putText(out, p.ratingCountry);
    putText(out, std::string(p.genres.begin(), p.genres.end()));
    putText(out, p.swapTitle);
    putText(out, p.swapLanguage);
    putText(out, p.origin);
}

bool unpackProgramme(const char*& at, const char* end, Programme& p)
{
    uint64_t onid, tsid, sid, eventId, start, duration, fromDescription;
    if (!takeNumber(at, end, onid) || !takeNumber(at, end, tsid) || !takeNumber(at, end, sid) ||
        !takeNumber(at, end, eventId) || !takeNumber(at, end, start) || !takeNumber(at, end, duration) ||
        end - at < 2 || onid > 0xFFFF || tsid > 0xFFFF || sid > 0xFFFF || eventId > 0xFFFF || duration > 0xFFFFFFFF)
        return false;
    p.onid = static_cast<int>(onid);
    p.tsid = static_cast<int>(tsid);
    p.sid = static_cast<int>(sid);
    p.eventId = static_cast<uint16_t>(eventId);
    p.start = static_cast<int64_t>(start);
    p.duration = static_cast<int32_t>(static_cast<uint32_t>(duration));
    p.table = static_cast<uint8_t>(*at++);
    p.rating = static_cast<uint8_t>(*at++);
    std::string genres;
    if (!takeText(at, end, p.title) || !takeText(at, end, p.shortText) || !takeNumber(at, end, fromDescription) ||
        !takeText(at, end, p.description) || fromDescription > p.description.size() ||
        !takeText(at, end, p.language) || !takeText(at, end, p.descriptionLanguage) ||
        !takeText(at, end, p.ratingCountry) || !takeText(at, end, genres) || !takeText(at, end, p.swapTitle) ||
        !takeText(at, end, p.swapLanguage) || !takeText(at, end, p.origin))
        return false;
    // The elided tail is rebuilt from the first fromDescription bytes of the description, whose
    // length was checked above.
    p.shortText.append(p.description, 0, static_cast<size_t>(fromDescription));
    p.genres.assign(genres.begin(), genres.end());
    return true;
}

}  // namespace feed
