#include "tools/publish/feed_builder.h"

#include <bzlib.h>
#include <nettle/md5.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "eit/eit_codec.h"
#include "epg/xml_text.h"
#include "tools/listing/channel_map.h"
#include "tools/listing/text_checks.h"

namespace feed {
namespace {

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Bytes a short event descriptor and an extended one leave for text.
constexpr size_t shortEventRoom = 255 - 5;
constexpr size_t extendedEventRoom = 255 - 6;
// The descriptor loop of an event alone in a section.
constexpr size_t eventDescriptorRoom = emu::eit::maxSectionSize - emu::eit::sectionHeaderSize -
                                       emu::eit::crcSize - emu::eit::eventHeaderSize;

// The longest start of 'utf8', cut between characters, whose stored form in
// 'table' 'fits': the whole text when it fits.
template <typename Fits>
std::string longestFitting(const std::string& utf8, uint8_t table, Fits fits)
{
    if (fits(emu::eit::utf8ToText(utf8, table)))
        return utf8;
    size_t lo = 0, hi = utf8.size();  // the start of lo bytes fits, of hi does not
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(emu::eit::utf8ToText(cutUtf8(utf8, mid), table)))
            lo = mid;
        else
            hi = mid;
    }
    return cutUtf8(utf8, lo);
}

bool eventOf(const Programme& p, emu::eit::Event& e, std::string* error)
{
    e.eventId = p.eventId;
    e.startTime = p.start;
    e.duration = p.duration;
    e.runningStatus = 0;
    e.freeCAMode = false;
    std::string why;
    std::string title = emu::eit::utf8ToText(p.title, p.table, &why);
    if (title.empty() && !p.title.empty())
        return fail(error, programmeName(p) + ": title: " + why);
    std::string shortText;
    if (!p.shortText.empty() && title.size() < shortEventRoom) {
        const size_t room = shortEventRoom - title.size();
        shortText = emu::eit::utf8ToText(
            longestFitting(p.shortText, p.table, [room](const std::string& t) { return t.size() <= room; }), p.table);
    }
    e.descriptors = emu::eit::shortEventDescriptor(p.language, title, shortText, &why);
    if (e.descriptors.empty())
        return fail(error, programmeName(p) + ": short event descriptor: " + why);
    std::vector<std::string> extended;
    if (!p.description.empty()) {
        std::string text = emu::eit::utf8ToText(p.description, p.table, &why);
        if (text.empty())
            return fail(error, programmeName(p) + ": description: " + why);
        why.clear();
        extended = emu::eit::extendedEventDescriptors(
            p.descriptionLanguage.empty() ? p.language : p.descriptionLanguage, text, &why);
        if (extended.empty())
            return fail(error, programmeName(p) + ": description: " + why);
    }
    if (!p.swapLanguage.empty()) {
        std::string text = emu::eit::utf8ToText(p.swapTitle, p.table, &why);
        if (text.empty() && !p.swapTitle.empty())
            return fail(error, programmeName(p) + ": swap title: " + why);
        if (extended.size() >= 16)
            return fail(error, programmeName(p) + ": the description takes all 16 extended event descriptors, "
                                                 "none is left for the swap title");
        std::string d = emu::eit::extendedEventDescriptor(0, 0, p.swapLanguage, {}, text, &why);
        if (d.empty())
            return fail(error, programmeName(p) + ": swap title: " + why);
        extended.push_back(d);
        // One numbering over the description's parts and the swap title.
        const size_t last = extended.size() - 1;
        for (size_t i = 0; i < extended.size(); ++i)
            extended[i][2] = static_cast<char>(i << 4 | last);
    }
    for (const std::string& d : extended)
        e.descriptors += d;
    if (!p.genres.empty()) {
        if (p.genres.size() > 127)
            return fail(error, programmeName(p) + ": more than 127 genres");
        e.descriptors += static_cast<char>(0x54);
        e.descriptors += static_cast<char>(2 * p.genres.size());
        for (uint8_t g : p.genres) {
            e.descriptors += static_cast<char>(g);
            e.descriptors += '\0';
        }
    }
    if (!p.ratingCountry.empty()) {
        if (p.ratingCountry.size() != 3 || p.rating == 0 || p.rating > 0x0F)
            return fail(error, programmeName(p) + ": a parental rating needs a three-letter country and a rating "
                                                 "of 1 to 15");
        e.descriptors += static_cast<char>(0x55);
        e.descriptors += static_cast<char>(4);
        e.descriptors += p.ratingCountry;
        e.descriptors += static_cast<char>(p.rating);
    }
    return true;
}

std::string serviceText(const std::tuple<int, int, int>& key)
{
    return "service " + serviceIds(std::get<0>(key), std::get<1>(key), std::get<2>(key));
}

}  // namespace

std::string programmeName(const Programme& p)
{
    if (!p.origin.empty())
        return p.origin;
    return "event " + std::to_string(p.eventId) + " of " + serviceText({p.onid, p.tsid, p.sid}) + " at " +
           utcText(p.start);
}

std::string utcText(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string md5Hex(const std::string& bytes)
{
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

bool compress(const std::string& in, Compression how, std::string& out, std::string* error)
{
    if (how == none) {
        out = in;
        return true;
    }
    if (how == bzip2) {
        unsigned int size = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
        out.assign(size, '\0');
        int rc = BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(in.data()),
                                          static_cast<unsigned int>(in.size()), 9, 0, 0);
        if (rc != BZ_OK)
            return fail(error, "bzip2 failed: " + std::to_string(rc));
        out.resize(size);
        return true;
    }
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)  // +16: gzip wrapper
        return fail(error, "gzip failed to start");
    out.assign(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return fail(error, "gzip failed: " + std::to_string(rc));
    return true;
}

unsigned fitTexts(Programme& p)
{
    unsigned cut = 0;
    auto fitInto = [&](std::string& text, size_t room, unsigned bit) {
        std::string t = longestFitting(text, p.table, [room](const std::string& x) { return x.size() <= room; });
        if (t.size() != text.size()) {
            text = t;
            cut |= bit;
        }
    };
    fitInto(p.title, shortEventRoom, titleCut);
    if (!p.swapLanguage.empty())
        fitInto(p.swapTitle, extendedEventRoom, swapTitleCut);
    if (!p.description.empty()) {
        // What the event holds besides the description.
        Programme rest = p;
        rest.description.clear();
        emu::eit::Event e;
        if (!eventOf(rest, e, nullptr))
            return cut;
        const size_t room =
            e.descriptors.size() < eventDescriptorRoom ? eventDescriptorRoom - e.descriptors.size() : 0;
        const size_t maxParts = p.swapLanguage.empty() ? 16 : 15;
        const std::string lang = p.descriptionLanguage.empty() ? p.language : p.descriptionLanguage;
        auto fits = [&](const std::string& stored) {
            if (stored.empty())
                return true;
            std::vector<std::string> parts = emu::eit::extendedEventDescriptors(lang, stored);
            size_t bytes = 0;
            for (const std::string& d : parts)
                bytes += d.size();
            return !parts.empty() && parts.size() <= maxParts && bytes <= room;
        };
        std::string d = longestFitting(p.description, p.table, fits);
        if (d.size() != p.description.size()) {
            p.description = d;
            cut |= descriptionCut;
        }
    }
    return cut;
}

void fitShortText(Programme& p)
{
    const size_t title = emu::eit::utf8ToText(p.title, p.table).size();
    if (p.shortText.empty())
        return;
    if (title >= shortEventRoom) {
        p.shortText.clear();
        return;
    }
    const size_t room = shortEventRoom - title;
    p.shortText = longestFitting(p.shortText, p.table, [room](const std::string& t) { return t.size() <= room; });
}

bool buildSections(const std::vector<Programme>& programmes, std::string& out, std::string* error)
{
    // One run of sections per service, events in time order, each section as
    // full as 4096 bytes allow.
    std::map<std::tuple<int, int, int>, std::vector<const Programme*>> byService;
    for (const Programme& p : programmes)
        byService[{p.onid, p.tsid, p.sid}].push_back(&p);
    out.clear();
    for (auto& [key, list] : byService) {
        std::sort(list.begin(), list.end(), [](const Programme* a, const Programme* b) { return a->start < b->start; });
        std::vector<emu::eit::Section> sections(1);
        const Programme* overflow = nullptr;  // the first event past the 256th section
        for (const Programme* p : list) {
            emu::eit::Event e;
            if (!eventOf(*p, e, error))
                return false;
            sections.back().events.push_back(e);
            std::string why;
            if (emu::eit::writeSection(sections.back(), &why).empty()) {
                sections.back().events.pop_back();
                if (sections.back().events.empty())
                    return fail(error, programmeName(*p) + ": its event does not fit a section of " + serviceText(key) +
                                           ": " + why);
                sections.emplace_back();
                sections.back().events.push_back(e);
                if (sections.size() == 257)
                    overflow = p;
            }
        }
        if (sections.size() > 256)
            return fail(error, serviceText(key) + " needs " + std::to_string(sections.size()) +
                                   " sections, more than the 256 of a table: the events from " +
                                   programmeName(*overflow) + " on do not fit (fewer hours per file put fewer "
                                   "events in each)");
        for (size_t i = 0; i < sections.size(); ++i) {
            emu::eit::Section& s = sections[i];
            s.tableId = 0x50;
            s.lastTableId = 0x50;
            s.originalNetworkId = static_cast<uint16_t>(std::get<0>(key));
            s.transportStreamId = static_cast<uint16_t>(std::get<1>(key));
            s.serviceId = static_cast<uint16_t>(std::get<2>(key));
            s.sectionNumber = static_cast<uint8_t>(i);
            s.lastSectionNumber = static_cast<uint8_t>(sections.size() - 1);
            s.segmentLastSectionNumber = static_cast<uint8_t>(sections.size() - 1);
            std::string why;
            std::string bytes = emu::eit::writeSection(s, &why);
            if (bytes.empty())
                return fail(error, serviceText(key) + ", section " + std::to_string(i) + ": " + why);
            out += bytes;
        }
    }
    return true;
}

bool writeDataFile(const std::string& dir, const DataFile& file, Record& out, std::string* error)
{
    std::string data, packed;
    if (!buildSections(file.programmes, data, error) || !compress(data, file.compress, packed, error))
        return false;
    out.name = file.name + (file.compress == bzip2 ? ".bz2" : file.compress == gzip ? ".gz" : "");
    out.md5 = md5Hex(data);
    out.size = static_cast<long>(packed.size());
    out.compress = file.compress;
    out.start = out.end = 0;
    for (size_t i = 0; i < file.programmes.size(); ++i) {
        const Programme& p = file.programmes[i];
        out.start = i ? std::min(out.start, p.start) : p.start;
        out.end = i ? std::max(out.end, p.start + p.duration) : p.start + p.duration;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream f(dir + "/" + out.name, std::ios::binary | std::ios::trunc);
    f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    if (!f.flush())
        return fail(error, "cannot write " + dir + "/" + out.name);
    return true;
}

std::string indexDocument(const std::vector<Record>& records, const std::string& urlPrefix, const EditionTimes* times)
{
    static const char* const packing[] = {"none", "bzip2", "gzip"};
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Velmora>\n\t<EPG>\n\t\t<Version>1</Version>\n"
                    "\t\t<EPGFiles>\n";
    for (const Record& r : records) {
        x += "\t\t\t<EPGFile>\n";
        if (urlPrefix.empty())
            x += "\t\t\t\t<Name>" + xmlEscape(r.name) + "</Name>\n";
        else
            x += "\t\t\t\t<URL>" + xmlEscape(urlPrefix + r.name) + "</URL>\n";
        x += "\t\t\t\t<Size>" + std::to_string(r.size) + "</Size>\n";
        x += "\t\t\t\t<MD5>" + r.md5 + "</MD5>\n";
        x += std::string("\t\t\t\t<Compress>") + packing[r.compress] + "</Compress>\n";
        x += "\t\t\t\t<StartTime>" + utcText(r.start) + "</StartTime>\n";
        x += "\t\t\t\t<EndTime>" + utcText(r.end) + "</EndTime>\n";
        x += "\t\t\t</EPGFile>\n";
    }
    x += "\t\t</EPGFiles>\n";
    if (times)
        x += "\t\t<Published>" + utcText(times->published) + "</Published>\n\t\t<Expires>" +
             utcText(times->expires) + "</Expires>\n";
    x += "\t</EPG>\n</Velmora>\n";
    return x;
}

}  // namespace feed
