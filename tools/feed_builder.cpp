/*
 * Turns programme lists into EIT sections, packs them and writes a feed's data files and its XML
 * index. buildSections groups programmes by service, converts each through eventOf into an event
 * carrying a short event descriptor and any extended ones, and fills sections greedily in start
 * order. writeDataFile compresses those bytes, records the MD5 of the unpacked data, the packed
 * size and the programmes' span in a Record, and writes the file. indexDocument renders the
 * Records as the index, with a bare Name or a URL built from a prefix. Failures return false with
 * the reason in an optional error string.
 */
#include "tools/feed_builder.h"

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

namespace feed {
namespace {

// Stores the reason only when the caller passed somewhere to put it; returning false lets callers
// write "return fail(...)".
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Running status and free-CA mode are always 0 and false. A title that converts to nothing counts
// as a failure only when the programme's title is non-empty, so an empty title passes. The short
// event descriptor comes first, and the extended descriptors are appended after it.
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
        return fail(error, "title of event " + std::to_string(p.eventId) + ": " + why);
    std::string shortText;
    // The short text is always empty here: only the title goes into the short event descriptor.
    e.descriptors = emu::eit::shortEventDescriptor(p.language, title, shortText, &why);
    if (e.descriptors.empty())
        return fail(error, "event " + std::to_string(p.eventId) + ": " + why);
    if (!p.description.empty()) {
        std::string text = emu::eit::utf8ToText(p.description, p.table, &why);
        if (text.empty())
            return fail(error, "description of event " + std::to_string(p.eventId) + ": " + why);
        // Cleared so that a failure of the next call reports only that call's reason.
        why.clear();
        std::vector<std::string> parts = emu::eit::extendedEventDescriptors(p.language, text, &why);
        if (parts.empty())
            return fail(error, "description of event " + std::to_string(p.eventId) + ": " + why);
        for (const std::string& d : parts)
            e.descriptors += d;
    }
    return true;
}

}  // namespace

// Seconds since the epoch as UTC in the index's form: 0 gives 1970-01-01T00:00:00Z.
std::string utcText(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Two lowercase hex digits per digest byte, so the result is always 32 characters.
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

// Compression none copies the input, bzip2 uses block size 9, and any other value is written as
// gzip.
bool compress(const std::string& in, Compression how, std::string& out, std::string* error)
{
    if (how == none) {
        out = in;
        return true;
    }
    if (how == bzip2) {
        // Input plus 1% plus 600 bytes is bzip2's worst-case output: 10000 bytes get a 10700-byte
        // buffer. The call writes back into 'size' the number of bytes it produced.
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
    // Level 9 and memLevel 9, with windowBits 15 + 16 so deflate writes a gzip header and trailer
    // instead of a zlib one.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)  // +16: gzip wrapper
        return fail(error, "gzip failed to start");
    // A buffer of deflateBound plus slack lets one deflate call with Z_FINISH finish the stream.
    // If the output did not fit, rc would not be Z_STREAM_END and the call fails below.
    out.assign(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return fail(error, "gzip failed: " + std::to_string(rc));
    return true;
}

bool buildSections(const std::vector<Programme>& programmes, std::string& out, std::string* error)
{
    // One run of sections per service, events in time order, each section as
    // full as 4096 bytes allow.
    std::map<std::tuple<int, int, int>, std::vector<const Programme*>> byService;
    // The map orders services by (onid, tsid, sid), so the output order does not depend on the
    // input order.
    for (const Programme& p : programmes)
        byService[{p.onid, p.tsid, p.sid}].push_back(&p);
    out.clear();
    for (auto& [key, list] : byService) {
        // std::sort is not stable, so events that share a start time may come out in either order.
        std::sort(list.begin(), list.end(), [](const Programme* a, const Programme* b) { return a->start < b->start; });
        std::vector<emu::eit::Section> sections(1);
        for (const Programme* p : list) {
            emu::eit::Event e;
            if (!eventOf(*p, e, error))
                return false;
            // Each event is tried in the current section by encoding the section; an empty result
            // means it no longer fits, so it moves into a fresh section. An event that fails even
            // alone in a section cannot be placed at all.
            sections.back().events.push_back(e);
            std::string why;
            if (emu::eit::writeSection(sections.back(), &why).empty()) {
                sections.back().events.pop_back();
                if (sections.back().events.empty())
                    return fail(error, "event " + std::to_string(p->eventId) + " does not fit a section: " + why);
                sections.emplace_back();
                sections.back().events.push_back(e);
            }
        }
        // Section numbers are one byte, so a service can have at most 256 sections, numbered 0 to
        // 255.
        if (sections.size() > 256)
            return fail(error, "too many sections for one service");
        // The headers are set only once the count is known, because every section carries the last
        // section number; the trial encodings above ran with default headers.
        for (size_t i = 0; i < sections.size(); ++i) {
            emu::eit::Section& s = sections[i];
            s.tableId = 0x50;
            s.lastTableId = 0x50;
            s.originalNetworkId = static_cast<uint16_t>(std::get<0>(key));
            s.transportStreamId = static_cast<uint16_t>(std::get<1>(key));
            s.serviceId = static_cast<uint16_t>(std::get<2>(key));
            s.sectionNumber = static_cast<uint8_t>(i);
            s.lastSectionNumber = static_cast<uint8_t>(sections.size() - 1);
            // The segment's last section is the last section overall, so each service's sections
            // form a single segment.
            s.segmentLastSectionNumber = static_cast<uint8_t>(sections.size() - 1);
            std::string why;
            std::string bytes = emu::eit::writeSection(s, &why);
            if (bytes.empty())
                return fail(error, why);
            out += bytes;
        }
    }
    return true;
}

bool writeDataFile(const std::string& dir, const DataFile& file, Record& out, std::string* error)
{
    std::string data, packed;
    // The sections are built and compressed fully in memory before anything is written.
    if (!buildSections(file.programmes, data, error) || !compress(data, file.compress, packed, error))
        return false;
    out.name = file.name + (file.compress == bzip2 ? ".bz2" : file.compress == gzip ? ".gz" : "");
    // The MD5 is taken over the unpacked sections, while Size counts the packed bytes.
    out.md5 = md5Hex(data);
    out.size = static_cast<long>(packed.size());
    out.compress = file.compress;
    // The span runs from the earliest start to the latest start plus duration. A file with no
    // programmes keeps 0 for both.
    out.start = out.end = 0;
    for (size_t i = 0; i < file.programmes.size(); ++i) {
        const Programme& p = file.programmes[i];
        out.start = i ? std::min(out.start, p.start) : p.start;
        out.end = i ? std::max(out.end, p.start + p.duration) : p.start + p.duration;
    }
    std::error_code ec;
    // A failure to create the folder shows up as the write failing below.
    std::filesystem::create_directories(dir, ec);
    std::ofstream f(dir + "/" + out.name, std::ios::binary | std::ios::trunc);
    f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    if (!f.flush())
        return fail(error, "cannot write " + dir + "/" + out.name);
    return true;
}

std::string indexDocument(const std::vector<Record>& records, const std::string& urlPrefix)
{
    // Indexed by r.compress, so none, bzip2 and gzip must be 0, 1 and 2.
    static const char* const packing[] = {"none", "bzip2", "gzip"};
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Velmora>\n\t<EPG>\n\t\t<Version>1</Version>\n"
                    "\t\t<EPGFiles>\n";
    for (const Record& r : records) {
        x += "\t\t\t<EPGFile>\n";
        // Without a prefix, a bare Name is written, which the reader places after the index's own
        // base address; with a prefix, a full URL is written.
        if (urlPrefix.empty())
            x += "\t\t\t\t<Name>" + xmlEscape(r.name) + "</Name>\n";
        else
            x += "\t\t\t\t<URL>" + xmlEscape(urlPrefix + r.name) + "</URL>\n";
        x += "\t\t\t\t<Size>" + std::to_string(r.size) + "</Size>\n";
        // The MD5 is written without escaping, since it holds only hex digits.
        x += "\t\t\t\t<MD5>" + r.md5 + "</MD5>\n";
        x += std::string("\t\t\t\t<Compress>") + packing[r.compress] + "</Compress>\n";
        x += "\t\t\t\t<StartTime>" + utcText(r.start) + "</StartTime>\n";
        x += "\t\t\t\t<EndTime>" + utcText(r.end) + "</EndTime>\n";
        x += "\t\t\t</EPGFile>\n";
    }
    x += "\t\t</EPGFiles>\n\t</EPG>\n</Velmora>\n";
    return x;
}

}  // namespace feed
