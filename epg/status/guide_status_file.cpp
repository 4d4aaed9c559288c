/*
 * Writes the groups' kept status as text and reads it back. The text is a header, then three lines
 * for each group (a "group" line of an 8-digit hex id and ten numbers, an "address" line and a
 * "subject" line with escaped text), then "end N". The reader takes the current header or one of
 * two earlier ones, each with its own list of numbers, checks every line's shape and bounds, and
 * returns either every group or none. Fields not written (guideUntil, the start-up load, signing)
 * come back at their constructor defaults.
 */
#include "epg/status/guide_status_file.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "epg/shared/local_file.h"
#include "epg/shared/record_fields.h"
#include "host/estring.h"

namespace {

const char kHex[] = "0123456789ABCDEF";
// Times are held within 0 to 2^40 when written and read.
const int64_t kTimeLimit = static_cast<int64_t>(1) << 40;  // far past any receiver's clock
// Counts are held within the largest 32-bit int, so the casts to int in readGroupLine keep the
// value.
const int64_t kCountLimit = 0x7fffffff;

// The numbers of a group line, after "group GROUPID".
enum Field {
    fieldLastUpdate,
    fieldLoaded,
    fieldAlready,
    fieldStored,
    fieldFailed,
    fieldGuideUntil,  // the earlier forms only: read and dropped
    fieldKind,
    fieldSeconds,
    fieldAt,
    fieldPublished,  // the second form only: read and dropped
    fieldWhen,
    fieldCurrent
};

// The forms this reader knows, the writer's first.
struct Form {
    const char* header;
    const Field* fields;
    size_t count;
};

// The written form. Its order must match the sprintf in guideStatusFileText: lastUpdate, loaded,
// alreadyLoaded, fromStoredCopies, failed, kind, seconds, at, when, failureCurrent.
const Field kFields3[] = {fieldLastUpdate, fieldLoaded, fieldAlready, fieldStored, fieldFailed,
                          fieldKind,       fieldSeconds, fieldAt,     fieldWhen,   fieldCurrent};
const Field kFields2[] = {fieldLastUpdate, fieldLoaded, fieldAlready, fieldStored, fieldFailed,
                          fieldGuideUntil, fieldKind,   fieldSeconds, fieldAt,     fieldPublished};
const Field kFields1[] = {fieldLastUpdate, fieldLoaded, fieldAlready, fieldStored, fieldFailed,
                          fieldGuideUntil, fieldKind,   fieldSeconds, fieldAt};
// The reader picks a form by an exact match of the first line; the first entry's header is the one
// written.
const Form kForms[] = {
    {kGuideStatusHeader, kFields3, sizeof kFields3 / sizeof kFields3[0]},
    {"VelmEPG status 2", kFields2, sizeof kFields2 / sizeof kFields2[0]},
    {"VelmEPG status 1", kFields1, sizeof kFields1 / sizeof kFields1[0]},
};

int64_t fieldLimit(Field field)
{
    switch (field) {
    case fieldKind:
        // failureKinds - 1 is 16, the last known kind.
        return failureKinds - 1;
    case fieldCurrent:
        return 1;
    case fieldLoaded:
    case fieldAlready:
    case fieldStored:
    case fieldFailed:
    case fieldSeconds:
        return kCountLimit;
    default:
        return kTimeLimit;
    }
}

// 'value' held within what the reader takes.
long long held(int64_t value, int64_t limit)
{
    // A negative value is held at 0; int arguments widen to int64_t.
    return static_cast<long long>(value < 0 ? 0 : value > limit ? limit : value);
}

std::string escaped(const std::string& text)
{
    std::string out;
    // Truncated before escaping, so the decoded text never passes the bound that unescaped checks.
    const size_t n = text.size() < kGuideStatusMaxText ? text.size() : kGuideStatusMaxText;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Space, control bytes, DEL and '%' become %XX in uppercase hex, so each text stays on its
        // one line: "a b" is written "a%20b". Bytes from 0x80 up pass through.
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

bool unescaped(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A raw blank or control byte means the line was not written by escaped.
        if (c <= 0x20 || c == 0x7f)
            return false;
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        // A '%' too near the end, as in "ab%4", reads -1 and fails.
        const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The bound applies to the decoded text.
    return out.size() <= kGuideStatusMaxText;
}

bool readGroupLine(const std::string& line, const Form& form, GuideGroupStatus& group)
{
    const std::vector<std::string> w = splitFields(line, ' ');
    // "group", the id, and exactly one word for each of the form's fields.
    if (w.size() != form.count + 2 || w[0] != "group" || w[1].size() != 8)
        return false;
    uint32_t id = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int d = hexDigit(w[1][i]);
        if (d < 0)
            return false;
        id = id * 16 + static_cast<uint32_t>(d);
    }
    group.groupID = id;
    // The earlier forms knew no resolved failures: theirs is the latest.
    group.failureCurrent = true;
    for (size_t i = 0; i < form.count; ++i) {
        int64_t v = 0;
        // Each number must lie within its field's limit.
        if (!readDecimalField(w[i + 2], fieldLimit(form.fields[i]), v))
            return false;
        switch (form.fields[i]) {
        case fieldLastUpdate:
            group.lastUpdate = v;
            break;
        case fieldLoaded:
            group.loaded = static_cast<int>(v);
            break;
        case fieldAlready:
            group.alreadyLoaded = static_cast<int>(v);
            break;
        case fieldStored:
            group.fromStoredCopies = static_cast<int>(v);
            break;
        case fieldFailed:
            group.failed = static_cast<int>(v);
            break;
        case fieldKind:
            group.lastFailure.kind = static_cast<GuideFailure>(v);
            break;
        case fieldSeconds:
            group.lastFailure.seconds = static_cast<unsigned>(v);
            break;
        case fieldAt:
            group.lastFailure.at = v;
            break;
        case fieldWhen:
            group.lastFailure.when = v;
            break;
        case fieldCurrent:
            group.failureCurrent = v != 0;
            break;
        // Read to keep the word count, then dropped.
        case fieldGuideUntil:
        case fieldPublished:
            break;
        }
    }
    return true;
}

bool readTextLine(const std::string& line, const char* key, std::string& text)
{
    const std::string prefix = std::string(key) + " ";
    // The key must be followed by a space; an empty text after it reads as an empty string.
    return line.compare(0, prefix.size(), prefix) == 0 && unescaped(line.substr(prefix.size()), text);
}

}  // namespace

std::string guideStatusFileText(const std::vector<GuideGroupStatus>& groups)
{
    // Only the first kGuideStatusMaxGroups are written, and "end" counts those written.
    const size_t count = groups.size() < kGuideStatusMaxGroups ? groups.size() : kGuideStatusMaxGroups;
    std::string text = std::string(kGuideStatusHeader) + "\n";
    for (size_t i = 0; i < count; ++i) {
        const GuideGroupStatus& g = groups[i];
        // What the reader would refuse is not written: numbers past its bounds
        // are held at them, a kind it does not know is no failure.
        const bool known = g.lastFailure.kind > failureNone && g.lastFailure.kind < failureKinds;
        const GuideFailureRecord none;
        const GuideFailureRecord& failure = known ? g.lastFailure : none;
        eString line;
        line.sprintf("group %08x %lld %lld %lld %lld %lld %d %lld %lld %lld %d\n", static_cast<unsigned>(g.groupID),
                     held(g.lastUpdate, kTimeLimit), held(g.loaded, kCountLimit), held(g.alreadyLoaded, kCountLimit),
                     held(g.fromStoredCopies, kCountLimit), held(g.failed, kCountLimit),
                     static_cast<int>(failure.kind), held(failure.seconds, kCountLimit), held(failure.at, kTimeLimit),
                     held(failure.when, kTimeLimit), g.failureCurrent ? 1 : 0);
        text += line;
        text += "address " + escaped(g.address) + "\n";
        text += "subject " + escaped(failure.subject) + "\n";
    }
    eString end;
    end.sprintf("end %u\n", static_cast<unsigned>(count));
    return text + end;
}

bool readGuideStatusFileText(const std::string& text, std::vector<GuideGroupStatus>& groups)
{
    groups.clear();
    // The last byte must be a line feed, so the split below always finds one and leaves no empty
    // last line.
    if (text.size() > kGuideStatusMaxBytes || text.empty() || text[text.size() - 1] != '\n')
        return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const Form* form = 0;
    for (size_t i = 0; i < sizeof kForms / sizeof kForms[0] && !form; ++i)
        if (lines[0] == kForms[i].header)
            form = &kForms[i];
    // Header, three lines a group, end line: two groups make 8 lines, and (8 - 2) / 3 = 2.
    if (lines.size() < 2 || !form || (lines.size() - 2) % 3 != 0 ||
        (lines.size() - 2) / 3 > kGuideStatusMaxGroups)
        return false;
    eString end;
    end.sprintf("end %u", static_cast<unsigned>((lines.size() - 2) / 3));
    // The end line must name exactly the number of groups the lines hold.
    if (lines.back() != end)
        return false;
    // Starts at the first group line and stops before the end line.
    for (size_t i = 1; i + 1 < lines.size(); i += 3) {
        GuideGroupStatus group;
        if (!readGroupLine(lines[i], *form, group) || !readTextLine(lines[i + 1], "address", group.address) ||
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
    // On the disk before it takes the name: after a power cut the name holds
    // the old status or the new one, never a file cut short.
    if (writeWholeFile(path, guideStatusFileText(groups)))
        return true;
    eDebug("[VelmEPG] cannot write the status file %s, error code: %d", path.c_str(), errno);
    return false;
}

std::vector<GuideGroupStatus> loadGuideStatus(const eString& folder)
{
    std::vector<GuideGroupStatus> groups;
    const eString path = folder + "/" + kGuideStatusFileName;
    // A missing or unusable file gives an empty list without a log line.
    if (!nameTaken(path) || !usableFile(path))
        return groups;
    // A byte past the bound is enough to refuse a file that is larger.
    std::string text;
    if (!readFileStart(path, kGuideStatusMaxBytes + 1, text)) {
        eDebug("[VelmEPG] cannot read the status file %s, error code: %d", path.c_str(), errno);
        return groups;
    }
    // A refused text leaves 'groups' empty, since the reader cleared it.
    if (!readGuideStatusFileText(text, groups))
        eDebug("[VelmEPG] the status file %s is damaged or not ours, ignored", path.c_str());
    return groups;
}
