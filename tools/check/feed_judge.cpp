// "velmfeed check": judging records, data files and the services' timelines.
#include "tools/check/feed_judge.h"

#include <nettle/md5.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>

#include "eit/eit_codec.h"
#include "epg/download/download_command.h"
#include "epg/feed/epg_file_info.h"
#include "epg/plugin/epg_plugin.h"  // getMD5String
#include "epg/shared/xsd_datetime.h"
#include "host/eit.h"
#include "host/xmltree.h"
#include "tools/check/feed_check_run.h"
#include "tools/listing/channel_map.h"
#include "tools/check/feed_fetch.h"
#include "tools/text_format.h"

namespace feed::check {
namespace {

// The last second a receiver's signed 32-bit time_t holds: 2038-01-19T03:14:07Z.
const int64_t kLastReceiverTime = INT32_MAX;

// True only when the node exists, has a type and that type equals 'name'. A null node, such as a
// missing sibling, gives false, so callers can test an optional next element without checking it
// first.
bool named(const XMLTreeNode* node, const char* name)
{
    const char* type = node ? node->GetType() : nullptr;
    return type && strcmp(type, name) == 0;
}

// Adds a note about an index time. If parse_xsd_datetime fails, it adds a refusing note (flag
// true), which checkRecord turns into an error. If the time parses but carries no zone, it adds
// only a warning (flag false).
void noteTime(const char* element, const char* text, RecordNotes& notes)
{
    // Starts at 0, so the failure message prints whatever the parser left in 'value', beginning
    // from 0.
    long value = 0;
    if (!parse_xsd_datetime(text, &value)) {
        notes.notes.push_back({true, format("%s '%s' is not a time a receiver reads (it takes %ld)", element,
                                            shown(text).c_str(), value)});
        return;
    }
    const std::string t = text;
    // The search for '+' or '-' begins at the 'T'. This keeps the hyphens of the date part from
    // being taken as a zone offset. For example, a time part "T20:00:00" with nothing after it is
    // zoneless, while "T20:00:00+01:00" is not.
    const size_t tPos = t.find('T');
    if (t.find('Z') == std::string::npos && tPos != std::string::npos &&
        t.find_first_of("+-", tPos) == std::string::npos)
        notes.notes.push_back({false, format("%s '%s' has no zone: each receiver reads it in its own local time",
                                             element, shown(text).c_str())});
}

// Names the character table chosen by a text's first byte. An empty text, or one whose first byte
// is 0x20 or above, uses the default table. Bytes 0x01 to 0x0B index 'parts', and 0x10 to 0x15 go
// through the switch. Every other byte below 0x20 gives null, which textFault reports as an
// unknown table. For example, a first byte of 0x05 gives "ISO 8859-9".
const char* tableName(const std::string& raw)
{
    if (raw.empty() || static_cast<uint8_t>(raw[0]) >= 0x20)
        return "the default table";
    static const char* const parts[] = {"",           "ISO 8859-5",  "ISO 8859-6",  "ISO 8859-7",
                                        "ISO 8859-8", "ISO 8859-9",  "ISO 8859-10", "ISO 8859-11",
                                        "",           "ISO 8859-13", "ISO 8859-14", "ISO 8859-15"};
    const uint8_t first = static_cast<uint8_t>(raw[0]);
    // The empty entries for 0x00 and 0x08 fall through to the switch. It has no case for them, so
    // they end at null.
    if (first <= 0x0B && parts[first][0])
        return parts[first];
    switch (first) {
    case 0x10:
        return "an ISO 8859 part";
    case 0x11:
        return "UCS-2";
    case 0x12:
        return "KS X 1001";
    case 0x13:
        return "GB 2312";
    case 0x14:
        return "Big5";
    case 0x15:
        return "UTF-8";
    default:
        return nullptr;
    }
}

// The UTF-8 bytes of the Unicode replacement character, which marks a byte sequence that did not
// decode.
const char* const kReplacement = "\xEF\xBF\xBD";

// Why a stored text does not decode cleanly in its declared table; empty when
// it does.
std::string textFault(const std::string& raw, const std::string& decoded)
{
    // tableName never gives null for an empty text, so raw[0] below is only read when the text has
    // at least one byte.
    const char* table = tableName(raw);
    if (!table)
        return format("names a character table the receiver does not know (0x%02x): shown as Latin-1",
                      static_cast<uint8_t>(raw[0]));
    // The replacement character only counts as a fault when decoding introduced it. A raw text
    // that already contains those bytes is not blamed for them.
    if (decoded.find(kReplacement) != std::string::npos && raw.find(kReplacement) == std::string::npos)
        return format("does not decode cleanly in %s: \"%s\"", table, shown(decoded, 80).c_str());
    return std::string();
}

}  // namespace

// A service as messages name it: its ids in the channel map's notation, and its
// name when the service list given names it.
std::string Checker::serviceText(const Key& k) const
{
    // names_ is keyed by the (onid, tsid, sid) tuple. When the service has no name there, the text
    // carries only the ids. A name is shown cut to 80 characters.
    const auto name = names_.find(std::make_tuple(k.onid, k.tsid, k.sid));
    return "service " + serviceIds(k.onid, k.tsid, k.sid) +
           (name == names_.end() ? std::string() : " '" + shown(name->second, 80) + "'");
}

// Walks the tree the reader accepted, for what it skipped or ignored.
std::vector<RecordNotes> walkIndex(const XMLTreeNode* root, Report& report, bool signedIndex)
{
    // The result holds one entry per <EPGFile> element, in document order. Elements skipped with
    // an error add no entry.
    std::vector<RecordNotes> records;
    // This assumes the reader has already accepted the tree: the root's first child is taken as
    // <EPG> without a check. Each sibling after it only draws a warning.
    const XMLTreeNode* epg = root->GetChild();
    for (const XMLTreeNode* n = epg->GetNext(); n; n = n->GetNext())
        report.warning(format("index: element <%s> after <EPG> is ignored by the receiver", shown(n->GetType()).c_str()));
    // The second child of <EPG> is taken as <EPGFiles> without checking its name. This relies on
    // the same earlier acceptance.
    const XMLTreeNode* files = epg->GetChild()->GetNext();
    // A signed index gives its edition's times there, where a receiver without
    // a key does not look: <Published>, then <Expires>.
    const XMLTreeNode* published = named(files->GetNext(), "Published") ? files->GetNext() : nullptr;
    const XMLTreeNode* expires = published && named(published->GetNext(), "Expires") ? published->GetNext() : nullptr;
    // The signed-edition warning needs both elements. A lone <Published> is instead warned about
    // as an ignored element by the next loop.
    if (expires && !signedIndex)
        report.warning("index: <Published> and <Expires> after <EPGFiles> are the times of a signed edition, but "
                       "the index has no signature: a receiver whose group names a key refuses it, one without "
                       "ignores them");
    // Every element after <EPGFiles> is warned as ignored, except the Published/Expires pair when
    // both are present.
    for (const XMLTreeNode* n = files->GetNext(); n; n = n->GetNext())
        if (!expires || (n != published && n != expires))
            report.warning(format("index: element <%s> after <EPGFiles> is ignored by the receiver",
                                  shown(n->GetType()).c_str()));
    // Non-<EPGFile> children are errors and add no record.
    for (const XMLTreeNode* file = files->GetChild(); file; file = file->GetNext()) {
        if (!named(file, "EPGFile")) {
            report.error(format("index: element <%s> inside <EPGFiles> is not <EPGFile>: the receiver skips it",
                                shown(file->GetType()).c_str()));
            continue;
        }
        RecordNotes notes;
        // Counts each child element's name within this one <EPGFile>, so repeats can be reported
        // after the loop.
        std::map<std::string, int> seen;
        for (const XMLTreeNode* child = file->GetChild(); child; child = child->GetNext()) {
            const std::string name = child->GetType();
            const char* text = child->GetData();
            ++seen[name];
            // <Name> and <URL> both overwrite the same address fields. Whichever comes later wins,
            // which the both-given warning below restates.
            if (name == "Name" || name == "URL") {
                notes.addressFrom = name;
                notes.addressText = text;
            } else if (name == "Compress") {
                // A Compress value outside the three names is a refusing note (flag true).
                if (strcmp(text, "none") != 0 && strcmp(text, "bzip2") != 0 && strcmp(text, "gzip") != 0)
                    notes.notes.push_back({true, format("Compress '%s' is none of none, bzip2 and gzip: the receiver "
                                                        "ignores it",
                                                        shown(text).c_str())});
            } else if (name == "StartTime") {
                notes.hasStart = true;
                noteTime("StartTime", text, notes);
            } else if (name == "EndTime") {
                notes.hasEnd = true;
                noteTime("EndTime", text, notes);
            } else if (name == "Size") {
                // Size is only questioned when it holds no digit at all. Text that merely contains
                // a digit, such as "12kB", passes here.
                const std::string t = text;
                const size_t digit = t.find_first_of("0123456789");
                if (digit == std::string::npos)
                    notes.notes.push_back({false, format("Size '%s' is not a number", shown(text).c_str())});
            } else if (name != "MD5") {
                notes.notes.push_back({false, format("element <%s> is ignored by the receiver", shown(name).c_str())});
            }
        }
        // The map iterates in name order, so repeat notes appear alphabetically rather than in
        // document order.
        for (const auto& [name, count] : seen)
            if (count > 1)
                notes.notes.push_back({false, format("<%s> is given %d times: the last one counts", name.c_str(), count)});
        if (seen.count("Name") && seen.count("URL"))
            notes.notes.push_back({false, "has both <Name> and <URL>: the later one gives the address"});
        records.push_back(notes);
    }
    return records;
}

// Every refusal is an error. In the picture, only the first refusal is kept, on the file most
// recently pushed. That is why checkRecord pushes its PictureFile before any refusal.
void Checker::refuseFile(const std::string& label, const std::string& why)
{
    report_.error(label + ": " + why);
    if (picture_ && !picture_->files.empty() && picture_->files.back().refusal.empty())
        picture_->files.back().refusal = why;
}

// Checks one index record in this order: report its line and picture entry, replay its notes,
// check its times and MD5, fetch it, unpack it, compare the MD5 of the unpacked data, compare
// Size, then pass the data to checkData.
void Checker::checkRecord(size_t number, const EPGFileInfo& info, const RecordNotes& notes)
{
    ++files_;
    // The label uses the address's last part. For example, "feeds/a/data.bin" gives "data.bin". An
    // address ending in '/' keeps its whole text.
    std::string name = trimmedAddress(info.url);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 < name.size())
        name = name.substr(slash + 1);
    const std::string label = format("file %zu (%s)", number, shown(name, 80).c_str());
    report_.line(format("file %zu: %s, %s, md5 %s, index span %s to %s", number, shown(info.url).c_str(),
                        info.compress == compressBzip2 ? "bzip2" : info.compress == compressGzip ? "gzip" : "plain",
                        info.md5.empty() ? "(none)" : shown(info.md5).c_str(),
                        timeText(info.startTime).c_str(), timeText(info.endTime).c_str()));
    if (picture_) {
        PictureFile file;
        file.number = number;
        file.name = name;
        file.start = info.startTime;
        file.end = info.endTime;
        picture_->files.push_back(file);
    }
    // A snapshot of the error count. Any error raised for this record after this point keeps its
    // events out of the timeline at the end.
    const int errorsBefore = report_.errors();
    for (const auto& [isError, text] : notes.notes)
        isError ? refuseFile(label, text) : report_.warning(label + ": " + text);
    if (!notes.hasStart)
        report_.warning(label + ": no StartTime: a receiver takes " + timeText(0));
    // A missing EndTime is a refusal. A present one that comes before StartTime is a separate
    // refusal. A missing StartTime above is only a warning.
    if (!notes.hasEnd)
        refuseFile(label, "no EndTime: a receiver takes " + timeText(0) + " and never loads the file");
    else if (info.endTime < info.startTime)
        refuseFile(label, "its span ends (" + timeText(info.endTime) + ") before it starts (" +
                              timeText(info.startTime) + ")");
    // Set to false when the MD5 repeats an earlier file. The file is still fetched and checked,
    // but its events stay out of the timeline.
    bool listed = true;
    if (!isMD5Text(info.md5)) {
        refuseFile(label, (info.md5.empty() ? std::string("no MD5")
                                            : "MD5 '" + shown(info.md5) + "' is not 32 hexadecimal digits") +
                              ": a receiver refuses the file");
    } else {
        // md5s_ keeps the first file number seen for each MD5. A later duplicate is refused and
        // names that first file.
        auto [it, fresh] = md5s_.insert({std::string(info.md5), number});
        if (!fresh) {
            refuseFile(label, format("the same MD5 as file %zu: a receiver loads only file %zu", it->second,
                                     it->second));
            listed = false;
        }
    }

    std::string packed;
    // Without fetched bytes the check stops here. The record then adds nothing to loadable_,
    // events_ or the timeline.
    if (!fetchRecord(label, info, notes, packed))
        return;
    std::string data, why;
    // Plain data is used as fetched. Packed data is unpacked up to kDataFileSizeCap bytes, and a
    // failure refuses the file with the Compress value it claimed.
    if (info.compress == compressNone)
        data = packed;
    else if (!unpackData(packed, info.compress, kDataFileSizeCap, data, &why)) {
        refuseFile(label, why + (info.compress == compressBzip2 ? " (Compress says bzip2)" : " (Compress says gzip)"));
        return;
    }
    // The sum is taken over the unpacked data, not the fetched bytes. So the same content gives
    // the same expected MD5 whichever compression is used.
    uint8_t digest[MD5_DIGEST_SIZE];
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    md5_digest(&ctx, sizeof digest, digest);
    const std::string sum = getMD5String(digest);
    // A well-formed MD5 that differs is a refusal. A missing or malformed one was refused above,
    // so here the computed sum is only printed.
    if (isMD5Text(info.md5) && sum != std::string(info.md5))
        refuseFile(label, "the MD5 of its unpacked data is " + sum + ", the index gives " + shown(info.md5) +
                              ": a receiver refuses the file");
    else if (!isMD5Text(info.md5))
        report_.line(label + ": the MD5 of its unpacked data is " + sum);
    // Size is compared with the fetched, still packed byte count, and only as a warning.
    if (info.size != static_cast<int64_t>(packed.size()))
        report_.warning(format("%s: Size %d, but the file has %zu bytes (a receiver does not compare them)",
                               label.c_str(), info.size, packed.size()));
    // The number passed on is 0 when the MD5 was a duplicate or any error arose for this record.
    // For example, a file whose MD5 repeats file 2 is checked in full but adds no events to the
    // timeline.
    checkData(label, listed && report_.errors() == errorsBefore ? number : 0, info, data);
}

// Reads the sections as the receiver's EPG cache does. 'number' is 0 when the
// receiver would not load the file: its events then stay out of the timeline.
void Checker::checkData(const std::string& label, size_t number, const EPGFileInfo& info, const std::string& data)
{
    // readSections gives both the accepted sections and one message per refused section.
    const emu::eit::ReadResult read = emu::eit::readSections(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // Only the first kLinesPerKind refused sections get their own line; one summary line counts
    // the rest.
    for (size_t i = 0; i < read.errors.size(); ++i) {
        if (i == static_cast<size_t>(kLinesPerKind)) {
            report_.error(format("%s: %zu more sections refused", label.c_str(), read.errors.size() - i));
            break;
        }
        report_.error(label + ": " + read.errors[i] + ": the receiver's EPG cache refuses it");
    }
    // Events per service, listed in the summary line in key order.
    std::map<Key, size_t> services;
    int64_t first = 0, last = 0;
    size_t events = 0;
    int textFaults = 0, timeFaults = 0;
    for (const emu::eit::Section& section : read.sections) {
        const Key key{section.originalNetworkId, section.transportStreamId, section.serviceId};
        for (const emu::eit::Event& e : section.events) {
            const int64_t end = e.startTime + e.duration;
            // The first event seeds both bounds, because 'events' is still 0 then. Later events
            // widen them.
            first = events ? std::min(first, e.startTime) : e.startTime;
            last = events ? std::max(last, end) : end;
            ++events;
            ++services[key];
            // Events that start before 0 or end after kLastReceiverTime are errors. Only the first
            // kLinesPerKind of them per file are shown, and a summary line after the loop counts
            // the rest.
            if (e.startTime < 0 || end > kLastReceiverTime) {
                if (timeFaults++ < kLinesPerKind)
                    report_.error(format("%s: event %u of %s runs from %s to %s, beyond %s: a receiver's 32-bit "
                                         "time ends there",
                                         label.c_str(), e.eventId, serviceText(key).c_str(), timeText(e.startTime).c_str(),
                                         timeText(end).c_str(), timeText(e.startTime < 0 ? 0 : kLastReceiverTime).c_str()));
            }
            // 'content' is one character for the free-CA flag followed by the raw descriptor
            // bytes. A change in either makes checkTimeline treat a repeated event id as having
            // other texts.
            if (number)
                timeline_[key].push_back({e.startTime, e.duration, e.eventId, number, section.tableId,
                                          std::string(1, e.freeCAMode ? '1' : '0') + e.descriptors});
            // The descriptors built here are owned by this loop and deleted before reporting.
            // 'faults' keeps copies of the messages, so nothing refers to them afterwards.
            std::list<Descriptor*> descriptors;
            emu::eit::buildDescriptors(e.descriptors, descriptors);
            std::vector<std::pair<const char*, std::string>> faults;
            for (Descriptor* d : descriptors) {
                if (d->Tag() != DESCR_SHORT_EVENT)
                    continue;
                const auto* s = static_cast<const ShortEventDescriptor*>(d);
                // Both the title and the short text of every short event descriptor are checked,
                // each against the table named by its own first byte.
                for (const auto& [what, raw] : {std::pair<const char*, const eString*>{"title", &s->event_name},
                                                {"short text", &s->text}}) {
                    const std::string fault = textFault(*raw, emu::eit::textToUtf8(*raw));
                    if (!fault.empty())
                        faults.push_back({what, fault});
                }
            }
            // Extended texts are joined before decoding, as the receiver shows them.
            for (Descriptor* d : descriptors) {
                if (d->Tag() != DESCR_EXTENDED_EVENT)
                    continue;
                const auto* x = static_cast<const ExtendedEventDescriptor*>(d);
                const std::string fault = textFault(x->text, emu::eit::joinedExtendedText(descriptors));
                if (!fault.empty())
                    faults.push_back({"description", fault});
                break;
            }
            for (Descriptor* d : descriptors)
                delete d;
            // textFaults is shared by titles, short texts and descriptions across the whole file,
            // so the kLinesPerKind limit applies to all of them together.
            for (const auto& [what, fault] : faults)
                // A receiver shows such a text wrongly: a fault, not a note.
                if (textFaults++ < kLinesPerKind)
                    report_.error(format("%s: the %s of event %u of %s %s", label.c_str(), what, e.eventId,
                                           serviceText(key).c_str(), fault.c_str()));
        }
    }
    if (timeFaults > kLinesPerKind)
        report_.error(format("%s: %d more events beyond a receiver's time", label.c_str(), timeFaults - kLinesPerKind));
    if (textFaults > kLinesPerKind)
        report_.error(format("%s: %d more texts that do not decode cleanly", label.c_str(), textFaults - kLinesPerKind));
    if (!events) {
        report_.warning(label + ": holds no events");
    } else {
        std::string list;
        for (const auto& [key, n] : services)
            list += format("%s%s (%zu)", list.empty() ? "" : ", ", serviceIds(key.onid, key.tsid, key.sid).c_str(), n);
        report_.line(format("%s: %zu sections, %zu events from %s to %s; services %s", label.c_str(),
                            read.sections.size(), events, timeText(first).c_str(), timeText(last).c_str(),
                            list.c_str()));
        // Events reaching before the index's StartTime or after its EndTime are an error, since
        // that span is what a receiver uses to pick the file.
        if (first < info.startTime || last > info.endTime)
            report_.error(format("%s: its events run from %s to %s, outside the span the index gives (%s to %s): a "
                                 "receiver picks files by that span",
                                 label.c_str(), timeText(first).c_str(), timeText(last).c_str(),
                                 timeText(info.startTime).c_str(), timeText(info.endTime).c_str()));
    }
    // Only files passed a non-zero number count as loadable, add their events to events_ and are
    // marked loaded in the picture.
    if (number) {
        ++loadable_;
        events_ += events;
        if (picture_ && !picture_->files.empty())
            picture_->files.back().loaded = true;
    }
}

// Each service's events across all files a receiver loads, replayed in the
// order a receiver reads them into its EPG cache (emu/epg_cache.cpp,
// eEPGCacheAccess::addEvent): the cache holds one event per event id and one
// per start time, so an event read later replaces the one of its id and then
// the one that starts at its time, whatever that one's id. Events that merely
// overlap are both kept, and a lookup by time shows the one that started last.
//
// What a receiver loses or misreads is an error: an event id given to another
// programme (its start more than kMovedStartBound away), two events starting
// at once, an overlap longer than kMovedStartBound or an event lying within
// another (the guide shows the later one, then nothing). What it keeps as
// meant is counted: the same event in the present/following and the schedule
// tables with the same content, as every broadcast gives it, is one plain line;
// the same event repeated otherwise, an event given again with a start moved
// by up to kMovedStartBound or with other texts, and overlaps of up to
// kMovedStartBound (a start that moved, as when a programme runs late) are one
// warning per kind with their count, naming the first few.
void Checker::checkTimeline()
{
    // A kind of finding counted over the whole feed: its first examples.
    struct Counted {
        // Counts every finding of one kind but keeps only the first kLinesPerKind texts as
        // examples.
        size_t count = 0;
        std::vector<std::string> examples;
        void add(const std::string& text)
        {
            if (count++ < static_cast<size_t>(kLinesPerKind))
                examples.push_back(text);
        }
    };
    Counted acrossTables, repeated, retimed, smallOverlaps, gaps;
    // Table ids 0x4E and 0x4F are the present/following tables; any other id counts as schedule.
    const auto isPresentFollowing = [](uint8_t table) { return table == 0x4E || table == 0x4F; };
    const auto where = [](const SeenEvent& e) {
        return format("%u (file %zu, %s to %s)", e.id, e.file, timeText(e.start).c_str(),
                      timeText(e.start + e.duration).c_str());
    };
    // Each service's list is in read order: file order, then section order within a file. The
    // replay below depends on that order.
    for (auto& [key, list] : timeline_) {
        // The cache's two maps, as indexes into 'list'.
        std::map<uint16_t, size_t> byId;
        std::map<int64_t, size_t> byTime;
        for (size_t i = 0; i < list.size(); ++i) {
            const SeenEvent& b = list[i];
            const auto old = byId.find(b.id);
            if (old != byId.end()) {
                const SeenEvent& a = list[old->second];
                // Same times and same content: a pair where one copy is present/following and the
                // other is schedule is only counted. Two copies from the same kind of table are a
                // repeat. Any other difference with starts no more than kMovedStartBound apart,
                // including a changed duration only, counts as retimed. Anything further apart is
                // an error.
                const bool sameTimes = a.start == b.start && a.duration == b.duration;
                if (sameTimes && a.content == b.content) {
                    if (isPresentFollowing(a.table) != isPresentFollowing(b.table))
                        ++acrossTables.count;
                    else
                        repeated.add(format("%s: event %s, again in file %zu", serviceText(key).c_str(),
                                            where(a).c_str(), b.file));
                } else if (std::llabs(a.start - b.start) <= kMovedStartBound) {
                    retimed.add(format("%s: event %s, again as %s%s", serviceText(key).c_str(), where(a).c_str(),
                                       where(b).c_str(), a.content == b.content ? "" : " with other texts"));
                } else {
                    report_.error(format("%s: event id %u is given to two events (%s, file %zu, and %s, file %zu): a "
                                         "receiver keeps only the one it reads last",
                                         serviceText(key).c_str(), b.id, timeText(a.start).c_str(), a.file,
                                         timeText(b.start).c_str(), b.file));
                }
                // The old event's time slot is cleared only while it still points at that event. A
                // later event at the same start may already have taken the slot.
                const auto at = byTime.find(a.start);
                if (at != byTime.end() && at->second == old->second)
                    byTime.erase(at);
                // Because the old entry is dropped first, a repeat of one id at the same start
                // finds no clash below and is not reported a second time.
                byId.erase(old);
            }
            // A different event at the same start loses both its time slot and its id entry, as
            // the cache keeps only the later one.
            const auto clash = byTime.find(b.start);
            if (clash != byTime.end()) {
                const SeenEvent& c = list[clash->second];
                report_.error(format("%s: events %s and %s start at once: a receiver keeps only event %u, the one "
                                     "it reads last",
                                     serviceText(key).c_str(), where(c).c_str(), where(b).c_str(), b.id));
                byId.erase(c.id);
                byTime.erase(clash);
            }
            // The event read last always ends up holding both its id and its start.
            byId[b.id] = i;
            byTime[b.start] = i;
        }
        // What the cache holds, in order of start.
        const SeenEvent* a = nullptr;
        for (const auto& [start, index] : byTime) {
            const SeenEvent& b = list[index];
            if (a) {
                const int64_t aEnd = a->start + a->duration;
                const int64_t bEnd = b.start + b.duration;
                // The overlap length is min(aEnd, bEnd) - b.start. For example, a from 20:00 to
                // 21:00 and b from 20:30 to 20:45: b ends first, so it lies within a and the error
                // names 20:45 to 21:00 as empty.
                if (b.start < aEnd) {
                    const std::string overlap =
                        format("%s: events %u (file %zu, %s to %s) and %u (file %zu, %s to %s) overlap by %s",
                               serviceText(key).c_str(), a->id, a->file, timeText(a->start).c_str(),
                               timeText(aEnd).c_str(), b.id, b.file, timeText(b.start).c_str(),
                               timeText(bEnd).c_str(), minutesText(std::min(aEnd, bEnd) - b.start).c_str());
                    // A short overlap is only counted when b also reaches at least aEnd. For
                    // example, b from 20:50 to 21:30 after a ending 21:00 overlaps by 10 minutes,
                    // which is small when kMovedStartBound is at least 10 minutes. A longer
                    // overlap of the same shape is an error.
                    if (aEnd - b.start <= kMovedStartBound && bEnd >= aEnd)
                        smallOverlaps.add(overlap);
                    else if (bEnd < aEnd)
                        report_.error(overlap + format(": event %u lies within event %u, and a receiver shows no "
                                                       "event from %s to %s",
                                                       b.id, a->id, timeText(bEnd).c_str(), timeText(aEnd).c_str()));
                    else
                        report_.error(overlap + format(": a receiver shows event %u from its start, event %u ends "
                                                       "early in its guide",
                                                       b.id, a->id));
                } else if (b.start > aEnd) {
                    gaps.add(format("%s: a gap of %s between event %u (file %zu, ends %s) and event %u (file %zu, "
                                    "starts %s)",
                                    serviceText(key).c_str(), minutesText(b.start - aEnd).c_str(), a->id, a->file,
                                    timeText(aEnd).c_str(), b.id, b.file, timeText(b.start).c_str()));
                }
                // 'a' is kept when b ends no later than it. For example, after b from 20:30 to
                // 20:45 inside a from 20:00 to 21:00, the next event is still measured against
                // 21:00.
                if (bEnd <= aEnd)
                    continue;  // 'a' still reaches furthest
            }
            a = &b;
        }
        // What the guide shows, for --events.
        if (options_.events) {
            std::vector<SeenEvent>& guide = held_[key];
            for (const auto& [start, index] : byTime)
                guide.push_back(list[index]);
        }
        // The picture draws every event read, in order of start.
        std::stable_sort(list.begin(), list.end(),
                         [](const SeenEvent& x, const SeenEvent& y) { return x.start < y.start; });
    }
    // Repeats across present/following and schedule tables give a single plain line with no
    // examples.
    if (acrossTables.count)
        report_.line(format("%zu event%s repeated across the present/following and schedule tables with the same "
                            "content (as broadcasts do): a receiver keeps one of each",
                            acrossTables.count, acrossTables.count == 1 ? "" : "s"));
    // Prints one warning with the count, then the kept examples indented, then "and N more" when
    // the count went past them. Kinds with no findings print nothing.
    const auto counted = [this](const Counted& c, const std::string& what) {
        if (!c.count)
            return;
        report_.warning(format("%zu %s", c.count, what.c_str()));
        for (const std::string& example : c.examples)
            report_.line("  " + example);
        if (c.count > c.examples.size())
            report_.line(format("  and %zu more", c.count - c.examples.size()));
    };
    // Each kind's wording switches between singular and plural on its count.
    counted(repeated, repeated.count == 1 ? "event given twice with the same content: a receiver keeps one"
                                          : "events given twice with the same content: a receiver keeps one of each");
    counted(retimed, format("event%s given again with a start moved by up to %s or other texts: a receiver keeps "
                            "the one it reads last",
                            retimed.count == 1 ? "" : "s", minutesText(kMovedStartBound).c_str()));
    counted(gaps, gaps.count == 1 ? "gap between a service's events: a receiver's guide shows nothing there"
                                  : "gaps between a service's events: a receiver's guide shows nothing there");
    counted(smallOverlaps,
            format("overlap%s of up to %s between a service's events (a start that moved, as when a programme runs "
                   "late): a receiver loads both and shows the later one from its start",
                   smallOverlaps.count == 1 ? "" : "s", minutesText(kMovedStartBound).c_str()));
}
}  // namespace feed::check
