// Event information sections: framing, CRC, table ids, the event loop entries
// and their start times and durations.
#include "eit/eit_sections.h"

#include "eit/eit_bytes.h"

namespace emu::eit {

using namespace detail;

namespace {

// Modified Julian Date of 1970-01-01.
constexpr int64_t mjdOfUnixEpoch = 40587;
// Every day of the Modified Julian Date counts as 86400 seconds, so leap seconds are not
// represented.
constexpr int64_t secondsPerDay = 86400;
// This is the largest duration that three BCD bytes can hold with hours up to 99: 359999 seconds.
constexpr int32_t maxDuration = 99 * 3600 + 59 * 60 + 59;
// descriptors_loop_length is a 12-bit field, so a loop holds at most 4095 bytes.
constexpr size_t maxDescriptorLoop = 0x0FFF;

struct CrcTable {
    uint32_t entry[256];
};

// Builds the MSB-first lookup table for polynomial 0x04C11DB7 at compile time. Entry i is byte i
// moved to the top and run through eight steps; each step shifts left and XORs in the polynomial
// when the top bit falls out.
constexpr CrcTable makeCrcTable()
{
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        t.entry[i] = c;
    }
    return t;
}

constexpr CrcTable crcTable = makeCrcTable();

// Turns two BCD digits into a number: 0x59 gives 59. A nibble above 9, as in 0x5A, is refused and
// value is left untouched.
bool fromBcd(uint8_t b, int& value)
{
    const int hi = b >> 4, lo = b & 0x0F;
    if (hi > 9 || lo > 9)
        return false;
    value = hi * 10 + lo;
    return true;
}

// Inverse of fromBcd for 0 to 99, so 23 becomes 0x23; callers keep the value in that range.
uint8_t toBcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// hh:mm:ss in three BCD bytes, hours up to maxHour.
bool decodeClock(const uint8_t* p, int maxHour, int32_t& seconds)
{
    // Each field must be valid BCD and within range. 25:00:00 fails as a start time (maxHour 23)
    // but is a valid duration (maxHour 99).
    int h, m, s;
    if (!fromBcd(p[0], h) || !fromBcd(p[1], m) || !fromBcd(p[2], s) || h > maxHour || m > 59 || s > 59)
        return false;
    seconds = h * 3600 + m * 60 + s;
    return true;
}

// Splits seconds into hours, minutes and seconds, so 3725 becomes the bytes 01 02 05. Both callers
// bound the value first, keeping the hours at 99 or below.
void encodeClock(int32_t seconds, uint8_t* p)
{
    p[0] = toBcd(seconds / 3600);
    p[1] = toBcd(seconds / 60 % 60);
    p[2] = toBcd(seconds % 60);
}

// Lowercase hex of raw bytes, used to quote a bad field in error messages.
std::string hexBytes(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += format("%02x", p[i]);
    return s;
}

// One event loop entry at p with 'avail' bytes before the end of its container.
bool parseEvent(const uint8_t* p, size_t avail, Event& ev, size_t& used, std::string& why)
{
    // The fixed header must fit before any of its fields is read. It holds event_id, start_time in
    // bytes 2 to 6, duration in 7 to 9, and the flags and loop length in 10 and 11.
    if (avail < eventHeaderSize) {
        why = format("event header needs %zu bytes, %zu left", eventHeaderSize, avail);
        return false;
    }
    ev.eventId = static_cast<uint16_t>(get16(p));
    if (!decodeStartTime(p + 2, ev.startTime)) {
        why = format("event %u: start_time %s is not a valid date and time", ev.eventId, hexBytes(p + 2, 5).c_str());
        return false;
    }
    if (!decodeDuration(p + 7, ev.duration)) {
        why = format("event %u: duration %s is not a valid BCD time", ev.eventId, hexBytes(p + 7, 3).c_str());
        return false;
    }
    // In byte 10, running_status takes the top three bits and free_CA_mode bit 4; the loop
    // length's high four bits lie below them.
    ev.runningStatus = p[10] >> 5;
    ev.freeCAMode = (p[10] & 0x10) != 0;
    const size_t loop = static_cast<size_t>(p[10] & 0x0F) << 8 | p[11];
    // The subtraction cannot underflow, since avail was checked against the header size above.
    if (loop > avail - eventHeaderSize) {
        why = format("event %u: descriptor loop of %zu bytes runs past the end (%zu bytes left)", ev.eventId, loop,
                     avail - eventHeaderSize);
        return false;
    }
    // The descriptor loop is kept as raw, undecoded bytes.
    ev.descriptors.assign(reinterpret_cast<const char*>(p + eventHeaderSize), loop);
    // used tells the caller where the next entry begins.
    used = eventHeaderSize + loop;
    return true;
}

// One complete section of 'total' bytes (3 + section_length) at s, which lies
// at byte 'offset' of the data.
bool parseSection(const uint8_t* s, size_t total, size_t offset, Section& sec, std::string& why)
{
    // Checks run in a fixed order and the first failure is reported: table id, syntax indicator,
    // size limits, CRC, then each event.
    if (s[0] < firstTableId || s[0] > lastTableId) {
        why = format("unknown table id 0x%02x", s[0]);
        return false;
    }
    if (!(s[1] & 0x80)) {
        why = "section_syntax_indicator is 0";
        return false;
    }
    if (total > maxSectionSize) {
        why = format("section_length %zu exceeds %zu", total - 3, maxSectionSize - 3);
        return false;
    }
    if (total < sectionHeaderSize + crcSize) {
        why = format("section_length %zu is too short for an event section (at least %zu)", total - 3,
                     sectionHeaderSize + crcSize - 3);
        return false;
    }
    // The CRC covers every byte before the last four, the header included.
    const uint32_t stored = get32(s + total - crcSize);
    const uint32_t computed = crc32mpeg2(s, total - crcSize);
    if (stored != computed) {
        why = format("CRC mismatch (stored 0x%08x, computed 0x%08x)", stored, computed);
        return false;
    }
    sec.tableId = s[0];
    sec.serviceId = static_cast<uint16_t>(get16(s + 3));
    // version_number sits in bits 1 to 5 of byte 5, between the reserved bits and
    // current_next_indicator.
    sec.version = (s[5] >> 1) & 0x1F;
    sec.sectionNumber = s[6];
    sec.lastSectionNumber = s[7];
    sec.transportStreamId = static_cast<uint16_t>(get16(s + 8));
    sec.originalNetworkId = static_cast<uint16_t>(get16(s + 10));
    sec.segmentLastSectionNumber = s[12];
    sec.lastTableId = s[13];
    const size_t end = total - crcSize;
    // The events must fill the space between the header and the CRC exactly. An entry that
    // overruns that space fails the whole section, and offset + pos locates it in the caller's
    // data.
    for (size_t pos = sectionHeaderSize; pos < end;) {
        Event ev;
        size_t used = 0;
        std::string eventWhy;
        if (!parseEvent(s + pos, end - pos, ev, used, eventWhy)) {
            why = format("event entry at byte %zu: %s", offset + pos, eventWhy.c_str());
            return false;
        }
        sec.events.push_back(std::move(ev));
        pos += used;
    }
    return true;
}

}  // namespace

uint32_t crc32mpeg2(const uint8_t* data, size_t size)
{
    // The register starts as all ones, with no reflection and no final XOR. Each step combines the
    // register's top byte with the next data byte to pick a table entry.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ crcTable.entry[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

bool decodeStartTime(const uint8_t field[5], int64_t& unixTime)
{
    int32_t seconds;
    if (!decodeClock(field + 2, 23, seconds))
        return false;
    // The first two bytes hold the MJD: MJD 40588 at 12:30:00 gives 86400 + 45000 = 131400.
    unixTime = (static_cast<int64_t>(get16(field)) - mjdOfUnixEpoch) * secondsPerDay + seconds;
    return true;
}

bool encodeStartTime(int64_t unixTime, uint8_t field[5])
{
    // C++ division truncates toward zero, so a negative time is corrected to floor division. For
    // example, -1 gives day -1 and rest 86399, which is MJD 40586 at 23:59:59.
    int64_t day = unixTime / secondsPerDay;
    int64_t rest = unixTime % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --day;
    }
    const int64_t mjd = day + mjdOfUnixEpoch;
    // The MJD must fit the 16-bit field, which bounds the times that can be written on both sides.
    if (mjd < 0 || mjd > 0xFFFF)
        return false;
    field[0] = static_cast<uint8_t>(mjd >> 8);
    field[1] = static_cast<uint8_t>(mjd);
    encodeClock(static_cast<int32_t>(rest), field + 2);
    return true;
}

bool decodeDuration(const uint8_t field[3], int32_t& seconds) { return decodeClock(field, 99, seconds); }

bool encodeDuration(int32_t seconds, uint8_t field[3])
{
    if (seconds < 0 || seconds > maxDuration)
        return false;
    encodeClock(seconds, field);
    return true;
}

ReadResult readSections(const uint8_t* data, size_t size)
{
    ReadResult result;
    // A null pointer is read as no data, giving an empty result.
    if (!data)
        size = 0;
    size_t pos = 0;
    for (;;) {
        // Bytes of 0xFF between sections are stuffing and are skipped; a run of them up to the end
        // finishes reading without an error.
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            break;
        const size_t left = size - pos;
        // Three bytes are needed to read section_length; a stub shorter than that ends reading
        // with an error.
        if (left < 3) {
            result.errors.push_back(format("section at byte %zu: header cut short by the end of the data "
                                           "(%zu bytes left)",
                                           pos, left));
            break;
        }
        const uint8_t* s = data + pos;
        // section_length is the low 12 bits of bytes 1 and 2 and counts the bytes after it, hence
        // the 3 added.
        const size_t total = 3 + (static_cast<size_t>(s[1] & 0x0F) << 8 | s[2]);
        // A section cut off by the end of the data stops reading, since nothing after it can be
        // located.
        if (total > left) {
            result.errors.push_back(format("section at byte %zu: section_length %zu runs past the end of the "
                                           "data (%zu bytes left)",
                                           pos, total - 3, left - 3));
            break;
        }
        Section sec;
        std::string why;
        // A complete but invalid section is reported and skipped. Reading goes on with the next
        // one, because its length is still known.
        if (parseSection(s, total, pos, sec, why))
            result.sections.push_back(std::move(sec));
        else
            result.errors.push_back(format("section at byte %zu: %s", pos, why.c_str()));
        pos += total;
    }
    return result;
}

std::string encodeEventEntry(const Event& ev, std::string* error)
{
    // Stores the reason if the caller asked for one and returns the empty string that signals
    // failure.
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return std::string();
    };
    uint8_t start[5], duration[3];
    if (!encodeStartTime(ev.startTime, start))
        return fail(format("start time %lld is outside the 16-bit date range",
                           static_cast<long long>(ev.startTime)));
    if (!encodeDuration(ev.duration, duration))
        return fail(format("duration %ld is outside 0 to 99:59:59", static_cast<long>(ev.duration)));
    // running_status has only three bits.
    if (ev.runningStatus > 7)
        return fail(format("running status %u is above 7", ev.runningStatus));
    if (ev.descriptors.size() > maxDescriptorLoop)
        return fail(format("descriptor loop of %zu bytes exceeds %zu", ev.descriptors.size(), maxDescriptorLoop));
    std::string out;
    out.reserve(eventHeaderSize + ev.descriptors.size());
    put16(out, ev.eventId);
    out.append(reinterpret_cast<const char*>(start), sizeof start);
    out.append(reinterpret_cast<const char*>(duration), sizeof duration);
    // Running status 4, free CA set and a 300-byte loop (0x12C) give 0x80 | 0x10 | 0x01 = 0x91,
    // followed by 0x2C.
    put8(out, static_cast<unsigned>(ev.runningStatus) << 5 | (ev.freeCAMode ? 0x10 : 0) |
                  static_cast<unsigned>(ev.descriptors.size() >> 8));
    put8(out, static_cast<unsigned>(ev.descriptors.size()));
    out += ev.descriptors;
    return out;
}

bool decodeEventEntry(const uint8_t* data, size_t size, Event& out, std::string* error)
{
    std::string why;
    size_t used = 0;
    Event ev;
    // Decoding into a local Event leaves out untouched on any failure. The entry must use all size
    // bytes, so trailing bytes are an error. Null data with size 0 fails the header-size check in
    // parseEvent.
    if (!data && size)
        why = "no data";
    else if (parseEvent(data, size, ev, used, why) && used != size)
        why = format("event %u: %zu bytes after its descriptor loop", ev.eventId, size - used);
    if (!why.empty()) {
        if (error)
            *error = why;
        return false;
    }
    out = std::move(ev);
    return true;
}

std::string writeSection(const Section& sec, std::string* error)
{
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return std::string();
    };
    if (sec.tableId < firstTableId || sec.tableId > lastTableId)
        return fail(format("table id 0x%02x is not an event information table", sec.tableId));
    if (sec.version > 31)
        return fail(format("version %u is above 31", sec.version));
    // The header is reserved as zeros and filled in last, because section_length depends on the
    // total size of the encoded events.
    std::string out(sectionHeaderSize, '\0');
    for (size_t i = 0; i < sec.events.size(); ++i) {
        std::string why;
        const std::string entry = encodeEventEntry(sec.events[i], &why);
        if (entry.empty())
            return fail(format("event %zu (id %u): %s", i, sec.events[i].eventId, why.c_str()));
        // Each event is checked before it is appended, so the error names the first event that
        // would push the section, CRC included, past the limit.
        if (out.size() + entry.size() + crcSize > maxSectionSize)
            return fail(format("event %zu (id %u) takes the section past %zu bytes", i, sec.events[i].eventId,
                               maxSectionSize));
        out += entry;
    }
    // section_length counts everything after byte 2, up to and including the CRC.
    const size_t length = out.size() + crcSize - 3;
    out[0] = static_cast<char>(sec.tableId);
    // section_syntax_indicator, reserved_future_use and reserved bits set.
    out[1] = static_cast<char>(0xF0 | length >> 8);
    out[2] = static_cast<char>(length & 0xFF);
    out[3] = static_cast<char>(sec.serviceId >> 8);
    out[4] = static_cast<char>(sec.serviceId & 0xFF);
    // Two reserved bits go on top, then the five-bit version, then current_next_indicator set.
    out[5] = static_cast<char>(0xC0 | sec.version << 1 | 1);  // current_next_indicator: current
    out[6] = static_cast<char>(sec.sectionNumber);
    out[7] = static_cast<char>(sec.lastSectionNumber);
    out[8] = static_cast<char>(sec.transportStreamId >> 8);
    out[9] = static_cast<char>(sec.transportStreamId & 0xFF);
    out[10] = static_cast<char>(sec.originalNetworkId >> 8);
    out[11] = static_cast<char>(sec.originalNetworkId & 0xFF);
    out[12] = static_cast<char>(sec.segmentLastSectionNumber);
    out[13] = static_cast<char>(sec.lastTableId);
    // The CRC is taken over the finished header and events and appended as two 16-bit halves, high
    // half first.
    const uint32_t crc = crc32mpeg2(bytesOf(out), out.size());
    put16(out, crc >> 16);
    put16(out, crc & 0xFFFF);
    return out;
}

}  // namespace emu::eit
