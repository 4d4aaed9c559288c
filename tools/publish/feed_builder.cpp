/*
 * Turns programmes into packed section data and an index of data files. eventOf converts one
 * Programme into an event with its descriptors, and fitTexts and fitShortText trim texts
 * beforehand so that eventOf finds room for them. ServiceSections fills one service's sections
 * event by event and numbers them in finish; buildSections groups a file's programmes by service
 * and runs one ServiceSections per service; writeDataFile packs the result through compress and
 * Packer and records its checksum, size and time span; indexDocument lists those records. Md5Sum
 * and utcText serve the records and messages.
 */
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
#include "epg/shared/xml_text.h"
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
    // The whole text is tried once before any search, the common case.
    if (fits(emu::eit::utf8ToText(utf8, table)))
        return utf8;
    // Binary search on the byte length, relying on a shorter start fitting whenever a longer one
    // does; cutUtf8 may cut below mid to stay between characters, so each probe tests a
    // whole-character prefix. A 2000-byte text takes about 11 probes.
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
    // utf8ToText gives an empty result with a reason when it cannot store the text, so an empty
    // title from a non-empty one is that failure.
    std::string title = emu::eit::utf8ToText(p.title, p.table, &why);
    if (title.empty() && !p.title.empty())
        return fail(error, programmeName(p) + ": title: " + why);
    std::string shortText;
    // Title and short text share one short event descriptor: a 40-byte stored title leaves 210
    // bytes, and a title taking all 250 drops the short text rather than failing.
    if (!p.shortText.empty() && title.size() < shortEventRoom) {
        const size_t room = shortEventRoom - title.size();
        shortText = emu::eit::utf8ToText(
            longestFitting(p.shortText, p.table, [room](const std::string& t) { return t.size() <= room; }), p.table);
    }
    e.descriptors = emu::eit::shortEventDescriptor(p.language, title, shortText, &why);
    if (e.descriptors.empty())
        return fail(error, programmeName(p) + ": short event descriptor: " + why);
    std::vector<std::string> extended;
    // The description may be split over several extended descriptors; its language falls back to
    // the programme's own.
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
        // Each descriptor's index goes into four bits below, so at most 16 fit in one run and the
        // swap title needs one of them free.
        if (extended.size() >= 16)
            return fail(error, programmeName(p) + ": the description takes all 16 extended event descriptors, "
                                                 "none is left for the swap title");
        std::string d = emu::eit::extendedEventDescriptor(0, 0, p.swapLanguage, {}, text, &why);
        if (d.empty())
            return fail(error, programmeName(p) + ": swap title: " + why);
        extended.push_back(d);
        // One numbering over the description's parts and the swap title.
        const size_t last = extended.size() - 1;
        // Byte 2 of each descriptor gets its index in the high four bits and the last index in the
        // low four: a two-part description plus the swap title gives 0x02, 0x12, 0x22.
        for (size_t i = 0; i < extended.size(); ++i)
            extended[i][2] = static_cast<char>(i << 4 | last);
    }
    for (const std::string& d : extended)
        e.descriptors += d;
    if (!p.genres.empty()) {
        // Two bytes per genre, the genre and a zero byte; with at most 127 genres the length byte
        // stays within 254.
        if (p.genres.size() > 127)
            return fail(error, programmeName(p) + ": more than 127 genres");
        e.descriptors += static_cast<char>(0x54);
        e.descriptors += static_cast<char>(2 * p.genres.size());
        for (uint8_t g : p.genres) {
            e.descriptors += static_cast<char>(g);
            e.descriptors += '\0';
        }
    }
    // The three-letter country and the rating byte make the four bytes the length gives.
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
    // Without an origin, a programme is named by event id, service and start; the id may still be
    // its unassigned value.
    return "event " + std::to_string(p.eventId) + " of " + serviceText({p.onid, p.tsid, p.sid}) + " at " +
           utcText(p.start);
}

std::string utcText(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    // gmtime_r gives UTC whatever the local zone, in the form the index uses for StartTime and
    // EndTime.
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string Md5Sum::hex()
{
    uint8_t digest[MD5_DIGEST_SIZE];
    // nettle's md5_digest also resets the context, so a later add starts a new sum.
    md5_digest(&ctx_, sizeof digest, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::string md5Hex(const std::string& bytes)
{
    Md5Sum sum;
    sum.add(bytes.data(), bytes.size());
    return sum.hex();
}

// bzip2 at its largest blocks (900 kB), gzip at its best: the packed bytes
// depend only on the bytes packed, not on the pieces they come in.
struct Packer::Stream {
    Compression how;
    Out out;
    bz_stream bz = bz_stream();
    z_stream z = z_stream();
    bool started = false;
    std::vector<char> buffer = std::vector<char>(1 << 16);

    bool put(std::string* error)
    {
        // What this round produced is the part of the buffer the compressor used.
        const size_t n = how == bzip2 ? buffer.size() - bz.avail_out : buffer.size() - z.avail_out;
        return !n || out(buffer.data(), n, error);
    }
    // Runs the packer over what it was given; 'last' to its end.
    bool run(bool last, std::string* error)
    {
        for (;;) {
            if (how == bzip2) {
                bz.next_out = buffer.data();
                bz.avail_out = static_cast<unsigned>(buffer.size());
                // Without 'last' the loop ends once all input is taken; with it, only at the
                // stream's end, each round emptying the 64 KiB buffer into out.
                const int rc = BZ2_bzCompress(&bz, last ? BZ_FINISH : BZ_RUN);
                if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
                    return fail(error, "bzip2 failed: " + std::to_string(rc));
                if (!put(error))
                    return false;
                if (last ? rc == BZ_STREAM_END : bz.avail_in == 0)
                    return true;
            } else {
                z.next_out = reinterpret_cast<Bytef*>(buffer.data());
                z.avail_out = static_cast<uInt>(buffer.size());
                // Z_BUF_ERROR only means no progress was possible this round. Without 'last', a
                // full output buffer may mean more output is held back, so the loop ends only when
                // room was left.
                const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return fail(error, "gzip failed: " + std::to_string(rc));
                if (!put(error))
                    return false;
                if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0)
                    return true;
            }
        }
    }
};

// 'started' records whether the library accepted its settings; add and finish refuse to work
// otherwise, and the destructor frees only a started stream.
Packer::Packer(Compression how, const Out& out) : stream_(new Stream)
{
    stream_->how = how;
    stream_->out = out;
    if (how == bzip2)
        stream_->started = BZ2_bzCompressInit(&stream_->bz, 9, 0, 0) == BZ_OK;
    else if (how == gzip)
        stream_->started = deflateInit2(&stream_->z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;  // +16: gzip wrapper
    else
        stream_->started = true;
}

Packer::~Packer()
{
    if (stream_->started && stream_->how == bzip2)
        BZ2_bzCompressEnd(&stream_->bz);
    else if (stream_->started && stream_->how == gzip)
        deflateEnd(&stream_->z);
}

bool Packer::add(const char* bytes, size_t n, std::string* error)
{
    Stream& s = *stream_;
    if (!s.started)
        return fail(error, s.how == bzip2 ? "bzip2 failed to start" : "gzip failed to start");
    if (s.how == none)
        return !n || s.out(bytes, n, error);
    // In pieces a library's counter holds.
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min<size_t>(n - done, 1 << 30);
        if (s.how == bzip2) {
            s.bz.next_in = const_cast<char*>(bytes + done);
            s.bz.avail_in = static_cast<unsigned>(piece);
        } else {
            s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + done));
            s.z.avail_in = static_cast<uInt>(piece);
        }
        if (!s.run(false, error))
            return false;
        done += piece;
    }
    return true;
}

bool Packer::finish(std::string* error)
{
    Stream& s = *stream_;
    if (!s.started)
        return fail(error, s.how == bzip2 ? "bzip2 failed to start" : "gzip failed to start");
    // With no compression nothing is held back, so finishing writes nothing.
    return s.how == none || s.run(true, error);
}

bool compress(const std::string& in, Compression how, std::string& out, std::string* error)
{
    out.clear();
    // Output gathers in 'out' through a callback that never fails; errors come only from the
    // packer.
    Packer packer(how, [&out](const char* bytes, size_t n, std::string*) {
        out.append(bytes, n);
        return true;
    });
    return packer.add(in.data(), in.size(), error) && packer.finish(error);
}

unsigned fitTexts(Programme& p)
{
    unsigned cut = 0;
    auto fitInto = [&](std::string& text, size_t room, unsigned bit) {
        // Each text is fitted on its own against its descriptor's room, its bit set in 'cut' only
        // when it was shortened.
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
        // When the event cannot be built at all, the description is left as it stands.
        if (!eventOf(rest, e, nullptr))
            return cut;
        const size_t room =
            e.descriptors.size() < eventDescriptorRoom ? eventDescriptorRoom - e.descriptors.size() : 0;
        // One extended descriptor is kept back for the swap title when there is one.
        const size_t maxParts = p.swapLanguage.empty() ? 16 : 15;
        const std::string lang = p.descriptionLanguage.empty() ? p.language : p.descriptionLanguage;
        auto fits = [&](const std::string& stored) {
            if (stored.empty())
                return true;
            std::vector<std::string> parts = emu::eit::extendedEventDescriptors(lang, stored);
            size_t bytes = 0;
            for (const std::string& d : parts)
                bytes += d.size();
            // A stored text fits when it splits into parts at all, into no more than the allowed
            // number, and their bytes fit the room.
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
    // Only the short text changes: shrunk to what the stored title leaves in the short event
    // descriptor, or cleared when nothing is left.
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

struct ServiceSections::Built {
    std::tuple<int, int, int> key;
    std::vector<emu::eit::Section> sections = std::vector<emu::eit::Section>(1);
    size_t count = 1;                // sections, those past the 256th counted only
    std::string overflow;            // names the first event past the 256th section
};

ServiceSections::ServiceSections(int onid, int tsid, int sid) : built_(new Built) { built_->key = {onid, tsid, sid}; }

ServiceSections::~ServiceSections() = default;

bool ServiceSections::add(const Programme& p, std::string* error)
{
    Built& b = *built_;
    emu::eit::Event e;
    if (!eventOf(p, e, error))
        return false;
    // The event goes into the open section, which is then built to test the fit; an empty result
    // means it no longer fits.
    b.sections.back().events.push_back(e);
    std::string why;
    if (emu::eit::writeSection(b.sections.back(), &why).empty()) {
        b.sections.back().events.pop_back();
        // An event that does not fit even an empty section can never be written.
        if (b.sections.back().events.empty())
            return fail(error, programmeName(p) + ": its event does not fit a section of " + serviceText(b.key) +
                                   ": " + why);
        // Past the 256th section only the one being filled is kept.
        if (b.sections.size() == 256)
            b.sections.back().events.clear();
        else
            b.sections.emplace_back();
        b.sections.back().events.push_back(e);
        // 'count' starts at 1 for the first section, so 257 marks the event that opens the first
        // section past the 256 of a table.
        if (++b.count == 257)
            b.overflow = programmeName(p);
    }
    return true;
}

bool ServiceSections::finish(std::string& out, std::string* error)
{
    Built& b = *built_;
    if (b.count > 256)
        return fail(error, serviceText(b.key) + " needs " + std::to_string(b.count) +
                               " sections, more than the 256 of a table: the events from " + b.overflow +
                               " on do not fit (fewer hours per file put fewer events in each)");
    // Numbers are given only now, once the count is known for lastSectionNumber; bytes are
    // appended, so 'out' keeps what earlier services wrote.
    for (size_t i = 0; i < b.sections.size(); ++i) {
        emu::eit::Section& s = b.sections[i];
        s.tableId = 0x50;
        s.lastTableId = 0x50;
        s.originalNetworkId = static_cast<uint16_t>(std::get<0>(b.key));
        s.transportStreamId = static_cast<uint16_t>(std::get<1>(b.key));
        s.serviceId = static_cast<uint16_t>(std::get<2>(b.key));
        s.sectionNumber = static_cast<uint8_t>(i);
        s.lastSectionNumber = static_cast<uint8_t>(b.sections.size() - 1);
        s.segmentLastSectionNumber = static_cast<uint8_t>(b.sections.size() - 1);
        std::string why;
        std::string bytes = emu::eit::writeSection(s, &why);
        if (bytes.empty())
            return fail(error, serviceText(b.key) + ", section " + std::to_string(i) + ": " + why);
        out += bytes;
    }
    return true;
}

bool buildSections(const std::vector<Programme>& programmes, std::string& out, std::string* error)
{
    // One run of sections per service, events in time order.
    std::map<std::tuple<int, int, int>, std::vector<const Programme*>> byService;
    for (const Programme& p : programmes)
        byService[{p.onid, p.tsid, p.sid}].push_back(&p);
    out.clear();
    // Services come out in order of their ids, as the map orders them.
    for (auto& [key, list] : byService) {
        // Stable, so programmes with the same start keep their order in the file's list.
        std::stable_sort(list.begin(), list.end(),
                         [](const Programme* a, const Programme* b) { return a->start < b->start; });
        ServiceSections sections(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        for (const Programme* p : list)
            if (!sections.add(*p, error))
                return false;
        if (!sections.finish(out, error))
            return false;
    }
    return true;
}

// The file is named with its packing's suffix and written whole into 'dir', which is created when
// missing.
bool writeDataFile(const std::string& dir, const DataFile& file, Record& out, std::string* error)
{
    std::string data, packed;
    if (!buildSections(file.programmes, data, error) || !compress(data, file.compress, packed, error))
        return false;
    out.name = file.name + (file.compress == bzip2 ? ".bz2" : file.compress == gzip ? ".gz" : "");
    // The checksum is of the unpacked sections, the size of the packed bytes.
    out.md5 = md5Hex(data);
    out.size = static_cast<long>(packed.size());
    out.compress = file.compress;
    out.start = out.end = 0;
    // The span runs from the earliest start to the latest end whatever the order; a file without
    // programmes gets 0 and 0.
    for (size_t i = 0; i < file.programmes.size(); ++i) {
        const Programme& p = file.programmes[i];
        out.start = i ? std::min(out.start, p.start) : p.start;
        out.end = i ? std::max(out.end, p.start + p.duration) : p.start + p.duration;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream f(dir + "/" + out.name, std::ios::binary | std::ios::trunc);
    f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    // flush returns the stream, whose state also shows a failed open or write.
    if (!f.flush())
        return fail(error, "cannot write " + dir + "/" + out.name);
    return true;
}

std::string indexDocument(const std::vector<Record>& records, const std::string& urlPrefix, const EditionTimes* times)
{
    // Names are picked by the numeric value of r.compress.
    static const char* const packing[] = {"none", "bzip2", "gzip"};
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Velmora>\n\t<EPG>\n\t\t<Version>1</Version>\n"
                    "\t\t<EPGFiles>\n";
    for (const Record& r : records) {
        x += "\t\t\t<EPGFile>\n";
        // With a URL prefix each file is listed by its full URL instead of its name.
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
    // Published and Expires are written only when times are given.
    if (times)
        x += "\t\t<Published>" + utcText(times->published) + "</Published>\n\t\t<Expires>" +
             utcText(times->expires) + "</Expires>\n";
    x += "\t</EPG>\n</Velmora>\n";
    return x;
}

}  // namespace feed
