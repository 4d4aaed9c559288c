/*
 * Turns the groups' status records into the status file's text and back, and saves and loads that
 * file in the cache folder. Writing always uses the newest header, caps the groups and the text
 * lengths, and escapes addresses and subjects so that each stays one line. Reading accepts both
 * known headers, checks the line count against the closing end line, and checks each number
 * against a limit before any cast. A file with any damaged record yields no groups at all.
 */
#include "epg/guide_status_file.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "epg/local_file.h"
#include "host/estring.h"

namespace {

const char kHeader[] = "VelmEPG status 2";
// The form before the publication time of a keyed group's last edition was
// kept: its group lines have one field fewer. It is read, never written.
const char kHeaderVersion1[] = "VelmEPG status 1";
const char kHex[] = "0123456789ABCDEF";

// Cuts to kGuideStatusMaxText input bytes, so the reader's bound on the decoded text holds. A
// space becomes "%20" and '%' becomes "%25"; bytes from 0x80 up pass unchanged.
std::string escaped(const std::string& text)
{
    std::string out;
    const size_t n = text.size() < kGuideStatusMaxText ? text.size() : kGuideStatusMaxText;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A raw space, control byte or 0x7f, or a '%' without two hex digits of either case after it,
// refuses the text: "a%25b" gives "a%b", and "a%2" is refused.
bool unescaped(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f)
            return false;
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out.size() <= kGuideStatusMaxText;
}

// Decimal digits only, up to 2^62: times and counts of this file.
bool decimal(const std::string& word, int64_t limit, int64_t& value)
{
    // The limit is checked after every digit, so the value never goes past limit*10+9 and cannot
    // overflow. No sign is allowed, and "007" reads as 7.
    if (word.empty() || word.size() > 19)
        return false;
    value = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + (word[i] - '0');
        if (value > limit)
            return false;
    }
    return true;
}

// Splits at each single space and keeps empty words, so "a  b" gives "a", "", "b"; decimal and the
// field count then refuse such a line.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string::npos ? line.size() : space;
        out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// fields is 12 under the current header and 11 under the first, so an old line leaves v[9], the
// publication time, at 0. Each limit keeps its value within the type it is cast to, and caps the
// kind at failureKinds-1.
bool readGroupLine(const std::string& line, size_t fields, GuideGroupStatus& group)
{
    const std::vector<std::string> w = words(line);
    if (w.size() != fields || w[0] != "group" || w[1].size() != 8)
        return false;
    uint32_t id = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int d = hexDigit(w[1][i]);
        if (d < 0)
            return false;
        id = id * 16 + static_cast<uint32_t>(d);
    }
    const int64_t kTimeLimit = static_cast<int64_t>(1) << 40;  // far past any receiver's clock
    const int64_t kCountLimit = 0x7fffffff;
    // LASTUPDATE LOADED ALREADY STORED FAILED GUIDEUNTIL KIND SECONDS AT PUBLISHED
    const int64_t limits[10] = {kTimeLimit, kCountLimit,      kCountLimit, kCountLimit, kCountLimit,
                                kTimeLimit, failureKinds - 1, kCountLimit, kTimeLimit,  kTimeLimit};
    int64_t v[10] = {0};
    for (size_t i = 0; i + 2 < w.size(); ++i)
        if (!decimal(w[i + 2], limits[i], v[i]))
            return false;
    group.groupID = id;
    group.lastUpdate = v[0];
    group.loaded = static_cast<int>(v[1]);
    group.alreadyLoaded = static_cast<int>(v[2]);
    group.fromStoredCopies = static_cast<int>(v[3]);
    group.failed = static_cast<int>(v[4]);
    group.guideUntil = v[5];
    group.lastFailure.kind = static_cast<GuideFailure>(v[6]);
    group.lastFailure.seconds = static_cast<unsigned>(v[7]);
    group.lastFailure.at = v[8];
    group.published = v[9];
    return true;
}

// The key and one space must come first; the rest, possibly empty, is unescaped, so an empty
// address is written and read as "address ".
bool readTextLine(const std::string& line, const char* key, std::string& text)
{
    const std::string prefix = std::string(key) + " ";
    return line.compare(0, prefix.size(), prefix) == 0 && unescaped(line.substr(prefix.size()), text);
}

}  // namespace

// The id is written in lowercase hex, which hexDigit accepts. The end line counts only the groups
// written, at most kGuideStatusMaxGroups, so a longer list still reads back.
std::string guideStatusFileText(const std::vector<GuideGroupStatus>& groups)
{
    std::string text = std::string(kHeader) + "\n";
    for (size_t i = 0; i < groups.size() && i < kGuideStatusMaxGroups; ++i) {
        const GuideGroupStatus& g = groups[i];
        eString line;
        line.sprintf("group %08x %lld %d %d %d %d %lld %d %u %lld %lld\n", static_cast<unsigned>(g.groupID),
                     static_cast<long long>(g.lastUpdate), g.loaded, g.alreadyLoaded, g.fromStoredCopies,
                     g.failed, static_cast<long long>(g.guideUntil), static_cast<int>(g.lastFailure.kind),
                     g.lastFailure.seconds, static_cast<long long>(g.lastFailure.at),
                     static_cast<long long>(g.published));
        text += line;
        text += "address " + escaped(g.address) + "\n";
        text += "subject " + escaped(g.lastFailure.subject) + "\n";
    }
    eString end;
    end.sprintf("end %u\n", static_cast<unsigned>(groups.size() < kGuideStatusMaxGroups ? groups.size()
                                                                                        : kGuideStatusMaxGroups));
    return text + end;
}

bool readGuideStatusFileText(const std::string& text, std::vector<GuideGroupStatus>& groups)
{
    groups.clear();
    // The final newline is required, so a file cut off mid-line is refused and each find below
    // finds a '\n'.
    if (text.size() > kGuideStatusMaxBytes || text.empty() || text[text.size() - 1] != '\n')
        return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const size_t fields = lines.empty() ? 0 : lines[0] == kHeader ? 12 : lines[0] == kHeaderVersion1 ? 11 : 0;
    // The header, three lines per group and the end line: two groups make 8 lines, (8 - 2) / 3 =
    // 2, and the last line must read "end 2".
    if (lines.size() < 2 || fields == 0 || (lines.size() - 2) % 3 != 0 ||
        (lines.size() - 2) / 3 > kGuideStatusMaxGroups)
        return false;
    eString end;
    end.sprintf("end %u", static_cast<unsigned>((lines.size() - 2) / 3));
    if (lines.back() != end)
        return false;
    // A bad record also drops the groups already read, and a subject without a failure kind counts
    // as damage.
    for (size_t i = 1; i + 1 < lines.size(); i += 3) {
        GuideGroupStatus group;
        if (!readGroupLine(lines[i], fields, group) || !readTextLine(lines[i + 1], "address", group.address) ||
            !readTextLine(lines[i + 2], "subject", group.lastFailure.subject) ||
            (group.lastFailure.kind == failureNone && !group.lastFailure.subject.empty())) {
            groups.clear();
            return false;
        }
        groups.push_back(group);
    }
    return true;
}

bool saveGuideStatus(const eString& folder, const std::vector<GuideGroupStatus>& groups)
{
    const eString path = folder + "/" + kGuideStatusFileName;
    const std::string text = guideStatusFileText(groups);
    // Without a new name nothing is opened and the save fails; an opened file is always closed,
    // and it replaces the old one only when complete and closed.
    const eString written = newFileBeside(path);
    bool saved = false;
    if (FILE* f = written.empty() ? 0 : fopen(written.c_str(), "w")) {
        const bool complete = fwrite(text.data(), 1, text.size(), f) == text.size();
        saved = fclose(f) == 0 && complete && replaceWith(written, path);
    }
    if (!saved) {
        eDebug("[VelmEPG] cannot write the status file %s, error code: %d", path.c_str(), errno);
        if (!written.empty())
            unlink(written.c_str());
    }
    return saved;
}

std::vector<GuideGroupStatus> loadGuideStatus(const eString& folder)
{
    std::vector<GuideGroupStatus> groups;
    const eString path = folder + "/" + kGuideStatusFileName;
    // A missing file, or one usableFile refuses, gives the empty status with no log line.
    if (!nameTaken(path) || !usableFile(path))
        return groups;
    // A byte past the bound is enough to refuse a file that is larger.
    std::string text;
    if (!readFileStart(path, kGuideStatusMaxBytes + 1, text)) {
        eDebug("[VelmEPG] cannot read the status file %s, error code: %d", path.c_str(), errno);
        return groups;
    }
    if (!readGuideStatusFileText(text, groups))
        eDebug("[VelmEPG] the status file %s is damaged or not ours, ignored", path.c_str());
    return groups;
}
