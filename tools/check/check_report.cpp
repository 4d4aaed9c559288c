// "velmfeed check": report lines, the folder's unlisted files and the verdict.
#include "tools/check/check_report.h"

#include <filesystem>
#include <set>

#include "epg/download_command.h"  // trimmedAddress
#include "tools/publish/feed_builder.h"        // utcText
#include "tools/check/feed_check_run.h"
#include "tools/text_format.h"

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

std::string minutesText(int64_t seconds)
{
    if (seconds % 60)
        return format("%lld seconds", static_cast<long long>(seconds));
    return format("%lld minutes", static_cast<long long>(seconds / 60));
}

int Checker::finish()
{
    const bool good = report_.errors() == 0;
    report_.line(format("summary: %s: %d error%s, %d warning%s; %zu of %zu files load, with %zu events of %zu "
                        "services",
                        good ? "a receiver loads everything" : "a receiver would not load everything",
                        report_.errors(), report_.errors() == 1 ? "" : "s", report_.warnings(),
                        report_.warnings() == 1 ? "" : "s", loadable_, files_, events_, timeline_.size()));
    return good ? 0 : 1;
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
        if (name[0] != '.' && name != index && entry.is_regular_file(ec) && !listed.count(name))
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
