#include "tools/listing/service_name_match.h"

#include <cstdint>

namespace feed {
namespace {

// The next code point of 'text' at 'i' (advancing i); a malformed byte gives
// U+FFFD and advances by one byte.
uint32_t nextCodePoint(const std::string& text, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    i += len;
    return cp;
}

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// U+00C0 to U+00FF without case and accent; "" for the two signs among them.
const char* const latin1Letters[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // À to Ï
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",  // Ð to ß
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // à to ï
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",   // ð to ÿ
};

// U+0100 to U+017F (Latin Extended-A) without case and accent.
const char* latinExtendedA(uint32_t cp)
{
    static const char* const base[128] = {
        "a", "a", "a", "a", "a", "a", "c", "c", "c", "c", "c", "c", "c", "c", "d", "d",    // 0100
        "d", "d", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "g", "g", "g", "g",    // 0110
        "g", "g", "g", "g", "h", "h", "h", "h", "i", "i", "i", "i", "i", "i", "i", "i",    // 0120
        "i", "i", "ij", "ij", "j", "j", "k", "k", "k", "l", "l", "l", "l", "l", "l", "l",  // 0130
        "l", "l", "l", "n", "n", "n", "n", "n", "n", "n", "n", "n", "o", "o", "o", "o",    // 0140
        "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s",  // 0150
        "s", "s", "t", "t", "t", "t", "t", "t", "u", "u", "u", "u", "u", "u", "u", "u",    // 0160
        "u", "u", "u", "u", "w", "w", "y", "y", "y", "z", "z", "z", "z", "z", "z", "s",    // 0170
    };
    return base[cp - 0x100];
}

// A character that separates words: blanks, controls, ASCII punctuation but
// "+", the Latin-1 signs, general punctuation and symbols, CJK punctuation,
// the replacement character.
bool separates(uint32_t cp)
{
    if (cp < 0x80)
        return !(cp == '+' || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
    return cp < 0xC0 || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
           (cp >= 0xFE10 && cp <= 0xFE6F) || (cp >= 0xFF01 && cp <= 0xFF0F) || cp == 0xFFFD;
}

bool isMark(const std::string& word)
{
    return word == "hd" || word == "uhd" || word == "sd" || word == "4k" || word == "+1";
}

std::string trimmed(const std::string& s)
{
    const size_t from = s.find_first_not_of(" \t\r\n");
    if (from == std::string::npos)
        return std::string();
    return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

}  // namespace

std::string normalisedName(const std::string& utf8)
{
    std::vector<std::string> words(1);
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x300 && cp <= 0x36F)  // a combining mark: the accent of the letter before
            continue;
        if (separates(cp)) {
            if (!words.back().empty())
                words.emplace_back();
        } else if (cp >= 'A' && cp <= 'Z') {
            words.back() += static_cast<char>(cp - 'A' + 'a');
        } else if (cp >= 0xC0 && cp <= 0xFF) {
            words.back() += latin1Letters[cp - 0xC0];
        } else if (cp >= 0x100 && cp <= 0x17F) {
            words.back() += latinExtendedA(cp);
        } else {
            appendUtf8(words.back(), cp);
        }
    }
    std::string all, kept;
    for (const std::string& w : words) {
        all += w;
        if (!isMark(w))
            kept += w;
    }
    return kept.empty() ? all : kept;
}

NameMatch matchServiceName(const std::vector<std::string>& displayNames, const std::vector<std::string>& serviceNames)
{
    NameMatch out;
    for (NameLevel level : {NameLevel::exact, NameLevel::normalised}) {
        const auto key = [&](const std::string& name) {
            return level == NameLevel::exact ? trimmed(name) : normalisedName(name);
        };
        for (const std::string& listed : displayNames) {
            const std::string wanted = key(listed);
            if (wanted.empty())
                continue;
            for (size_t i = 0; i < serviceNames.size(); ++i) {
                if (key(serviceNames[i]) != wanted)
                    continue;
                if (out.services.empty()) {
                    out.level = level;
                    out.listedName = listed;
                }
                bool known = false;
                for (size_t s : out.services)
                    known = known || s == i;
                if (!known)
                    out.services.push_back(i);
            }
        }
        if (!out.services.empty())
            return out;
    }
    return out;
}

}  // namespace feed
