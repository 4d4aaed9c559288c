// DVB texts: the character tables a text's first bytes select, decoding to
// UTF-8 and encoding from it, and where a text may be cut into parts.
#include "eit/dvb_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "eit/eit_bytes.h"

namespace emu::eit {

using namespace detail;

namespace {

const char* const replacementChar = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

enum class Width { single, ucs2, multi };

struct Table {
    std::string charset;  // iconv name; empty for one this file does not know
    Width width;
};

// The table a text's selector names.
Table tableOf(const std::string& raw)
{
    if (raw.empty())
        return {"ISO_6937", Width::single};
    const uint8_t first = static_cast<uint8_t>(raw[0]);
    if (first >= 0x20)
        return {"ISO_6937", Width::single};
    if (first >= 0x01 && first <= 0x0B && first != 0x08)  // 0x08 would be ISO 8859-12, which does not exist
        return {format("ISO-8859-%d", first + 4), Width::single};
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
    size_t n = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 1 || n == 0 || n > s.size() - i) {
        ++i;
        return n == 1 ? b : 0xFFFD;
    }
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const uint8_t c = static_cast<uint8_t>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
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
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();)
        appendUtf8(out, nextUtf8(s, i));
    return out;
}

// Bytes to skip in a converter's input at a sequence it refused.
using SkipRule = size_t (*)(const char* p, size_t left);

size_t skipByte(const char*, size_t) { return 1; }
size_t skipUcs2Unit(const char*, size_t left) { return std::min<size_t>(2, left); }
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
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buf[512];
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        out.append(buf, static_cast<size_t>(outPtr - buf));
        if (result != static_cast<size_t>(-1))
            break;
        if (err == E2BIG && outPtr != buf)
            continue;
        out += replacement;
        if (err == EINVAL)  // an incomplete sequence ends the input
            break;
        const size_t n = std::max<size_t>(1, std::min(skip(inPtr, inLeft), inLeft));
        inPtr += n;
        inLeft -= n;
    }
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1))
        out.append(buf, static_cast<size_t>(outPtr - buf));
    iconv_close(cd);
    return true;
}

std::string latin1ToUtf8(const std::string& bytes)
{
    std::string out;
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
        if (s[i] == 0xC2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) {
            code = s[i + 1];
            len = 2;
        } else if (s[i] == 0xEE && i + 2 < n && s[i + 1] == 0x82 && s[i + 2] >= 0x80 && s[i + 2] <= 0x9F) {
            code = s[i + 2];
            len = 3;
        }
        if (len) {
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
        const uint16_t* hit = cp > 0xFFFF ? std::end(iso6937High) : std::find(std::begin(iso6937High),
                                                                             std::end(iso6937High), cp);
        if (hit != std::end(iso6937High))
            put8(out, 0xA0 + static_cast<unsigned>(hit - std::begin(iso6937High)));
        else
            out.push_back('?');
    }
    return out;
}

}  // namespace

// Bytes of the character-table selector at the start of a text.
size_t selectorLength(const std::string& raw)
{
    if (raw.empty() || static_cast<uint8_t>(raw[0]) >= 0x20)
        return 0;
    if (raw[0] == 0x10)
        return std::min<size_t>(3, raw.size());
    if (raw[0] == 0x1F)  // followed by an encoding_type_id
        return std::min<size_t>(2, raw.size());
    return 1;
}

// Where to cut 'left' bytes of text body at b, taking at most 'room' bytes,
// so that no character is split; 'selector' names the table. 0 where no cut
// serves: a default-table run of control codes below 0x20 that fills a part.
size_t cutLength(const uint8_t* b, size_t left, size_t room, const std::string& selector)
{
    if (left <= room)
        return left;
    size_t n = room;
    const uint8_t sel = selector.empty() ? 0 : static_cast<uint8_t>(selector[0]);
    if (sel == 0x15) {
        // b[n] starts the next part; step back over continuation bytes.
        size_t m = n;
        while (m > 0 && n - m < 3 && (b[m] & 0xC0) == 0x80)
            --m;
        n = m;
    } else if (sel == 0x12 || sel == 0x13 || sel == 0x14) {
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
        if (b[n] < 0x20)
            return 0;
        // A diacritical mark stays with its letter, also across the control
        // codes 0x80 to 0x9F between them, which decoding drops.
        size_t m = n;
        while (m > 0 && b[m - 1] >= 0x80 && b[m - 1] <= 0x9F && b[m - 1] != 0x8A)
            --m;
        if (m > 1 && b[m - 1] >= 0xC1 && b[m - 1] <= 0xCF)
            n = m - 1;
    }
    return n ? n : room;
}

std::string iso6937ToUtf8(const std::string& bytes)
{
    std::string out;
    const uint8_t* b = bytesOf(bytes);
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        if (b[i] < 0xA0) {
            appendUtf8(out, b[i]);
        } else if (b[i] >= 0xC1 && b[i] <= 0xCF) {
            const uint16_t mark = iso6937Marks[b[i] - 0xC1];
            if (mark && i + 1 < n && isAsciiLetter(b[i + 1])) {
                appendUtf8(out, b[++i]);
                appendUtf8(out, mark);
            } else {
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
    std::string body = raw.substr(selectorLength(raw));
    if (table.width == Width::single)
        body = stripSingleByteControls(body);
    std::string out;
    if (table.charset.empty()) {
        out = latin1ToUtf8(body);
    } else if (!convert(table.charset.c_str(), "UTF-8", body, out,
                        table.width == Width::ucs2 ? skipUcs2Unit : skipByte, replacementChar)) {
        out = table.charset == "ISO_6937" ? iso6937ToUtf8(body) : latin1ToUtf8(body);
    }
    return stripWideControls(wellFormedUtf8(out));
}

std::string utf8ToText(const std::string& utf8, uint8_t table, std::string* error)
{
    std::string selector;
    if (table != 0)
        selector.assign(1, static_cast<char>(table));
    const Table target = table == 0 ? Table{"ISO_6937", Width::single} : tableOf(selector);
    if (target.charset.empty() || table == 0x10 || table >= 0x20) {
        if (error)
            *error = format("table 0x%02x cannot be written", table);
        return std::string();
    }
    if (utf8.empty())
        return std::string();
    std::string in = utf8;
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
    const std::string question = table == 0x11 ? std::string("\0?", 2) : std::string("?");
    if (!convert("UTF-8", target.charset.c_str(), in, out, skipUtf8Char, question)) {
        if (table != 0) {
            if (error)
                *error = "the C library cannot convert to " + target.charset;
            return std::string();
        }
        out = utf8ToIso6937(in);
    }
    if (target.width == Width::single) {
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

}  // namespace emu::eit
