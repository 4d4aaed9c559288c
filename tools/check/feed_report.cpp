#include "tools/check/feed_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>

#include "tools/check/local_time.h"
#include "tools/listing/channel_map.h"
#include "tools/text_format.h"
#include "tools/whole_file.h"

namespace feed {
namespace {

// Layout, in SVG user units (pixels).
const double kLabelWidth = 240;  // the service names, left of the plot
const double kPlotWidth = 1400;
const double kRightMargin = 90;    // room for the last day's label
const double kHeaderHeight = 58;   // the feed, the check's time and verdict
const double kAxisHeight = 48;     // day and hour labels above the rows
const double kRowHeight = 22;
const double kBarHeight = 14;
const double kFooterHeight = 46;   // the now label and the legend
const double kRefusalLine = 16;    // one line per refused file, below the legend
const size_t kRefusalLines = 12;   // refused files listed; the rest counted
const double kCharWidth = 6.6;     // a Latin character at 11 units, about
const double kWideCharWidth = 11;  // a CJK character at 11 units
const int64_t kHour = 3600, kDay = 86400;
// A check this close before or after the feed's span widens the span to it.
const int64_t kNowReach = kDay;

const char kFonts[] = "DejaVu Sans, Noto Sans CJK SC, WenQuanYi Zen Hei, Microsoft YaHei, PingFang SC, sans-serif";
const char kRefusedColour[] = "#8e44ad";

// Text for an XML attribute or element: markup escaped, control characters
// dropped and bytes that are not UTF-8 replaced, so any text from a feed makes a
// valid document.
std::string xmlText(const std::string& text)
{
    std::string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (c >= 0x20 && c != 0x7F)
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (c > 0xF4)
            len = 0;
        bool good = len && i + len <= n;
        uint32_t cp = good ? (c & (0xFF >> (len + 1))) : 0;
        for (size_t k = 1; good && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            good = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        good = good && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
               !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && cp != 0xFFFE && cp != 0xFFFF;
        if (good && cp >= 0x80 && cp < 0xA0) {  // C1 controls
            i += len;
        } else if (good) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A tooltip: each line as xmlText makes it, one under the other.
std::string tooltip(std::initializer_list<std::string> lines)
{
    std::string out = "<title>";
    for (const std::string& line : lines)
        out += (out.size() > 7 ? "\n" : "") + xmlText(line);
    return out + "</title>";
}

// About how wide a text is drawn at 11 units, and the text cut to 'width' with
// "..." (at a character's boundary).
double textWidth(const std::string& text)
{
    double w = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        w += c >= 0xE1 ? kWideCharWidth : kCharWidth;  // from U+1000: CJK, Hangul, kana
    }
    return w;
}

std::string cutToWidth(const std::string& text, double width)
{
    if (textWidth(text) <= width)
        return text;
    std::string out;
    double w = 3 * kCharWidth;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
            ++len;
        const double cw = static_cast<unsigned char>(text[i]) >= 0xE1 ? kWideCharWidth : kCharWidth;
        if (w + cw > width)
            break;
        out.append(text, i, len);
        w += cw;
        i += len;
    }
    return out + "...";
}

long long ll(int64_t v) { return static_cast<long long>(v); }

int64_t floorTo(int64_t t, int64_t step) { return t >= 0 ? t - t % step : t - (step + t % step) % step; }

// The attributes that tie a mark to its service and times.
std::string serviceAttributes(const PictureService& s)
{
    return format(" data-onid=\"%d\" data-tsid=\"%d\" data-sid=\"%d\"", s.onid, s.tsid, s.sid);
}

// The report's clock: UTC, or a zone of the system's zone database. The C
// library reads a zone from TZ, which check::LocalTime sets around each call
// and puts back; so that drawing does not ask it for every mark, the zone's
// offset from UTC is asked once a week over the span (no zone changes twice
// within a week) and, where it changes, to the second.
class Clock {
public:
    Clock(const std::string& zone, int64_t from, int64_t to)
    {
        if (zone.empty() || zone == "UTC" || !check::knownTimeZone(zone)) {
            parts_.push_back({INT64_MIN, 0, "UTC"});
            return;
        }
        name_ = zone;
        local_ = std::make_unique<check::LocalTime>(zone);
        from_ = floorTo(from, kDay) - kDay;
        to_ = to + kDay;
        Part last = ask(from_);
        last.from = INT64_MIN;
        parts_.push_back(last);
        for (int64_t t = from_; t < to_;) {
            const int64_t next = std::min(t + 7 * kDay, to_);
            Part p = ask(next);
            if (p.offset != last.offset || p.abbreviation != last.abbreviation) {
                int64_t lo = t, hi = next;  // lo as 'last', hi not
                while (hi - lo > 1) {
                    const int64_t mid = lo + (hi - lo) / 2;
                    const Part m = ask(mid);
                    (m.offset == last.offset && m.abbreviation == last.abbreviation ? lo : hi) = mid;
                }
                p = ask(hi);
                p.from = hi;
                parts_.push_back(p);
                last = p;
            }
            t = next;
        }
    }

    const std::string& name() const { return name_; }
    // Seconds east of UTC at 't'.
    int64_t offset(int64_t t) const { return at(t).offset; }
    // strftime of the local time (no %Z: with 'zone', its abbreviation follows).
    std::string text(int64_t t, const char* pattern, bool zone = false) const
    {
        const Part p = at(t);
        const time_t local = static_cast<time_t>(t + p.offset);
        struct tm tm;
        if (!gmtime_r(&local, &tm))
            return "?";
        char buf[96];
        const size_t n = strftime(buf, sizeof buf, pattern, &tm);
        return std::string(buf, n) + (zone ? " " + p.abbreviation : std::string());
    }
    // The times from 'first' to 'last' at which the local clock reads a whole
    // multiple of 'step' (an hour or a day).
    std::vector<int64_t> marks(int64_t first, int64_t last, int64_t step) const
    {
        std::vector<int64_t> out;
        for (size_t i = 0; i < parts_.size(); ++i) {
            const int64_t from = std::max(first, parts_[i].from);
            const int64_t to = std::min(last, i + 1 < parts_.size() ? parts_[i + 1].from - 1 : INT64_MAX);
            const int64_t o = parts_[i].offset;
            for (int64_t t = -floorTo(-(from + o), step) - o; t <= to; t += step)
                out.push_back(t);
        }
        return out;
    }

private:
    struct Part {
        int64_t from;  // UTC seconds it holds from
        int64_t offset;
        std::string abbreviation;
    };

    Part ask(int64_t t) const
    {
        const struct tm tm = local_->fields(t);
        return {t, static_cast<int64_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
    }
    Part at(int64_t t) const
    {
        if (local_ && (t < from_ || t > to_))
            return ask(t);
        const auto it = std::upper_bound(parts_.begin(), parts_.end(), t,
                                         [](int64_t v, const Part& p) { return v < p.from; });
        return *(it - 1);
    }

    std::string name_ = "UTC";
    std::unique_ptr<check::LocalTime> local_;
    int64_t from_ = 0, to_ = 0;
    std::vector<Part> parts_;  // by 'from', the first from the start of time
};

// A length in minutes, hours or days, for the tooltips.
std::string lengthText(int64_t seconds)
{
    if (seconds < 2 * kHour)
        return format("%lld minutes", ll((seconds + 59) / 60));
    if (seconds < 2 * kDay)
        return format("%.1f hours", static_cast<double>(seconds) / kHour);
    return format("%.1f days", static_cast<double>(seconds) / kDay);
}

// From 'a' to 'b' in the report's zone: the second date left out when the
// same as the first.
std::string spanText(const Clock& clock, int64_t a, int64_t b)
{
    const bool sameDay = clock.text(a, "%Y-%m-%d") == clock.text(b, "%Y-%m-%d");
    return clock.text(a, "%a %Y-%m-%d %H:%M") + " to " + clock.text(b, sameDay ? "%H:%M" : "%a %Y-%m-%d %H:%M", true);
}

}  // namespace

bool readServiceNames(const std::string& text, ServiceNames& out, std::string* error)
{
    size_t pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        int ids[3];
        size_t at = first;
        for (int& id : ids) {
            at = line.find_first_not_of(" \t", at);
            const size_t end = std::min(line.find_first_of(" \t", at), line.size());
            const std::string word = at == std::string::npos ? std::string() : line.substr(at, end - at);
            const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
            const std::string digits = hex ? word.substr(2) : word;
            const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
            if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(allowed) != std::string::npos) {
                if (error)
                    *error = format("line %d: '%s' is not a number", lineNumber, word.c_str());
                return false;
            }
            id = static_cast<int>(strtol(digits.c_str(), nullptr, hex ? 16 : 10));
            at = end;
        }
        const size_t nameAt = line.find_first_not_of(" \t", at);
        out[std::make_tuple(ids[0], ids[1], ids[2])] = nameAt == std::string::npos ? std::string() : line.substr(nameAt);
    }
    return true;
}

void nameServices(FeedPicture& picture, const ServiceNames& names)
{
    std::map<std::tuple<int, int, int>, bool> drawn;
    for (PictureService& s : picture.services) {
        const auto ids = std::make_tuple(s.onid, s.tsid, s.sid);
        drawn[ids] = true;
        const auto it = names.find(ids);
        if (it != names.end())
            s.name = it->second;
    }
    for (const auto& [ids, name] : names) {
        if (drawn.count(ids))
            continue;
        PictureService empty;
        std::tie(empty.onid, empty.tsid, empty.sid) = ids;
        empty.name = name;
        picture.services.push_back(empty);
    }
    std::stable_sort(picture.services.begin(), picture.services.end(),
                     [](const PictureService& a, const PictureService& b) {
                         return std::tie(a.onid, a.tsid, a.sid) < std::tie(b.onid, b.tsid, b.sid);
                     });
}

std::string pictureSvg(const FeedPicture& picture)
{
    // The span: every file's index span and every event, and the check's time
    // when it lies near them, in whole hours of the report's zone.
    bool any = false;
    int64_t first = 0, last = 0;
    auto take = [&](int64_t a, int64_t b) {
        first = any ? std::min(first, a) : a;
        last = any ? std::max(last, b) : b;
        any = true;
    };
    for (const PictureFile& f : picture.files)
        if (f.end >= f.start)
            take(f.start, f.end);
    for (const PictureService& s : picture.services)
        for (const PictureEvent& e : s.events)
            take(e.start, e.start + e.duration);
    const int64_t now = picture.checkedAt;
    if (now && (!any || (now >= first - kNowReach && now <= last + kNowReach)))
        take(now, now);
    const Clock clock(picture.timeZone, std::min(first, now ? now : first), std::max(last, now));
    first = floorTo(first + clock.offset(first), kHour) - clock.offset(first);
    last = -floorTo(-(last + clock.offset(last)), kHour) - clock.offset(last);
    last = std::max(first + kHour, last);
    const bool showNow = now && now >= first && now <= last;
    const double span = static_cast<double>(last - first);
    const double x0 = kLabelWidth;
    auto x = [&](int64_t t) { return x0 + static_cast<double>(t - first) * kPlotWidth / span; };

    std::vector<const PictureFile*> refused;
    size_t loadedFiles = 0;
    for (const PictureFile& f : picture.files) {
        if (f.loaded)
            ++loadedFiles;
        else
            refused.push_back(&f);
    }
    auto refusal = [](const PictureFile& f) {
        return f.refusal.empty() ? std::string("a receiver does not load it") : f.refusal;
    };
    auto fileName = [&](size_t number) {
        for (const PictureFile& f : picture.files)
            if (f.number == number)
                return format("file %zu (%s)", number, f.name.c_str());
        return format("file %zu", number);
    };

    const size_t rows = picture.services.size();
    const double axisTop = kHeaderHeight;
    const double rowsTop = axisTop + kAxisHeight;
    const double rowsHeight = std::max<double>(rows, 1) * kRowHeight;
    const double rowsBottom = rowsTop + rowsHeight;
    const size_t refusalLines = std::min(refused.size(), kRefusalLines) + (refused.size() > kRefusalLines);
    const double width = kLabelWidth + kPlotWidth + kRightMargin;
    const double height = rowsBottom + kFooterHeight + refusalLines * kRefusalLine + (refusalLines ? 6 : 0);

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"%s\" font-size=\"11\">\n",
                  width, height, width, height, kFonts);
    const char* verdict = picture.good ? "a receiver loads everything" : "a receiver would not load everything";
    svg += "<title>" + xmlText("Feed coverage of " + picture.feed + ": " + verdict) + "</title>\n";
    svg += format("<rect class=\"background\" x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
                  width, height);
    // Hatching for what a refused file leaves empty: its band, and the gaps in
    // the rows that lie in it (see-through, so the band shows).
    svg += format("<defs>\n"
                  "<pattern id=\"refused-hatch\" patternUnits=\"userSpaceOnUse\" width=\"8\" height=\"8\" "
                  "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#f3e5f9\"/>"
                  "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" stroke=\"%s\" stroke-width=\"3\" stroke-opacity=\"0.35\"/>"
                  "</pattern>\n"
                  "<pattern id=\"refused-gap-hatch\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
                  "patternTransform=\"rotate(-45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"%s\" "
                  "stroke-width=\"2\"/></pattern>\n"
                  "</defs>\n",
                  kRefusedColour, kRefusedColour);

    // The header: what was checked, when, and the verdict.
    const std::string counts = format("%d error%s, %d warning%s; %zu of %zu file%s load", picture.errors,
                                      picture.errors == 1 ? "" : "s", picture.warnings,
                                      picture.warnings == 1 ? "" : "s", loadedFiles, picture.files.size(),
                                      picture.files.size() == 1 ? "" : "s");
    std::string checked;
    if (now)
        checked = "checked at " + clock.text(now, "%a %Y-%m-%d %H:%M", true) +
                  (clock.name() == "UTC" ? std::string() : " (" + clock.name() + ")") +
                  (showNow ? std::string() : ", outside the span drawn");
    svg += format("<g id=\"header\" data-feed=\"%s\" data-checked-at=\"%lld\" data-time-zone=\"%s\" "
                  "data-verdict=\"%s\" data-good=\"%d\" data-errors=\"%d\" data-warnings=\"%d\">\n",
                  xmlText(picture.feed).c_str(), ll(now), xmlText(clock.name()).c_str(), verdict, picture.good ? 1 : 0,
                  picture.errors, picture.warnings);
    svg += "<text class=\"feed\" x=\"8\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" +
           xmlText(cutToWidth("Feed coverage: " + picture.feed, (width - 16) * 11 / 16)) + "</text>\n";
    svg += format("<text x=\"8\" y=\"45\" font-size=\"13\" xml:space=\"preserve\"><tspan class=\"verdict\" font-weight=\"bold\" "
                  "fill=\"%s\">%s</tspan><tspan class=\"counts\">: %s</tspan>",
                  picture.good ? "#1b7f3b" : "#c62828", verdict, counts.c_str());
    if (!checked.empty())
        svg += "<tspan class=\"checked-at\" fill=\"#555555\">  \xC2\xB7  " + xmlText(checked) + "</tspan>";
    svg += "</text>\n</g>\n";

    svg += format("<g id=\"plot\" data-start=\"%lld\" data-end=\"%lld\" data-x0=\"%.3f\" data-width=\"%.3f\">\n",
                  ll(first), ll(last), x0, kPlotWidth);

    // The files' spans, behind everything else.
    svg += "<g id=\"files\">\n";
    for (size_t i = 0; i < picture.files.size(); ++i) {
        const PictureFile& f = picture.files[i];
        if (f.end < f.start)
            continue;
        const std::string what = format("file %zu (%s)", f.number, f.name.c_str()) +
                                 (f.loaded ? std::string() : " refused by a receiver: " + refusal(f));
        svg += format("<rect class=\"%s\" id=\"file-%zu\" data-file=\"%zu\" data-start=\"%lld\" data-end=\"%lld\" "
                      "data-loaded=\"%d\"",
                      f.loaded ? "file" : "file refused", f.number, f.number, ll(f.start), ll(f.end), f.loaded ? 1 : 0);
        if (!f.loaded)
            svg += " data-refusal=\"" + xmlText(refusal(f)) + "\"";
        svg += format(" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"%s\" stroke=\"%s\" "
                      "stroke-width=\"%s\">",
                      x(f.start), rowsTop, x(f.end) - x(f.start), rowsHeight,
                      !f.loaded ? "url(#refused-hatch)" : i % 2 ? "#e8ecf4" : "#f2f4f8",
                      f.loaded ? "#b0b8c8" : kRefusedColour, f.loaded ? "0.5" : "1");
        svg += tooltip({what, spanText(clock, f.start, f.end)}) + "</rect>\n";
    }
    svg += "</g>\n";

    // The past, shaded.
    if (showNow && now > first)
        svg += format("<rect class=\"past\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"#000000\" "
                      "fill-opacity=\"0.07\"/>\n",
                      x0, rowsTop, x(now) - x0, rowsHeight);

    // The time axis in the report's zone: a line at every mark across the rows,
    // days darker; every day named over its part of the span.
    const double pxPerHour = kPlotWidth * kHour / span;
    int64_t hourStep = 0;
    for (int64_t step : {1, 2, 3, 6, 12})
        if (step * pxPerHour >= 22) {
            hourStep = step;
            break;
        }
    svg += "<g id=\"axis\" data-time-zone=\"" + xmlText(clock.name()) + "\">\n";
    if (hourStep)
        for (int64_t t : clock.marks(first, last, kHour)) {
            const int hour = atoi(clock.text(t, "%H").c_str());
            if (hour % hourStep)
                continue;
            if (hour)
                svg += format("<line class=\"tick-hour\" data-time=\"%lld\" x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" "
                              "y2=\"%.1f\" stroke=\"#c8c8c8\" stroke-width=\"0.5\"/>\n",
                              ll(t), x(t), rowsTop - 14, x(t), rowsBottom);
            svg += format("<text class=\"hour\" data-time=\"%lld\" x=\"%.3f\" y=\"%.1f\" text-anchor=\"middle\" "
                          "font-size=\"9\" fill=\"#555555\">%02d</text>\n",
                          ll(t), x(t), axisTop + 31, hour);
        }
    const std::vector<int64_t> midnights = clock.marks(first, last, kDay);
    const double pxPerDay = pxPerHour * 24;
    // Days too narrow to name each: every dayStep-th named and marked.
    const size_t dayStep = static_cast<size_t>((2 * kCharWidth + 6) / pxPerDay) + 1;
    for (size_t i = 0; i < midnights.size(); i += dayStep) {
        const int64_t t = midnights[i];
        svg += format("<line class=\"tick-day\" data-time=\"%lld\" x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" y2=\"%.1f\" "
                      "stroke=\"#555555\" stroke-width=\"1\"/>\n",
                      ll(t), x(t), axisTop + 4, x(t), rowsBottom);
    }
    {
        // The days' parts of the span: before the first midnight, between
        // midnights, after the last.
        std::vector<int64_t> bounds{first};
        for (int64_t t : midnights)
            if (t > first && t < last)
                bounds.push_back(t);
        bounds.push_back(last);
        const size_t days = bounds.size() - 1;
        const size_t partFirst = midnights.empty() || midnights.front() != first ? 1 : 0;
        for (size_t d = 0; d < days; ++d) {
            const int64_t a = bounds[d], b = bounds[d + 1];
            const double w = x(b) - x(a);
            std::string label;
            double at = (x(a) + x(b)) / 2;
            const char* anchor = "middle";
            // A part day at either end is named by its date, never by its day
            // of the month alone.
            const bool end = days > 1 && (d == 0 || d + 1 == days);
            for (const char* pattern : {"%a %Y-%m-%d", "%a %m-%d", "%m-%d", "%d"}) {
                if (end && pattern[1] == 'd')
                    break;
                label = clock.text(a, pattern);
                if (textWidth(label) + 8 <= w)
                    break;
                label.clear();
            }
            if (label.empty() && d == 0 && days > 1) {
                // A first day too short to name within: named left of its end.
                label = clock.text(a, "%a %m-%d");
                at = x(b) - 3;
                anchor = "end";
            } else if (label.empty() && d + 1 == days && days > 1) {
                // And a last one right of its start, in the margin kept for it.
                label = clock.text(a, "%a %m-%d");
                at = x(a) + 3;
                anchor = "start";
            } else if (label.empty()) {
                if ((d - partFirst) % dayStep != 0)  // as its midnight's mark
                    continue;
                label = clock.text(a, "%d");
            }
            svg += format("<text class=\"day\" data-day=\"%s\" data-time=\"%lld\" x=\"%.3f\" y=\"%.1f\" "
                          "text-anchor=\"%s\" fill=\"#222222\">%s</text>\n",
                          clock.text(a, "%Y-%m-%d").c_str(), ll(a), at, axisTop + 16, anchor, xmlText(label).c_str());
        }
    }
    svg += format("<text id=\"zone\" x=\"8\" y=\"%.1f\" font-weight=\"bold\">", axisTop + 31) +
           xmlText(cutToWidth("times in " + clock.name(), kLabelWidth - 16)) + "</text>\n";
    // Each refused file named on a tag above its band.
    for (const PictureFile* f : refused) {
        if (f->end < f->start)
            continue;
        const double w = x(f->end) - x(f->start);
        svg += format("<rect class=\"refused-tag\" data-file=\"%zu\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" "
                      "height=\"11\" fill=\"%s\">",
                      f->number, x(f->start), rowsTop - 12, w, kRefusedColour) +
               tooltip({format("file %zu (%s) refused: ", f->number, f->name.c_str()) + refusal(*f)}) + "</rect>\n";
        const std::string tag = format("file %zu refused", f->number);
        if (textWidth(tag) * 9 / 11 + 6 <= w)
            svg += format("<text x=\"%.3f\" y=\"%.1f\" font-size=\"9\" fill=\"#ffffff\">%s</text>\n",
                          x(f->start) + 3, rowsTop - 3.5, tag.c_str());
    }
    svg += "</g>\n";

    // One row per service.
    svg += "<g id=\"services\">\n";
    for (size_t r = 0; r < rows; ++r) {
        const PictureService& s = picture.services[r];
        const bool empty = s.events.empty();
        const double top = rowsTop + r * kRowHeight;
        const double barY = top + (kRowHeight - kBarHeight) / 2;
        svg += format("<g class=\"%s\" id=\"service-%d-%d-%d\"", empty ? "service empty" : "service", s.onid, s.tsid,
                      s.sid) +
               serviceAttributes(s);
        if (!s.name.empty())
            svg += " data-name=\"" + xmlText(s.name) + "\"";
        svg += ">\n";
        if (r % 2)
            svg += format("<rect class=\"row\" x=\"0\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" fill=\"#000000\" "
                          "fill-opacity=\"0.03\"/>\n",
                          top, width, kRowHeight);
        // The name first, which a publisher reads; the ids after it, cut off
        // first when the room runs out (the tooltip has them whole).
        const std::string ids = serviceIds(s.onid, s.tsid, s.sid);
        const std::string label = s.name.empty() ? ids : s.name + "  " + ids;
        const std::string shownLabel = cutToWidth(label, kLabelWidth - 16);
        svg += format("<text class=\"label\" x=\"8\" y=\"%.1f\"%s>", top + kRowHeight / 2 + 4,
                      empty ? " fill=\"#888888\"" : "") +
               xmlText(shownLabel) + (shownLabel != label ? tooltip({label}) : "") +
               "</text>\n";
        if (empty)
            svg += format("<text class=\"no-events\" x=\"%.3f\" y=\"%.1f\" fill=\"#888888\" font-style=\"italic\">"
                          "no events in this feed</text>\n",
                          x0 + 6, top + kRowHeight / 2 + 4);
        for (size_t i = 0; i < s.events.size(); ++i) {
            const PictureEvent& e = s.events[i];
            const int64_t end = e.start + e.duration;
            svg += format("<rect class=\"event\"%s data-id=\"%u\" data-file=\"%zu\" data-start=\"%lld\" "
                          "data-end=\"%lld\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"%s\" "
                          "stroke=\"#ffffff\" stroke-width=\"0.5\">",
                          serviceAttributes(s).c_str(), e.id, e.file, ll(e.start), ll(end), x(e.start), barY,
                          x(end) - x(e.start), kBarHeight, i % 2 ? "#5b84c4" : "#3a6bb4");
            svg += tooltip({e.title.empty() ? "(no title)" : e.title, spanText(clock, e.start, end),
                            format("event %u, ", e.id) + fileName(e.file)}) +
                   "</rect>\n";
            // The title on the block where it is wide enough for a few
            // letters of it (drawn at 9 units: cut to the width at 11 that
            // takes as much room).
            const double blockWidth = x(end) - x(e.start);
            const std::string title = cutToWidth(e.title, (blockWidth - 6) * 11 / 9);
            if (!e.title.empty() && textWidth(title) >= 5 * kCharWidth)
                svg += format("<text class=\"title\"%s data-id=\"%u\" x=\"%.3f\" y=\"%.1f\" font-size=\"9\" "
                              "fill=\"#ffffff\" pointer-events=\"none\">",
                              serviceAttributes(s).c_str(), e.id, x(e.start) + 3, barY + kBarHeight - 3.5) +
                       xmlText(title) + "</text>\n";
        }
        // Between consecutive events, as the check reports them: a copy of the
        // same event is neither a gap nor an overlap.
        auto mark = [&](const char* cls, int64_t from, int64_t to, const PictureEvent& a, const PictureEvent& b,
                        const PictureFile* by) {
            const bool gap = cls[0] == 'g';
            const char* fill = by ? "url(#refused-gap-hatch)" : gap ? "#e02020" : "#f0a000";
            const char* stroke = by ? kRefusedColour : gap ? "#e02020" : "#c07000";
            // The stroke keeps a mark of a few minutes visible over a week.
            svg += format("<rect class=\"%s\"%s data-start=\"%lld\" data-end=\"%lld\" data-after=\"%u\" "
                          "data-before=\"%u\"",
                          cls, serviceAttributes(s).c_str(), ll(from), ll(to), a.id, b.id);
            if (by)
                svg += format(" data-file=\"%zu\"", by->number);
            svg += format(" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"%s\" fill-opacity=\"%s\" "
                          "stroke=\"%s\" stroke-width=\"1.5\">",
                          x(from), top + 1, x(to) - x(from), kRowHeight - 2, fill,
                          by ? "1" : gap ? "0.8" : "0.7", stroke);
            const std::string tip = by ? format("no events: file %zu (%s) refused: ", by->number, by->name.c_str()) +
                                       refusal(*by)
                                 : format("%s of %s", cls, lengthText(to - from).c_str());
            svg += tooltip({tip, spanText(clock, from, to) + format(", between events %u and %u", a.id, b.id)}) +
                   "</rect>\n";
        };
        for (size_t i = 1; i < s.events.size(); ++i) {
            const PictureEvent& a = s.events[i - 1];
            const PictureEvent& b = s.events[i];
            const int64_t aEnd = a.start + a.duration;
            const int64_t bEnd = b.start + b.duration;
            if (a.start == b.start && a.id == b.id && a.duration == b.duration)
                continue;
            if (b.start < aEnd) {
                mark("overlap", b.start, std::min(aEnd, bEnd), a, b, nullptr);
                continue;
            }
            if (b.start == aEnd)
                continue;
            // A gap: where a refused file's span covers it, the file's.
            int64_t from = aEnd;
            std::vector<const PictureFile*> covering;
            for (const PictureFile* f : refused)
                if (f->start < b.start && f->end > aEnd)
                    covering.push_back(f);
            std::sort(covering.begin(), covering.end(),
                      [](const PictureFile* p, const PictureFile* q) { return p->start < q->start; });
            for (const PictureFile* f : covering) {
                const int64_t to = std::min(f->end, b.start);
                if (to <= from)
                    continue;
                if (f->start > from)
                    mark("gap", from, f->start, a, b, nullptr);
                mark("gap refused-file", std::max(from, f->start), to, a, b, f);
                from = to;
            }
            if (from < b.start)
                mark("gap", from, b.start, a, b, nullptr);
        }
        svg += "</g>\n";
    }
    if (!rows)
        svg += format("<text class=\"empty\" x=\"%.3f\" y=\"%.1f\">no events a receiver loads</text>\n", x0 + 8,
                      rowsTop + kRowHeight / 2 + 4);
    svg += "</g>\n";

    // Now, over everything in the plot.
    if (showNow)
        svg += format("<line id=\"now\" data-time=\"%lld\" x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" y2=\"%.1f\" "
                      "stroke=\"#000000\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n"
                      "<text class=\"now\" x=\"%.3f\" y=\"%.1f\" text-anchor=\"middle\" font-weight=\"bold\">"
                      "now %s</text>\n",
                      ll(now), x(now), rowsTop - 14, x(now), rowsBottom + 4, x(now), rowsBottom + 15,
                      xmlText(clock.text(now, "%H:%M", true)).c_str());
    svg += "</g>\n";

    // The legend.
    const double ly = rowsBottom + 24;
    svg += "<g id=\"legend\">\n";
    const struct {
        const char* fill;
        const char* stroke;
        const char* text;
    } keys[] = {{"#3a6bb4", "#888888", "event"},
                {"#e02020", "#888888", "gap"},
                {"#f0a000", "#888888", "overlap"},
                {"#e8ecf4", "#888888", "data file (index span)"},
                {"url(#refused-hatch)", kRefusedColour, "data file a receiver refuses"},
                {"url(#refused-gap-hatch)", kRefusedColour, "no events: a refused file's"},
                {"#ededed", "#888888", "past (before the check)"}};
    double lx = 8;
    for (const auto& k : keys) {
        svg += format("<rect x=\"%.0f\" y=\"%.1f\" width=\"14\" height=\"10\" fill=\"%s\" stroke=\"%s\" "
                      "stroke-width=\"0.5\"/>\n<text x=\"%.0f\" y=\"%.1f\">%s</text>\n",
                      lx, ly, k.fill, k.stroke, lx + 18, ly + 9, k.text);
        lx += 30 + textWidth(k.text);
    }
    svg += "</g>\n";

    // Each refused file with its reason, below the legend.
    if (!refused.empty()) {
        svg += "<g id=\"refusals\">\n";
        double y = rowsBottom + kFooterHeight + 10;
        for (size_t i = 0; i < refused.size() && i < kRefusalLines; ++i, y += kRefusalLine) {
            const PictureFile& f = *refused[i];
            svg += format("<text class=\"refusal\" data-file=\"%zu\" x=\"8\" y=\"%.1f\" fill=\"%s\">", f.number, y,
                          kRefusedColour) +
                   xmlText(cutToWidth(format("file %zu (%s) refused: ", f.number, f.name.c_str()) + refusal(f),
                                      width - 16)) +
                   "</text>\n";
        }
        if (refused.size() > kRefusalLines)
            svg += format("<text x=\"8\" y=\"%.1f\" fill=\"%s\">and %zu more refused files</text>\n", y,
                          kRefusedColour, refused.size() - kRefusalLines);
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

bool writePicture(const std::string& path, const FeedPicture& picture, std::string* error)
{
    return writeWholeFile(path, pictureSvg(picture), error);
}

}  // namespace feed
