// "velmfeed check": report lines, the folder's unlisted files and the verdict.
#include "tools/check/check_report.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "epg/download/download_command.h"  // trimmedAddress
#include "tools/publish/feed_builder.h"        // utcText
#include "tools/check/feed_check_run.h"
#include "tools/text_format.h"
#include "tools/whole_file.h"

namespace feed::check {

// A text from the feed as it may be printed on one line: control bytes escaped.
std::string shown(const std::string& text, size_t max)
{
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= max) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7F)
            out += format("\\x%02x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string timeText(int64_t t) { return utcText(t); }

std::string spanText(int64_t seconds)
{
    if (seconds < 0)
        seconds = -seconds;
    const long long days = seconds / kDay, hours = seconds % kDay / 3600, minutes = seconds % 3600 / 60;
    if (days >= 2 * 365)
        return format("%lld years", days / 365);
    if (days >= 2)
        return hours ? format("%lld days %lld hour%s", days, hours, hours == 1 ? "" : "s") : format("%lld days", days);
    if (seconds >= 3600) {
        const long long h = days * 24 + hours;
        const std::string whole = format("%lld hour%s", h, h == 1 ? "" : "s");
        return minutes ? whole + format(" %lld minute%s", minutes, minutes == 1 ? "" : "s") : whole;
    }
    return format("%lld minute%s", minutes, minutes == 1 ? "" : "s");
}

std::string minutesText(int64_t seconds)
{
    if (seconds % 60)
        return format("%lld seconds", static_cast<long long>(seconds));
    return format("%lld minutes", static_cast<long long>(seconds / 60));
}

// How far the events a receiver loads reach from now: the guide a receiver
// shows runs out at the latest end. A service whose events run out more than a
// day before that leaves its guide empty while the others' still run: each is
// counted in one warning, the first few named (when it runs out, how long
// before the feed's end).
void Checker::noteReach()
{
    int64_t last = 0;
    bool any = false;
    std::map<Key, int64_t> ends;
    for (const auto& [key, list] : timeline_)
        for (const SeenEvent& e : list) {
            const int64_t end = e.start + e.duration;
            last = any ? std::max(last, end) : end;
            any = true;
            const auto [at, fresh] = ends.insert({key, end});
            if (!fresh)
                at->second = std::max(at->second, end);
        }
    if (!any)
        return;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (last <= now)
        report_.warning(format("reach: every event ended by %s, %s ago: receivers' guides show nothing of this feed",
                               timeText(last).c_str(), spanText(now - last).c_str()));
    else if (last - now < kDay)
        report_.warning(format("reach: the last event ends at %s, %s from now: receivers' guides run out then",
                               timeText(last).c_str(), spanText(last - now).c_str()));
    else
        report_.line(format("reach: receivers' guides run until %s, %s from now", timeText(last).c_str(),
                            spanText(last - now).c_str()));
    std::vector<std::string> early;
    for (const auto& [key, end] : ends)
        if (last - end > kDay)
            early.push_back(format("%s: its last event ends at %s, %s before the feed's", serviceText(key).c_str(),
                                   timeText(end).c_str(), spanText(last - end).c_str()));
    if (early.empty())
        return;
    report_.warning(format("reach: %zu service%s run%s out more than a day before the feed's last event ends (%s): "
                           "receivers' guides show nothing of %s from then on",
                           early.size(), early.size() == 1 ? "" : "s", early.size() == 1 ? "s" : "",
                           timeText(last).c_str(), early.size() == 1 ? "it" : "them"));
    for (size_t i = 0; i < early.size() && i < static_cast<size_t>(kLinesPerKind); ++i)
        report_.line("  " + early[i]);
    if (early.size() > static_cast<size_t>(kLinesPerKind))
        report_.line(format("  and %zu more", early.size() - kLinesPerKind));
}

int Checker::finish()
{
    noteReach();
    const bool good = report_.errors() == 0;
    const std::string counts = format("%d error%s, %d warning%s", report_.errors(), report_.errors() == 1 ? "" : "s",
                                      report_.warnings(), report_.warnings() == 1 ? "" : "s");
    if (!keyRefusal_.empty())
        // A receiver whose group names the key refuses the index itself: the
        // files are told as they would load once it takes the index.
        report_.summary(format("summary: a receiver with the key loads nothing: it refuses the index (%s): %s; 0 of "
                               "%zu files load (%zu would with a good signature, with %zu events of %zu services)",
                               keyRefusal_.c_str(), counts.c_str(), files_, loadable_, events_, timeline_.size()));
    else
        report_.summary(format("summary: %s: %s; %zu of %zu files load, with %zu events of %zu services",
                               good ? "a receiver loads everything" : "a receiver would not load everything",
                               counts.c_str(), loadable_, files_, events_, timeline_.size()));
    if (picture_) {
        picture_->good = good;
        picture_->errors = report_.errors();
        picture_->warnings = report_.warnings();
    }
    return good ? 0 : 1;
}

// Temporary files of velmfeed runs in the folder: a run in progress holds its
// own; those of a run that did not finish are removed by the next run.
void Checker::noteLeftovers()
{
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, strlen(kTemporaryPrefix), kTemporaryPrefix) == 0)
            found.insert(name);
    }
    for (const std::string& name : found)
        report_.warning("leftover: " + shown(name) + " (a temporary file of a velmfeed run: one in progress, or one "
                        "that did not finish, which the next run removes)");
}

void Checker::noteUnlisted(const std::list<EPGFileInfo>& infos)
{
    std::set<std::string> listed;
    for (const EPGFileInfo& info : infos) {
        const std::string url = trimmedAddress(info.url);
        if (url.compare(0, base_.size(), base_) == 0)
            listed.insert(url.substr(base_.size()));
    }
    const std::string index = std::filesystem::path(indexAddress_).filename().string();
    std::set<std::string> unlisted;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // Beside the index, its signature.
        if (name[0] != '.' && name != index && name != index + ".sig" && entry.is_regular_file(ec) &&
            !listed.count(name))
            unlisted.insert(name);
    }
    for (const std::string& name : unlisted)
        report_.line("unlisted: " + shown(name) + " (in the folder, not in the index; velmfeed removes its own "
                     "data files once unlisted longer than --keep-unlisted)");
    if (!unlisted.empty())
        report_.line(format("unlisted: %zu file%s in the folder beside what the index lists", unlisted.size(),
                            unlisted.size() == 1 ? "" : "s"));
}

}  // namespace feed::check
