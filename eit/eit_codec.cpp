// Event information sections, event entries, descriptors and DVB texts.
#include "eit/eit_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "host/eit.h"

namespace emu::eit {

namespace {

// Modified Julian Date of 1970-01-01.
constexpr int64_t mjdOfUnixEpoch = 40587;
constexpr int64_t secondsPerDay = 86400;
// 99:59:59, the most that six BCD digits hold: 356400 + 3540 + 59 = 359999 seconds.
constexpr int32_t maxDuration = 99 * 3600 + 59 * 60 + 59;
// descriptors_loop_length is a 12-bit field, so a loop holds at most 4095 bytes.
constexpr size_t maxDescriptorLoop = 0x0FFF;
// descriptor_length is one byte.
constexpr size_t maxDescriptorPayload = 255;
// Numbers, language, length_of_items and text_length of an extended event
// descriptor without items: what is left of its payload is text.
constexpr size_t extendedTextRoom = maxDescriptorPayload - 6;
// descriptor_number and last_descriptor_number have four bits each, so a text is split into at
// most sixteen parts.
constexpr size_t maxExtendedDescriptors = 16;
// So a UCS-2 part, after its selector, always holds whole characters.
static_assert((extendedTextRoom - 1) % 2 == 0, "UCS-2 parts of even length");

const char* const replacementChar = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct CrcTable {
    uint32_t entry[256];
};

// Entry i is the CRC register after byte i is shifted through eight steps of polynomial
// 0x04C11DB7, most significant bit first. With this table, crc32mpeg2 handles a whole byte per
// lookup.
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

// The table is built at compile time, so it needs no setup at run time.
constexpr CrcTable crcTable = makeCrcTable();

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns printf-style text of at most 511 bytes; longer output is cut at the buffer, and an
// encoding error gives an empty string.
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Big-endian two bytes; the caller guarantees both are readable.
unsigned get16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void put8(std::string& s, unsigned v) { s.push_back(static_cast<char>(v & 0xFF)); }

void put16(std::string& s, unsigned v)
{
    put8(s, v >> 8);
    put8(s, v);
}

// Reads two BCD digits, high nibble first: 0x59 gives 59. A nibble above 9, as in 0x5A, fails and
// leaves value untouched.
bool fromBcd(uint8_t b, int& value)
{
    const int hi = b >> 4, lo = b & 0x0F;
    if (hi > 9 || lo > 9)
        return false;
    value = hi * 10 + lo;
    return true;
}

// Expects 0 to 99: 42 gives 0x42.
uint8_t toBcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// hh:mm:ss in three BCD bytes, hours up to maxHour.
bool decodeClock(const uint8_t* p, int maxHour, int32_t& seconds)
{
    int h, m, s;
    if (!fromBcd(p[0], h) || !fromBcd(p[1], m) || !fromBcd(p[2], s) || h > maxHour || m > 59 || s > 59)
        return false;
    // The bytes 0x12 0x34 0x56 give 12*3600 + 34*60 + 56 = 45296 seconds.
    seconds = h * 3600 + m * 60 + s;
    return true;
}

// Inverse of decodeClock. The hours must stay below 100 to fit two digits: 3661 seconds gives 0x01
// 0x01 0x01.
void encodeClock(int32_t seconds, uint8_t* p)
{
    p[0] = toBcd(seconds / 3600);
    p[1] = toBcd(seconds / 60 % 60);
    p[2] = toBcd(seconds % 60);
}

// Hex text for error messages: the bytes 0x01 0xAB give "01ab".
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
    // The header check comes first, so every fixed field read below is in bounds.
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
    // The byte holds running_status in its top three bits and free_CA_mode in the next bit. Its
    // low nibble and the following byte form the 12-bit loop length.
    ev.runningStatus = p[10] >> 5;
    ev.freeCAMode = (p[10] & 0x10) != 0;
    const size_t loop = static_cast<size_t>(p[10] & 0x0F) << 8 | p[11];
    // avail is at least eventHeaderSize here, so the subtraction cannot wrap.
    if (loop > avail - eventHeaderSize) {
        why = format("event %u: descriptor loop of %zu bytes runs past the end (%zu bytes left)", ev.eventId, loop,
                     avail - eventHeaderSize);
        return false;
    }
    // Descriptors are kept as raw bytes; buildDescriptors parses such a loop later.
    ev.descriptors.assign(reinterpret_cast<const char*>(p + eventHeaderSize), loop);
    // used tells the caller where the next event entry starts.
    used = eventHeaderSize + loop;
    return true;
}

// One complete section of 'total' bytes (3 + section_length) at s, which lies
// at byte 'offset' of the data.
bool parseSection(const uint8_t* s, size_t total, size_t offset, Section& sec, std::string& why)
{
    // The checks run in order: table id, syntax bit, maximum size, minimum size, then CRC. The
    // first failure gives the reason.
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
    // The CRC is stored in the last four bytes and covers every byte before them, header included.
    const uint32_t stored = get32(s + total - crcSize);
    const uint32_t computed = crc32mpeg2(s, total - crcSize);
    if (stored != computed) {
        why = format("CRC mismatch (stored 0x%08x, computed 0x%08x)", stored, computed);
        return false;
    }
    sec.tableId = s[0];
    sec.serviceId = static_cast<uint16_t>(get16(s + 3));
    // The version sits in bits 1 to 5 of byte 5. Bit 0, current_next_indicator, is not kept.
    sec.version = (s[5] >> 1) & 0x1F;
    sec.sectionNumber = s[6];
    sec.lastSectionNumber = s[7];
    sec.transportStreamId = static_cast<uint16_t>(get16(s + 8));
    sec.originalNetworkId = static_cast<uint16_t>(get16(s + 10));
    sec.segmentLastSectionNumber = s[12];
    sec.lastTableId = s[13];
    const size_t end = total - crcSize;
    // Events run from the end of the header to the CRC. A bad entry rejects the whole section,
    // because the next entry's position depends on the bad entry's length.
    for (size_t pos = sectionHeaderSize; pos < end;) {
        Event ev;
        size_t used = 0;
        std::string eventWhy;
        if (!parseEvent(s + pos, end - pos, ev, used, eventWhy)) {
            // offset + pos places the entry within the whole data, not just within its section.
            why = format("event entry at byte %zu: %s", offset + pos, eventWhy.c_str());
            return false;
        }
        sec.events.push_back(std::move(ev));
        pos += used;
    }
    return true;
}

// Reads fields of a descriptor body; a field that runs past the end is cut there.
struct FieldReader {
    // p moves forward and left counts down together, so no read goes past the body.
    const uint8_t* p;
    size_t left;

    // At the end it returns 0, so a length byte that is cut off reads as an empty field.
    unsigned byte()
    {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    // Clamps n to what is left, so an overlong length yields a shorter field, never an overread.
    std::string take(size_t n)
    {
        n = std::min(n, left);
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

// The body holds the language code, a length byte and the event name, then a length byte and the
// text. A truncated body gives short or empty fields rather than a failure. The caller owns the
// returned object.
Descriptor* makeShortEvent(const uint8_t* body, size_t len)
{
    std::unique_ptr<ShortEventDescriptor> d(new ShortEventDescriptor);
    FieldReader r{body, len};
    d->language_code = r.take(3);
    d->event_name = r.take(r.byte());
    d->text = r.take(r.byte());
    return d.release();
}

Descriptor* makeExtendedEvent(const uint8_t* body, size_t len)
{
    std::unique_ptr<ExtendedEventDescriptor> d(new ExtendedEventDescriptor);
    FieldReader r{body, len};
    // High nibble descriptor_number, low nibble last_descriptor_number: 0x12 means part 1 of last
    // 2.
    const unsigned numbers = r.byte();
    d->descriptor_number = static_cast<int>(numbers >> 4);
    d->last_descriptor_number = static_cast<int>(numbers & 0x0F);
    d->language_code = r.take(3);
    // length_of_items is clamped to what remains, so the items reader stays inside the body.
    const size_t itemsLength = std::min<size_t>(r.byte(), r.left);
    // Items are read through their own reader, and the main reader skips past them, so the text
    // length byte comes next.
    FieldReader items{r.p, itemsLength};
    r.p += itemsLength;
    r.left -= itemsLength;
    // Each round consumes at least one byte while bytes remain, so the loop ends. A last item cut
    // short gets empty fields.
    while (items.left) {
        std::string description = items.take(items.byte());
        std::string item = items.take(items.byte());
        d->items.emplace_back(std::move(description), std::move(item));
    }
    d->text = r.take(r.byte());
    return d.release();
}

// Bytes of the character-table selector at the start of a text.
size_t selectorLength(const std::string& raw)
{
    // An empty text, or one whose first byte is 0x20 or above, has no selector.
    if (raw.empty() || static_cast<uint8_t>(raw[0]) >= 0x20)
        return 0;
    // 0x10 is followed by two bytes naming the ISO 8859 part; the length is clamped for texts
    // shorter than that.
    if (raw[0] == 0x10)
        return std::min<size_t>(3, raw.size());
    if (raw[0] == 0x1F)  // followed by an encoding_type_id
        return std::min<size_t>(2, raw.size());
    // Any other byte below 0x20 is a one-byte selector.
    return 1;
}

// How many bytes a character of the table spans. This guides which skip rule a refused sequence
// gets.
enum class Width { single, ucs2, multi };

struct Table {
    // Empty means textToUtf8 reads the text as Latin-1 and utf8ToText refuses the table.
    std::string charset;  // iconv name; empty for one this file does not know
    Width width;
};

// The table a text's selector names.
Table tableOf(const std::string& raw)
{
    // Without a selector the default table applies, read as ISO 6937.
    if (raw.empty())
        return {"ISO_6937", Width::single};
    const uint8_t first = static_cast<uint8_t>(raw[0]);
    if (first >= 0x20)
        return {"ISO_6937", Width::single};
    // The selector byte plus four gives the part number: 0x05 names ISO-8859-9.
    if (first >= 0x01 && first <= 0x0B && first != 0x08)  // 0x08 would be ISO 8859-12, which does not exist
        return {format("ISO-8859-%d", first + 4), Width::single};
    // 0x10 needs a zero byte and then a part number 1 to 15 other than 12. Anything else falls
    // through to the switch, where 0x10 has no case and gets the empty charset.
    if (first == 0x10 && raw.size() >= 3 && raw[1] == 0) {
        const int part = static_cast<uint8_t>(raw[2]);
        if (part >= 1 && part <= 15 && part != 12)
            return {format("ISO-8859-%d", part), Width::single};
    }
    switch (first) {
    case 0x11:
        return {"UCS-2BE", Width::ucs2};
    case 0x12:
        return {"EUC-KR", Width::multi};
    case 0x13:
        return {"GB2312", Width::multi};
    case 0x14:
        return {"BIG5", Width::multi};
    case 0x15:
        return {"UTF-8", Width::multi};
    default:
        return {"", Width::single};
    }
}

void appendUtf8(std::string& out, uint32_t cp)
{
    // Writes one code point as one to four UTF-8 bytes: U+20AC gives E2 82 AC. Callers pass values
    // up to U+10FFFF.
    if (cp < 0x80) {
        put8(out, cp);
    } else if (cp < 0x800) {
        put8(out, 0xC0 | cp >> 6);
        put8(out, 0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put8(out, 0xE0 | cp >> 12);
        put8(out, 0x80 | (cp >> 6 & 0x3F));
        put8(out, 0x80 | (cp & 0x3F));
    } else {
        put8(out, 0xF0 | cp >> 18);
        put8(out, 0x80 | (cp >> 12 & 0x3F));
        put8(out, 0x80 | (cp >> 6 & 0x3F));
        put8(out, 0x80 | (cp & 0x3F));
    }
}

// The next character of UTF-8 text at s[i]; advances i by at least one byte.
// A malformed sequence gives U+FFFD and advances by one byte.
uint32_t nextUtf8(const std::string& s, size_t& i)
{
    const uint8_t b = static_cast<uint8_t>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, 0xC2 to 0xDF two, 0xE0 to 0xEF three,
    // 0xF0 to 0xF4 four. 0x80 to 0xC1 get 0, which means U+FFFD.
    size_t n = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // A sequence cut short by the end of the string also gives U+FFFD.
    if (n == 1 || n == 0 || n > s.size() - i) {
        ++i;
        return n == 1 ? b : 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC gives 0x2<<12 | 0x02<<6 | 0x2C = 0x20AC.
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const uint8_t c = static_cast<uint8_t>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Only one byte is consumed, so the byte that broke the sequence is read again as the
            // start of the next character.
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += n;
    return cp;
}

// Only well-formed UTF-8 leaves the decoder, whatever a converter let through.
std::string wellFormedUtf8(const std::string& s)
{
    // Re-encodes each decoded character. Each malformed byte becomes the three bytes of U+FFFD, so
    // the output can be longer than the input.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();)
        appendUtf8(out, nextUtf8(s, i));
    return out;
}

// Bytes to skip in a converter's input at a sequence it refused.
using SkipRule = size_t (*)(const char* p, size_t left);

// Single-byte and multibyte tables skip one refused byte at a time.
size_t skipByte(const char*, size_t) { return 1; }
// UCS-2 skips a whole 16-bit unit, so the units after it stay aligned.
size_t skipUcs2Unit(const char*, size_t left) { return std::min<size_t>(2, left); }
// Skips one character as nextUtf8 measures it: one to four bytes.
size_t skipUtf8Char(const char* p, size_t left)
{
    std::string s(p, std::min<size_t>(4, left));
    size_t i = 0;
    nextUtf8(s, i);
    return i;
}

// Converts with the C library's iconv; false if it lacks the conversion. A
// sequence it refuses becomes 'replacement' and is skipped by 'skip'; the loop
// ends since every round consumes input or produces output.
bool convert(const char* from, const char* to, const std::string& in, std::string& out, SkipRule skip,
             const std::string& replacement)
{
    // iconv_open takes the target first and the source second.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    // iconv's interface takes char** even for its input.
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buf[512];
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        // Each call converts until the input ends, the output buffer fills, or a sequence is
        // refused.
        const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // errno is saved before append, because append may change it.
        const int err = errno;
        out.append(buf, static_cast<size_t>(outPtr - buf));
        if (result != static_cast<size_t>(-1))
            break;
        // When the buffer filled after some output, that output is already saved, so conversion
        // resumes. E2BIG with no output would not progress, so it is treated as a refusal.
        if (err == E2BIG && outPtr != buf)
            continue;
        out += replacement;
        // EINVAL means the input ends partway through a sequence. One replacement stands for the
        // rest.
        if (err == EINVAL)  // an incomplete sequence ends the input
            break;
        // The skip is at most what is left and at least one byte, so every round advances the
        // input.
        const size_t n = std::max<size_t>(1, std::min(skip(inPtr, inLeft), inLeft));
        inPtr += n;
        inLeft -= n;
    }
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    // A final call with no input resets the converter and writes any closing shift sequence a
    // stateful encoding needs.
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1))
        out.append(buf, static_cast<size_t>(outPtr - buf));
    iconv_close(cd);
    return true;
}

std::string latin1ToUtf8(const std::string& bytes)
{
    std::string out;
    // Each byte is its own code point: 0xE9 becomes C3 A9.
    for (char c : bytes)
        appendUtf8(out, static_cast<uint8_t>(c));
    return out;
}

// Single-byte tables: the DVB control codes 0x80 to 0x9F go, the line break
// 0x8A becomes a line feed.
std::string stripSingleByteControls(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Works on raw bytes before conversion: "A\x86B\x8AC" becomes "AB\nC".
    for (char c : bytes) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b == 0x8A)
            out.push_back('\n');
        else if (b < 0x80 || b > 0x9F)
            out.push_back(c);
    }
    return out;
}

// Decoded text: the control codes of the wide tables (U+E080 to U+E09F) and C1
// controls (U+0080 to U+009F) go, their line breaks become a line feed. The
// input is well-formed UTF-8, so 0xC2 and 0xEE only ever start a character.
std::string stripWideControls(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const uint8_t* s = bytesOf(utf8);
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        uint8_t code = 0;
        size_t len = 0;
        // The two-byte form C2 80 to C2 9F is U+0080 to U+009F. The length check keeps i + 1 in
        // bounds.
        if (s[i] == 0xC2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) {
            code = s[i + 1];
            len = 2;
        } else if (s[i] == 0xEE && i + 2 < n && s[i + 1] == 0x82 && s[i + 2] >= 0x80 && s[i + 2] <= 0x9F) {
            code = s[i + 2];
            len = 3;
        }
        if (len) {
            // Only code 0x8A becomes a line feed; every other control code in these ranges is
            // dropped.
            if (code == 0x8A)
                out.push_back('\n');
            i += len;
        } else {
            out.push_back(static_cast<char>(s[i++]));
        }
    }
    return out;
}

// ISO 6937 from 0xA0: the character of each position, 0 where none is defined;
// 0xC1 to 0xCF are diacritical marks that precede their letter.
const uint16_t iso6937High[96] = {
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0,      0x00A5, 0,      0x00A7,  // A0
    0x00A4, 0x2018, 0x201C, 0x00AB, 0x2190, 0x2191, 0x2192, 0x2193,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0,      0,      0,      0,      0,      0,      0,      0,       // C0
    0,      0,      0,      0,      0,      0,      0,      0,       // C8
    0x2014, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6,  // D0
    0,      0,      0,      0,      0x215B, 0x215C, 0x215D, 0x215E,  // D8
    0x2126, 0x00C6, 0x00D0, 0x00AA, 0x0126, 0,      0x0132, 0x013F,  // E0
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149,  // E8
    0x0138, 0x00E6, 0x0111, 0x00F0, 0x0127, 0x0131, 0x0133, 0x0140,  // F0
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0x00AD,  // F8
};

// The combining mark of each diacritical position 0xC1 to 0xCF; 0 for none.
const uint16_t iso6937Marks[15] = {
    0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308,  // C1
    0,      0x030A, 0x0327, 0,      0x030B, 0x0328, 0x030C,          // C9
};

// In iso6937ToUtf8, a mark combines only with an ASCII letter that follows it.
bool isAsciiLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// UTF-8 to ISO 6937 where the C library lacks it: ASCII and the single-byte
// characters of the table; anything else becomes '?'.
std::string utf8ToIso6937(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = nextUtf8(utf8, i);
        if (cp < 0x80) {
            put8(out, cp);
            continue;
        }
        // A linear search of the 96 entries; the entry at index i is byte 0xA0 + i. Entries of 0
        // never match, since cp is at least 0x80 here. Code points above 0xFFFF cannot be in the
        // table.
        const uint16_t* hit = cp > 0xFFFF ? std::end(iso6937High) : std::find(std::begin(iso6937High),
                                                                             std::end(iso6937High), cp);
        if (hit != std::end(iso6937High))
            put8(out, 0xA0 + static_cast<unsigned>(hit - std::begin(iso6937High)));
        else
            out.push_back('?');
    }
    return out;
}

// Where to cut 'left' bytes of text body at b, taking at most 'room' bytes,
// so that no character is split; 'selector' names the table. 0 where no cut
// serves: a default-table run of control codes below 0x20 that fills a part.
size_t cutLength(const uint8_t* b, size_t left, size_t room, const std::string& selector)
{
    // If the rest fits in the room, it all goes into one part.
    if (left <= room)
        return left;
    size_t n = room;
    // The selector's first byte names the table; an empty selector means the default table.
    const uint8_t sel = selector.empty() ? 0 : static_cast<uint8_t>(selector[0]);
    if (sel == 0x15) {
        // b[n] starts the next part; step back over continuation bytes.
        size_t m = n;
        // b[n] is the first byte of the next part. The loop steps back over at most three
        // continuation bytes. Example: with room 249, continuation bytes at 249 and 248 and a lead
        // byte at 247, the cut falls at 247.
        while (m > 0 && n - m < 3 && (b[m] & 0xC0) == 0x80)
            --m;
        n = m;
    } else if (sel == 0x12 || sel == 0x13 || sel == 0x14) {
        // Walks from the start, counting two bytes for a lead byte of 0x80 or above. It stops
        // before a character that would cross room. Example with room 5: 41, B0 A1, C4 E3 gives 1,
        // 3, 5.
        size_t i = 0;
        while (i < room) {
            const size_t step = b[i] >= 0x80 ? 2 : 1;
            if (i + step > room)
                break;
            i += step;
        }
        n = i;
    } else if (sel == 0) {
        // A part starting with a byte below 0x20 would read it as a table
        // selector: such bytes stay at the end of the part before.
        while (n > 1 && b[n] < 0x20)
            --n;
        // Reached only when stepping back stopped at n == 1 on a code below 0x20. The run then
        // fills the whole part, so no cut serves.
        if (b[n] < 0x20)
            return 0;
        // A diacritical mark stays with its letter, also across the control
        // codes 0x80 to 0x9F between them, which decoding drops.
        size_t m = n;
        // Steps back over DVB control codes, but not over 0x8A, which decodes to a line break and
        // so separates a mark from what follows.
        while (m > 0 && b[m - 1] >= 0x80 && b[m - 1] <= 0x9F && b[m - 1] != 0x8A)
            --m;
        // The test m > 1 keeps at least one byte in the part.
        if (m > 1 && b[m - 1] >= 0xC1 && b[m - 1] <= 0xCF)
            n = m - 1;
    }
    // n is 0 when stepping back reached the start of the body. The cut then falls at room.
    return n ? n : room;
}

}  // namespace

uint32_t crc32mpeg2(const uint8_t* data, size_t size)
{
    // The register starts at all ones and gets no final inversion. Each byte looks up the table
    // with the register's top byte XORed with the data.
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
    // A 16-bit Modified Julian Date, then BCD hh:mm:ss with hours up to 23. 9E 8C 12 34 56 is MJD
    // 40588, giving 86400 + 45296 = 131696. Dates before MJD 40587 give negative times.
    unixTime = (static_cast<int64_t>(get16(field)) - mjdOfUnixEpoch) * secondsPerDay + seconds;
    return true;
}

bool encodeStartTime(int64_t unixTime, uint8_t field[5])
{
    int64_t day = unixTime / secondsPerDay;
    int64_t rest = unixTime % secondsPerDay;
    // Division truncates toward zero, so negative times are moved back a day. -1 gives day -1 and
    // rest 86399, which is MJD 40586 at 23:59:59.
    if (rest < 0) {
        rest += secondsPerDay;
        --day;
    }
    const int64_t mjd = day + mjdOfUnixEpoch;
    // The date must fit the 16-bit field.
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
    // Null data is read as empty data.
    if (!data)
        size = 0;
    size_t pos = 0;
    for (;;) {
        // 0xFF stuffing bytes before or between sections are skipped.
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            break;
        const size_t left = size - pos;
        // table_id and the two length bytes must be present to know the section's size.
        if (left < 3) {
            result.errors.push_back(format("section at byte %zu: header cut short by the end of the data "
                                           "(%zu bytes left)",
                                           pos, left));
            break;
        }
        const uint8_t* s = data + pos;
        const size_t total = 3 + (static_cast<size_t>(s[1] & 0x0F) << 8 | s[2]);
        // A section cut short leaves no position to resume from, so reading stops.
        if (total > left) {
            result.errors.push_back(format("section at byte %zu: section_length %zu runs past the end of the "
                                           "data (%zu bytes left)",
                                           pos, total - 3, left - 3));
            break;
        }
        Section sec;
        std::string why;
        // A section that fails to parse is reported and skipped by its stated length, and reading
        // continues with the next one.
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
    // Stores the reason when error is given and returns an empty string. A valid entry is never
    // empty, because it always holds its header.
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
    // running_status has three bits.
    if (ev.runningStatus > 7)
        return fail(format("running status %u is above 7", ev.runningStatus));
    if (ev.descriptors.size() > maxDescriptorLoop)
        return fail(format("descriptor loop of %zu bytes exceeds %zu", ev.descriptors.size(), maxDescriptorLoop));
    std::string out;
    out.reserve(eventHeaderSize + ev.descriptors.size());
    put16(out, ev.eventId);
    out.append(reinterpret_cast<const char*>(start), sizeof start);
    out.append(reinterpret_cast<const char*>(duration), sizeof duration);
    // Packs running_status, free_CA_mode and the top four bits of the loop length into one byte.
    // The next byte holds the loop length's low eight bits.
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
    // Null data with size 0 reaches parseEvent, which rejects it as too short without reading it.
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
    // The header is zero-filled first and filled in after the events, because section_length
    // depends on them.
    std::string out(sectionHeaderSize, '\0');
    for (size_t i = 0; i < sec.events.size(); ++i) {
        std::string why;
        const std::string entry = encodeEventEntry(sec.events[i], &why);
        if (entry.empty())
            return fail(format("event %zu (id %u): %s", i, sec.events[i].eventId, why.c_str()));
        // Checked for every entry, so the finished section, CRC included, never exceeds
        // maxSectionSize.
        if (out.size() + entry.size() + crcSize > maxSectionSize)
            return fail(format("event %zu (id %u) takes the section past %zu bytes", i, sec.events[i].eventId,
                               maxSectionSize));
        out += entry;
    }
    // section_length counts the bytes after the length field, through the CRC.
    const size_t length = out.size() + crcSize - 3;
    out[0] = static_cast<char>(sec.tableId);
    // section_syntax_indicator, reserved_future_use and reserved bits set.
    out[1] = static_cast<char>(0xF0 | length >> 8);
    out[2] = static_cast<char>(length & 0xFF);
    out[3] = static_cast<char>(sec.serviceId >> 8);
    out[4] = static_cast<char>(sec.serviceId & 0xFF);
    // 0xC0 sets the reserved bits, the version goes in bits 1 to 5, and bit 0 marks the section as
    // current.
    out[5] = static_cast<char>(0xC0 | sec.version << 1 | 1);  // current_next_indicator: current
    out[6] = static_cast<char>(sec.sectionNumber);
    out[7] = static_cast<char>(sec.lastSectionNumber);
    out[8] = static_cast<char>(sec.transportStreamId >> 8);
    out[9] = static_cast<char>(sec.transportStreamId & 0xFF);
    out[10] = static_cast<char>(sec.originalNetworkId >> 8);
    out[11] = static_cast<char>(sec.originalNetworkId & 0xFF);
    out[12] = static_cast<char>(sec.segmentLastSectionNumber);
    out[13] = static_cast<char>(sec.lastTableId);
    // The CRC covers the header and the events, and is appended big-endian as two 16-bit halves.
    const uint32_t crc = crc32mpeg2(bytesOf(out), out.size());
    put16(out, crc >> 16);
    put16(out, crc & 0xFFFF);
    return out;
}

std::string shortEventDescriptor(const std::string& lang3, const std::string& name, const std::string& text,
                                 std::string* error)
{
    // Language code, two length bytes, name and text. Keeping this within 255 leaves at most 250
    // bytes for name and text together.
    const size_t payload = 3 + 1 + name.size() + 1 + text.size();
    std::string why;
    if (lang3.size() != 3)
        why = format("language code of %zu bytes, not 3", lang3.size());
    else if (payload > maxDescriptorPayload)
        why = format("name and text of %zu bytes exceed the %zu of a short event descriptor", name.size() + text.size(),
                     maxDescriptorPayload - 5);
    if (!why.empty()) {
        if (error)
            *error = why;
        return std::string();
    }
    std::string out;
    put8(out, DESCR_SHORT_EVENT);
    put8(out, static_cast<unsigned>(payload));
    out += lang3;
    put8(out, static_cast<unsigned>(name.size()));
    out += name;
    put8(out, static_cast<unsigned>(text.size()));
    out += text;
    return out;
}

std::string extendedEventDescriptor(uint8_t number, uint8_t last, const std::string& lang3,
                                    const std::vector<std::pair<std::string, std::string>>& items,
                                    const std::string& text, std::string* error)
{
    std::string why;
    std::string itemBytes;
    for (const auto& item : items) {
        // Each item field has a one-byte length. The first field too long ends the loop and sets
        // the reason.
        if (item.first.size() > 255 || item.second.size() > 255) {
            why = "an item field exceeds 255 bytes";
            break;
        }
        put8(itemBytes, static_cast<unsigned>(item.first.size()));
        itemBytes += item.first;
        put8(itemBytes, static_cast<unsigned>(item.second.size()));
        itemBytes += item.second;
    }
    const size_t payload = 1 + 3 + 1 + itemBytes.size() + 1 + text.size();
    // A bad number or language code replaces an item error. A size error is reported only when no
    // earlier reason was set.
    if (number > 15 || last > 15 || number > last)
        why = format("descriptor number %u of last %u: numbers are 0 to 15, the number at most the last", number,
                     last);
    else if (lang3.size() != 3)
        why = format("language code of %zu bytes, not 3", lang3.size());
    else if (why.empty() && (itemBytes.size() > 255 || payload > maxDescriptorPayload))
        why = format("items and text of %zu bytes exceed the %zu of an extended event descriptor",
                     itemBytes.size() + text.size(), maxDescriptorPayload - 6);
    if (!why.empty()) {
        if (error)
            *error = why;
        return std::string();
    }
    std::string out;
    put8(out, DESCR_EXTENDED_EVENT);
    put8(out, static_cast<unsigned>(payload));
    // The part number goes in the high nibble and the last part number in the low nibble.
    put8(out, static_cast<unsigned>(number) << 4 | last);
    out += lang3;
    put8(out, static_cast<unsigned>(itemBytes.size()));
    out += itemBytes;
    put8(out, static_cast<unsigned>(text.size()));
    out += text;
    return out;
}

std::vector<std::string> extendedEventDescriptors(const std::string& lang3, const std::string& text,
                                                  std::string* error)
{
    // Every part repeats the text's selector so it decodes alone. Each part has room for 249 bytes
    // less the selector. A 600-byte default-table text gives parts of 249, 249 and 102, numbered 0
    // to 2 with last 2.
    const size_t selLen = selectorLength(text);
    const std::string selector = text.substr(0, selLen);
    const uint8_t* body = bytesOf(text) + selLen;
    const size_t bodySize = text.size() - selLen;
    std::vector<std::string> parts;
    for (size_t pos = 0; pos < bodySize;) {
        const size_t n = cutLength(body + pos, bodySize - pos, extendedTextRoom - selLen, selector);
        if (n == 0) {
            if (error)
                *error = format("text of %zu bytes holds a run of control codes below 0x20 longer than an "
                                "extended event descriptor's part, so some part would start with one",
                                text.size());
            return {};
        }
        parts.push_back(selector + std::string(reinterpret_cast<const char*>(body + pos), n));
        pos += n;
    }
    if (parts.size() > maxExtendedDescriptors) {
        if (error)
            *error = format("text of %zu bytes needs %zu extended event descriptors, more than %zu", text.size(),
                            parts.size(), maxExtendedDescriptors);
        return {};
    }
    std::vector<std::string> out;
    // A text that is empty, or nothing but a selector, gives no parts: an empty vector, with error
    // untouched.
    const uint8_t last = static_cast<uint8_t>(parts.empty() ? 0 : parts.size() - 1);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Parts carry no items. A reason from extendedEventDescriptor, such as a bad language
        // code, reaches the caller through error.
        std::string d = extendedEventDescriptor(static_cast<uint8_t>(i), last, lang3, {}, parts[i], error);
        if (d.empty())
            return {};
        out.push_back(std::move(d));
    }
    return out;
}

void buildDescriptors(const std::string& loop, std::list<Descriptor*>& out)
{
    const uint8_t* p = bytesOf(loop);
    const size_t size = loop.size();
    // Each descriptor needs its tag and length bytes. A single trailing byte is ignored.
    for (size_t pos = 0; size - pos >= 2;) {
        const uint8_t tag = p[pos];
        const size_t len = p[pos + 1];
        // Stops at the first descriptor whose length runs past the loop; the descriptors before it
        // are kept.
        if (len > size - pos - 2)
            break;
        const uint8_t* body = p + pos + 2;
        std::unique_ptr<Descriptor> d;
        if (tag == DESCR_SHORT_EVENT)
            d.reset(makeShortEvent(body, len));
        else if (tag == DESCR_EXTENDED_EVENT)
            d.reset(makeExtendedEvent(body, len));
        else
            d.reset(new Descriptor(tag));
        // raw keeps the whole descriptor: tag, length and body.
        d->raw.assign(reinterpret_cast<const char*>(p + pos), 2 + len);
        // Added to the list before release, so if push_back throws, d still owns the object. The
        // caller owns the pointers in out from here on.
        out.push_back(d.get());
        d.release();
        pos += 2 + len;
    }
}

std::string iso6937ToUtf8(const std::string& bytes)
{
    std::string out;
    const uint8_t* b = bytesOf(bytes);
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        // Bytes below 0xA0 are their own code points.
        if (b[i] < 0xA0) {
            appendUtf8(out, b[i]);
        } else if (b[i] >= 0xC1 && b[i] <= 0xCF) {
            const uint16_t mark = iso6937Marks[b[i] - 0xC1];
            // A mark followed by an ASCII letter gives the letter and then the mark's combining
            // character, the order Unicode uses.
            if (mark && i + 1 < n && isAsciiLetter(b[i + 1])) {
                appendUtf8(out, b[++i]);
                appendUtf8(out, mark);
            } else {
                // A mark with no letter after it, or with no combining character, gives U+FFFD.
                // The byte that follows is decoded on its own in the next round.
                out += replacementChar;
            }
        } else if (const uint16_t cp = iso6937High[b[i] - 0xA0]) {
            appendUtf8(out, cp);
        } else {
            out += replacementChar;
        }
    }
    return out;
}

std::string textToUtf8(const std::string& raw)
{
    if (raw.empty())
        return std::string();
    const Table table = tableOf(raw);
    // Single-byte control codes are stripped as raw bytes before conversion. Wide-table control
    // codes can only be recognised afterwards, as code points.
    std::string body = raw.substr(selectorLength(raw));
    if (table.width == Width::single)
        body = stripSingleByteControls(body);
    std::string out;
    // An unknown table is read as Latin-1.
    if (table.charset.empty()) {
        out = latin1ToUtf8(body);
    } else if (!convert(table.charset.c_str(), "UTF-8", body, out,
                        table.width == Width::ucs2 ? skipUcs2Unit : skipByte, replacementChar)) {
        // If the C library lacks the conversion, ISO 6937 goes through this file's own table and
        // any other table is read as Latin-1.
        out = table.charset == "ISO_6937" ? iso6937ToUtf8(body) : latin1ToUtf8(body);
    }
    // wellFormedUtf8 runs first, because stripWideControls relies on well-formed input.
    return stripWideControls(wellFormedUtf8(out));
}

std::string utf8ToText(const std::string& utf8, uint8_t table, std::string* error)
{
    std::string selector;
    // The default table is written without a selector.
    if (table != 0)
        selector.assign(1, static_cast<char>(table));
    const Table target = table == 0 ? Table{"ISO_6937", Width::single} : tableOf(selector);
    // Refuses 0x10, any byte of 0x20 or above, and any byte that tableOf gives no charset, such as
    // 0x08.
    if (target.charset.empty() || table == 0x10 || table >= 0x20) {
        if (error)
            *error = format("table 0x%02x cannot be written", table);
        return std::string();
    }
    // Empty input gives an empty text, without a selector.
    if (utf8.empty())
        return std::string();
    std::string in = utf8;
    // For UCS-2 and UTF-8, each line feed becomes U+E08A before conversion.
    if (table == 0x11 || table == 0x15) {
        // The wide tables' line break is U+E08A.
        in.clear();
        for (char c : utf8) {
            if (c == '\n')
                in += "\xEE\x82\x8A";
            else
                in.push_back(c);
        }
    }
    std::string out;
    // In UCS-2 the '?' is two bytes, 00 3F.
    const std::string question = table == 0x11 ? std::string("\0?", 2) : std::string("?");
    if (!convert("UTF-8", target.charset.c_str(), in, out, skipUtf8Char, question)) {
        if (table != 0) {
            if (error)
                *error = "the C library cannot convert to " + target.charset;
            return std::string();
        }
        // Only the default table falls back to this file's own encoder.
        out = utf8ToIso6937(in);
    }
    if (target.width == Width::single) {
        // Single-byte tables get their line break byte 0x8A after conversion.
        std::replace(out.begin(), out.end(), '\n', static_cast<char>(0x8A));
        if (table == 0) {
            // Without a selector the first byte must not look like one.
            const auto first = std::find_if(out.begin(), out.end(), [](char c) {
                return static_cast<uint8_t>(c) >= 0x20;
            });
            out.erase(out.begin(), first);
        }
    }
    return selector + out;
}

std::string joinedExtendedText(const std::list<Descriptor*>& descriptors)
{
    // Groups descriptors by language code, in the order each code is first seen.
    struct Language {
        std::string code;
        std::vector<const ExtendedEventDescriptor*> parts;
    };
    std::vector<Language> languages;
    for (const Descriptor* d : descriptors) {
        // Null entries and descriptors that are not extended event descriptors are skipped.
        const auto* e = d ? dynamic_cast<const ExtendedEventDescriptor*>(d) : nullptr;
        if (!e)
            continue;
        auto lang = std::find_if(languages.begin(), languages.end(),
                                 [e](const Language& l) { return l.code == e->language_code; });
        if (lang == languages.end())
            lang = languages.insert(languages.end(), Language{e->language_code, {}});
        lang->parts.push_back(e);
    }
    std::string joined;
    for (Language& lang : languages) {
        // The sort is stable, so parts with the same number keep their list order.
        std::stable_sort(lang.parts.begin(), lang.parts.end(),
                         [](const ExtendedEventDescriptor* a, const ExtendedEventDescriptor* b) {
                             return a->descriptor_number < b->descriptor_number;
                         });
        std::string text;
        std::string selector, run;
        // Bodies under the same selector are joined into one run and decoded at once. A part
        // without a selector continues the current run.
        for (const ExtendedEventDescriptor* part : lang.parts) {
            const size_t selLen = selectorLength(part->text);
            const std::string partSelector = part->text.substr(0, selLen);
            if (part->text.size() == selLen)
                continue;  // nothing but a selector
            // A new selector first decodes the run so far under the old one. The first flush has
            // an empty selector and run, and adds nothing.
            if (selLen && partSelector != selector) {
                text += textToUtf8(selector + run);
                run.clear();
                selector = partSelector;
            }
            run.append(part->text, selLen, std::string::npos);
        }
        text += textToUtf8(selector + run);
        // A language whose text decodes to nothing is left out, and each language after the first
        // starts a new line.
        if (text.empty())
            continue;
        if (!joined.empty())
            joined.push_back('\n');
        joined += text;
    }
    return joined;
}

}  // namespace emu::eit
