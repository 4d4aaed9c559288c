/*
 * Checks and converts text encodings for the listing readers: a strict UTF-8 check, the error text
 * for its first bad byte, and a line reader that hands each valid line to a callback and builds
 * "line N: reason: quoted line" errors. It also cuts text at character boundaries, converts
 * windows-1252 to UTF-8, and finds UTF-8 that was read as windows-1252. quotedLine, readLines and
 * mojibakeIn build on validUtf8; mojibakeIn relies on it to walk characters without checking them
 * again.
 */
#include "tools/listing/text_checks.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

namespace feed {

bool validUtf8(const std::string& text, size_t* badAt)
{
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        // Lead bytes C0 and C1 could only begin overlong two-byte forms, and F5 and above only
        // code points past 0x10FFFF. Like stray continuation bytes, they leave len at 0 and fail.
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const uint8_t c = static_cast<uint8_t>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        // min rejects overlong longer forms: E0 80 80 decodes to 0, which is below 0x800.
        // Surrogates and values over 0x10FFFF also fail. badAt is the lead byte's index. "é" as C3
        // A9 decodes to 0x03 << 6 | 0x29 = 0xE9.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (badAt)
                *badAt = i;
            return false;
        }
        i += len;
    }
    return true;
}

std::string invalidUtf8Text(const std::string& text, size_t badAt)
{
    char hex[8] = "";
    if (badAt < text.size())
        snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[badAt]));
    // The byte number is one-based. hex stays empty when badAt is at or past the end.
    return "invalid UTF-8 at byte " + std::to_string(badAt + 1) + " of the line (" + hex +
           "); the file must be UTF-8";
}

std::string quotedLine(const std::string& line)
{
    std::string shown = line;
    // Each pass turns the first bad lead byte into ASCII '?', so the loop ends. Then controls
    // other than tab, and DEL, also become '?'. The result is cut to 160 bytes, with "..." inside
    // the quotes when it was cut.
    for (size_t bad = 0; !validUtf8(shown, &bad);)
        shown[bad] = '?';
    for (char& c : shown) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            c = '?';
    }
    const std::string cut = cutUtf8(shown, 160);
    return "\"" + cut + (cut.size() < shown.size() ? "...\"" : "\"");
}

bool readLines(const std::string& text, const std::function<std::string(const std::string& line, int number)>& take,
               std::string* error)
{
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Dropping one trailing '\r' lets CRLF files read like LF ones. take returns an empty
        // string to accept a line; lines with invalid UTF-8 never reach it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t badAt = 0;
        const std::string why = validUtf8(line, &badAt) ? take(line, number) : invalidUtf8Text(line, badAt);
        if (!why.empty()) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + why + ": " + quotedLine(line);
            return false;
        }
    }
    return true;
}

std::string cutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t n = maxBytes;
    // text[n] exists because size exceeds maxBytes. Backing over continuation bytes puts the cut
    // before a lead byte: "aé" (61 C3 A9) with maxBytes 2 gives "a".
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

namespace {

// The characters of windows-1252's bytes 0x80 to 0x9F; the undefined ones
// are the Latin-1 code points of their value.
const uint16_t windows1252C1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte a character is in windows-1252, else in Latin-1; -1 for any other.
int windows1252Byte(uint32_t cp)
{
    if (cp < 0x100)
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (windows1252C1[i] == cp)
            return 0x80 + i;
    return -1;
}

}  // namespace

std::string windows1252ToUtf8(const std::string& bytes)
{
    std::string out;
    // Bytes 0x80 to 0xFF take two or three UTF-8 bytes each; the reserve allows an extra one in
    // eight. 0x80 gives U+20AC, written E2 82 AC, and 0xE9 gives C3 A9.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        const uint32_t cp = b >= 0x80 && b <= 0x9F ? windows1252C1[b - 0x80] : b;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string mojibakeIn(const std::string& text, std::string* meant)
{
    // Invalid input returns empty at once. Validity lets the walk below take each character's
    // length from its lead byte alone.
    if (!validUtf8(text))
        return std::string();
    // Each character: where it starts and its byte in windows-1252 (or -1).
    struct Char {
        size_t at;
        int byte;
    };
    std::vector<Char> chars;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        chars.push_back({i, windows1252Byte(cp)});
        i += len;
    }
    // A character whose windows-1252 byte can lead a UTF-8 sequence starts a candidate. If enough
    // following characters have bytes from 80 to BF and the bytes decode, the run is returned.
    // "Ã©" gives bytes C3 A9, which are valid, so "Ã©" is returned and *meant gets "é". Only the
    // first such run is returned; empty means none.
    for (size_t i = 0; i < chars.size(); ++i) {
        const int lead = chars[i].byte;
        size_t more = 0;
        if (lead >= 0xC2 && lead <= 0xDE)
            more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            more = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            more = 3;
        if (!more || i + more >= chars.size())
            continue;
        std::string bytes(1, static_cast<char>(lead));
        for (size_t k = 1; k <= more; ++k) {
            const int c = chars[i + k].byte;
            if (c < 0x80 || c > 0xBF)
                break;
            bytes += static_cast<char>(c);
        }
        if (bytes.size() != more + 1 || !validUtf8(bytes))
            continue;
        // end is where the character after the run starts, or the end of the text.
        const size_t end = i + more + 1 < chars.size() ? chars[i + more + 1].at : text.size();
        if (meant)
            *meant = bytes;
        return text.substr(chars[i].at, end - chars[i].at);
    }
    return std::string();
}

// EF BF BD is U+FFFD written in UTF-8.
bool holdsReplacementCharacter(const std::string& text) { return text.find("\xEF\xBF\xBD") != std::string::npos; }

}  // namespace feed
