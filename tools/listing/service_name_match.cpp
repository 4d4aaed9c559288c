/*
 * Reduces channel and service names to comparable parts and matches them. nameParts first splits
 * UTF-8 into lower-case, accent-stripped words at separating characters, then sorts each word into
 * the base, a time shift or a quality mark; normalisedName formats those parts. matchServiceName
 * first compares every trimmed display name exactly with every trimmed service name. Only when
 * that finds nothing does it compare parts, recording quality marks that differ and services that
 * differ only by their shift.
 */
#include "tools/listing/service_name_match.h"

#include <cstdint>
#include <string>
#include <utility>

#include "tools/listing/utf8_letters.h"

namespace feed {
namespace {

// A character that separates words: blanks, controls, ASCII punctuation but
// "+", the Latin-1 signs, general punctuation and symbols, CJK punctuation,
// the replacement character.
bool separates(uint32_t cp)
{
    // Below 0x80, everything but ASCII letters, digits and '+' separates. Above it, the range up
    // to 0xBF (C1 controls and Latin-1 signs), × and ÷, and the listed blocks separate.
    if (cp < 0x80)
        return !(cp == '+' || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
    return cp < 0xC0 || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
           (cp >= 0xFE10 && cp <= 0xFE6F) || (cp >= 0xFF01 && cp <= 0xFF0F) || cp == 0xFFFD;
}

bool isMark(const std::string& word)
{
    return word == "hd" || word == "uhd" || word == "sd" || word == "4k";
}

std::string upper(std::string word)
{
    for (char& c : word)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return word;
}

// The hours of a time shift written after its "+": 1 to 48, maybe followed
// by a quality mark ("1", "24", "1hd"), which goes to 'mark'.
bool shiftHours(const std::string& word, int& hours, std::string& mark)
{
    // Two digits are tried before one, so "24" reads as 24 and not as 2 with rest "4". "1hd" fails
    // the two-digit test at 'h' and gives 1 with mark "hd". "49" gives nothing, since 49 is over
    // 48 and "9" is no mark.
    for (size_t digits : {2, 1}) {
        if (word.size() < digits || word.find_first_not_of("0123456789") < digits)
            continue;
        const std::string rest = word.substr(digits);
        const int n = std::stoi(word.substr(0, digits));
        if (n >= 1 && n <= 48 && (rest.empty() || isMark(rest))) {
            hours = n;
            mark = rest;
            return true;
        }
    }
    return false;
}

std::string trimmed(const std::string& s)
{
    const size_t from = s.find_first_not_of(" \t\r\n");
    if (from == std::string::npos)
        return std::string();
    return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

}  // namespace

NameParts nameParts(const std::string& utf8)
{
    std::vector<std::string> words(1);
    // i advances only inside nextCodePoint. A combining mark is dropped, so a decomposed "e" plus
    // accent joins the word as "e".
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = nextCodePoint(utf8, i);
        if (isCombiningMark(cp))
            continue;
        if (separates(cp)) {
            // A separator opens a new word only when the current one is non-empty, so a run of
            // separators makes no empty words. An empty last word is removed after the loop.
            if (!words.back().empty())
                words.emplace_back();
        } else if (cp >= 'A' && cp <= 'Z') {
            words.back() += static_cast<char>(cp - 'A' + 'a');
        } else if (const char* bare = bareLatinLetter(cp)) {
            words.back() += bare;
        } else {
            appendUtf8(words.back(), cp);
        }
    }
    if (words.back().empty())
        words.pop_back();
    NameParts out;
    // all gathers every word, marks and shifts included, for the return used when a name has no
    // base.
    std::string all;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        all += w;
        int hours = 0;
        std::string mark;
        const size_t plus = w.rfind('+');
        // In "Canal+ 1" the words are "canal+" and "1". The '+' ends the first word, so shiftHours
        // gets "" and fails, and the base becomes "canal+1". When a name has several shifts, the
        // last one's hours win.
        if (w == "+" && i + 1 < words.size() && shiftHours(words[i + 1], hours, mark)) {  // "E4 + 1"
            all += words[++i];
        } else if (plus != std::string::npos && shiftHours(w.substr(plus + 1), hours, mark)) {  // "E4 +1", "ITV+1"
            out.base += w.substr(0, plus);
        } else if (isMark(w)) {
            mark = w;
        } else {
            out.base += w;
        }
        if (hours)
            out.shiftHours = hours;
        if (!mark.empty())
            out.marks.push_back(upper(mark));
    }
    if (out.base.empty())  // a name of marks only ("HD", "+1") is what it says
        return NameParts{all, 0, {}};
    return out;
}

std::string normalisedName(const std::string& utf8)
{
    const NameParts parts = nameParts(utf8);
    return parts.shiftHours ? parts.base + " +" + std::to_string(parts.shiftHours) : parts.base;
}

NameMatch matchServiceName(const std::vector<std::string>& displayNames, const std::vector<std::string>& serviceNames)
{
    NameMatch out;
    // add keeps each index once, in the order it was first found.
    const auto add = [](std::vector<size_t>& to, size_t i) {
        for (size_t s : to) {
            if (s == i)
                return;
        }
        to.push_back(i);
    };
    for (const std::string& listed : displayNames) {
        const std::string wanted = trimmed(listed);
        for (size_t i = 0; i < serviceNames.size() && !wanted.empty(); ++i) {
            if (trimmed(serviceNames[i]) != wanted)
                continue;
            // listedName keeps the untrimmed display name of the first service found.
            if (out.services.empty())
                out.listedName = listed;
            add(out.services, i);
        }
    }
    if (!out.services.empty())
        return out;

    std::vector<NameParts> services;
    for (const std::string& name : serviceNames)
        services.push_back(nameParts(name));
    out.level = NameLevel::normalised;
    for (const std::string& listed : displayNames) {
        const NameParts wanted = nameParts(listed);
        if (wanted.base.empty())
            continue;
        for (size_t i = 0; i < services.size(); ++i) {
            const NameParts& s = services[i];
            if (s.base != wanted.base)
                continue;
            // "ITV" against "ITV +1" share the base "itv" but have shifts 0 and 1, so the service
            // goes to otherShifts and not to services.
            if (s.shiftHours != wanted.shiftHours) {
                add(out.otherShifts, i);
                continue;
            }
            if (out.services.empty())
                out.listedName = listed;
            add(out.services, i);
            // The marks one name has and the other has not, the listed name's first.
            for (const auto& pair :
                 {std::make_pair(&wanted.marks, &s.marks), std::make_pair(&s.marks, &wanted.marks)}) {
                for (const std::string& m : *pair.first) {
                    bool inOther = false, known = false;
                    for (const std::string& o : *pair.second)
                        inOther = inOther || o == m;
                    for (const std::string& o : out.setAside)
                        known = known || o == m;
                    if (!inOther && !known)
                        out.setAside.push_back(m);
                }
            }
        }
    }
    // otherShifts is kept only when no service matched. level stays normalised even when nothing
    // matched at all.
    if (!out.services.empty())
        out.otherShifts.clear();
    return out;
}

}  // namespace feed
