#include "tools/check/feed_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/publish/feed_builder.h"  // utcText
#include "tools/text_format.h"

namespace feed {
namespace {

// Layout, in SVG user units (pixels).
const double kLabelWidth = 240;  // the service names, left of the plot
const double kPlotWidth = 1400;
const double kRightMargin = 20;
const double kAxisHeight = 48;  // day and hour labels above the rows
const double kRowHeight = 22;
const double kBarHeight = 14;
const double kFooterHeight = 36;  // the legend

// Text for an XML attribute or element: markup escaped, control bytes and bytes
// that are not UTF-8 replaced, so any name from a feed makes a valid document.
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
            default: out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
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
        if (good) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string utc(int64_t t, const char* pattern)
{
    const time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (!gmtime_r(&tt, &tm))
        return "?";
    char buf[64];
    strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}

long long ll(int64_t v) { return static_cast<long long>(v); }

int64_t floorTo(int64_t t, int64_t step) { return t >= 0 ? t - t % step : t - (step + t % step) % step; }

// The attributes that tie a mark to its service and times.
std::string serviceAttributes(const PictureService& s)
{
    return format(" data-onid=\"%d\" data-tsid=\"%d\" data-sid=\"%d\"", s.onid, s.tsid, s.sid);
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

std::string pictureSvg(const FeedPicture& picture)
{
    // The span: every file's index span and every event, in whole hours.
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
    const int64_t hour = 3600, day = 86400;
    first = floorTo(first, hour);
    last = std::max(first + hour, -floorTo(-last, hour));
    const double span = static_cast<double>(last - first);
    const double x0 = kLabelWidth;
    auto x = [&](int64_t t) { return x0 + static_cast<double>(t - first) * kPlotWidth / span; };

    const size_t rows = picture.services.size();
    const double rowsTop = kAxisHeight;
    const double rowsHeight = std::max<double>(rows, 1) * kRowHeight;
    const double width = kLabelWidth + kPlotWidth + kRightMargin;
    const double height = rowsTop + rowsHeight + kFooterHeight;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"11\">\n",
                  width, height, width, height);
    svg += format("<title>Feed coverage, %s to %s</title>\n", utcText(first).c_str(), utcText(last).c_str());
    svg += format("<rect class=\"background\" x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
                  width, height);
    svg += format("<g id=\"plot\" data-start=\"%lld\" data-end=\"%lld\" data-x0=\"%.3f\" data-width=\"%.3f\">\n",
                  ll(first), ll(last), x0, kPlotWidth);

    // The files' spans, behind everything else.
    svg += "<g id=\"files\">\n";
    for (size_t i = 0; i < picture.files.size(); ++i) {
        const PictureFile& f = picture.files[i];
        if (f.end < f.start)
            continue;
        svg += format("<rect class=\"file\" id=\"file-%zu\" data-file=\"%zu\" data-start=\"%lld\" data-end=\"%lld\" "
                      "data-loaded=\"%d\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"%s\" "
                      "fill-opacity=\"0.6\" stroke=\"#b0b8c8\" stroke-width=\"0.5\">",
                      f.number, f.number, ll(f.start), ll(f.end), f.loaded ? 1 : 0, x(f.start), rowsTop,
                      x(f.end) - x(f.start), rowsHeight, !f.loaded ? "#f4d8d8" : i % 2 ? "#e8ecf4" : "#f2f4f8");
        svg += "<title>" +
               xmlText(format("file %zu (%s): %s to %s%s", f.number, f.name.c_str(), utcText(f.start).c_str(),
                              utcText(f.end).c_str(), f.loaded ? "" : ", not loaded by a receiver")) +
               "</title></rect>\n";
    }
    svg += "</g>\n";

    // The time axis: a line at every tick across the rows, days darker.
    const double pxPerHour = kPlotWidth * hour / span;
    int64_t hourStep = 0;
    for (int64_t step : {1, 2, 3, 6, 12})
        if (step * pxPerHour >= 22) {
            hourStep = step;
            break;
        }
    int64_t dayStep = 1;
    while (dayStep * 24 * pxPerHour < 80)
        ++dayStep;
    svg += "<g id=\"axis\">\n";
    for (int64_t t = first; t <= last; t += hour) {
        const bool midnight = t % day == 0;
        const bool dayLabel = midnight && (t / day) % dayStep == 0;
        if (!midnight && (!hourStep || (t % day / hour) % hourStep))
            continue;
        svg += format("<line class=\"%s\" data-time=\"%lld\" x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" y2=\"%.1f\" "
                      "stroke=\"%s\" stroke-width=\"%s\"/>\n",
                      midnight ? "tick-day" : "tick-hour", ll(t), x(t), midnight ? 4.0 : rowsTop - 14, x(t),
                      rowsTop + rowsHeight, midnight ? "#555555" : "#c8c8c8", midnight ? "1" : "0.5");
        if (dayLabel)
            svg += format("<text x=\"%.3f\" y=\"16\" dx=\"3\">%s</text>\n", x(t), utc(t, "%a %Y-%m-%d").c_str());
        if (hourStep && (t % day / hour) % hourStep == 0 && (!midnight || pxPerHour * hourStep >= 22))
            svg += format("<text x=\"%.3f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"9\" fill=\"#555555\">%s"
                          "</text>\n",
                          x(t), rowsTop - 17, utc(t, "%H").c_str());
    }
    svg += format("<text x=\"%.0f\" y=\"16\" font-weight=\"bold\">UTC</text>\n", 8.0);
    svg += "</g>\n";

    // One row per service.
    svg += "<g id=\"services\">\n";
    for (size_t r = 0; r < rows; ++r) {
        const PictureService& s = picture.services[r];
        const double top = rowsTop + r * kRowHeight;
        const double barY = top + (kRowHeight - kBarHeight) / 2;
        svg += format("<g class=\"service\" id=\"service-%d-%d-%d\"", s.onid, s.tsid, s.sid) + serviceAttributes(s);
        if (!s.name.empty())
            svg += " data-name=\"" + xmlText(s.name) + "\"";
        svg += ">\n";
        if (r % 2)
            svg += format("<rect class=\"row\" x=\"0\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" fill=\"#000000\" "
                          "fill-opacity=\"0.03\"/>\n",
                          top, width, kRowHeight);
        const std::string label = format("%d/%d/%d", s.onid, s.tsid, s.sid) + (s.name.empty() ? "" : " " + s.name);
        svg += format("<text class=\"label\" x=\"8\" y=\"%.1f\">", top + kRowHeight / 2 + 4) + xmlText(label) +
               "</text>\n";
        for (size_t i = 0; i < s.events.size(); ++i) {
            const PictureEvent& e = s.events[i];
            const int64_t end = e.start + e.duration;
            svg += format("<rect class=\"event\"%s data-id=\"%u\" data-file=\"%zu\" data-start=\"%lld\" "
                          "data-end=\"%lld\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"%s\" "
                          "stroke=\"#ffffff\" stroke-width=\"0.5\">",
                          serviceAttributes(s).c_str(), e.id, e.file, ll(e.start), ll(end), x(e.start), barY,
                          x(end) - x(e.start), kBarHeight, i % 2 ? "#5b84c4" : "#3a6bb4");
            svg += "<title>" +
                   xmlText(format("event %u, %s to %s, file %zu", e.id, utcText(e.start).c_str(), utcText(end).c_str(),
                                  e.file)) +
                   "</title></rect>\n";
        }
        // Between consecutive events, as the check reports them: a copy of the
        // same event is neither a gap nor an overlap.
        for (size_t i = 1; i < s.events.size(); ++i) {
            const PictureEvent& a = s.events[i - 1];
            const PictureEvent& b = s.events[i];
            const int64_t aEnd = a.start + a.duration;
            const int64_t bEnd = b.start + b.duration;
            if (a.start == b.start && a.id == b.id && a.duration == b.duration)
                continue;
            const char* kind = nullptr;
            int64_t from = 0, to = 0;
            if (b.start < aEnd) {
                kind = "overlap";
                from = b.start;
                to = std::min(aEnd, bEnd);
            } else if (b.start > aEnd) {
                kind = "gap";
                from = aEnd;
                to = b.start;
            } else {
                continue;
            }
            const bool gap = kind[0] == 'g';
            // The stroke keeps a mark of a few minutes visible over a week.
            svg += format("<rect class=\"%s\"%s data-start=\"%lld\" data-end=\"%lld\" data-after=\"%u\" "
                          "data-before=\"%u\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" fill=\"%s\" "
                          "fill-opacity=\"%s\" stroke=\"%s\" stroke-width=\"1.5\">",
                          kind, serviceAttributes(s).c_str(), ll(from), ll(to), a.id, b.id, x(from), top + 1,
                          x(to) - x(from), kRowHeight - 2, gap ? "#e02020" : "#f0a000", gap ? "0.8" : "0.7",
                          gap ? "#e02020" : "#c07000");
            svg += "<title>" +
                   xmlText(format("%s of %d minutes, %s to %s, between events %u and %u", kind,
                                  static_cast<int>((to - from + 59) / 60), utcText(from).c_str(), utcText(to).c_str(),
                                  a.id, b.id)) +
                   "</title></rect>\n";
        }
        svg += "</g>\n";
    }
    if (!rows)
        svg += format("<text class=\"empty\" x=\"%.3f\" y=\"%.1f\">no events a receiver loads</text>\n", x0 + 8,
                      rowsTop + kRowHeight / 2 + 4);
    svg += "</g>\n</g>\n";

    // The legend.
    const double ly = rowsTop + rowsHeight + 14;
    svg += "<g id=\"legend\">\n";
    const struct {
        const char* fill;
        const char* text;
    } keys[] = {{"#3a6bb4", "event"}, {"#e02020", "gap"}, {"#f0a000", "overlap"}, {"#e8ecf4", "data file (index span)"},
                {"#f4d8d8", "data file a receiver does not load"}};
    double lx = 8;
    for (const auto& k : keys) {
        svg += format("<rect x=\"%.0f\" y=\"%.1f\" width=\"14\" height=\"10\" fill=\"%s\" stroke=\"#888888\" "
                      "stroke-width=\"0.5\"/>\n<text x=\"%.0f\" y=\"%.1f\">%s</text>\n",
                      lx, ly, k.fill, lx + 18, ly + 9, k.text);
        lx += 26 + 7 * strlen(k.text);
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

bool writePicture(const std::string& path, const FeedPicture& picture, std::string* error)
{
    const std::string svg = pictureSvg(picture);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string temp = folder + "/.velmfeed-report-XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = "cannot write in " + folder + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < svg.size()) {
        const ssize_t n = write(fd, svg.data() + done, svg.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    int saved = errno;
    if (ok && (fchmod(fd, 0644) != 0 || fsync(fd) != 0)) {
        ok = false;
        saved = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        if (error)
            *error = "cannot write " + path + ": " + strerror(saved);
    }
    return ok;
}

}  // namespace feed
