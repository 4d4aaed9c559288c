// Building an EPG feed as a publisher serves it: data files of EIT sections
// (plain, bzip2 or gzip) and the index that lists them with their MD5 sums,
// packing and time spans.
#ifndef TOOLS_PUBLISH_FEED_BUILDER_H
#define TOOLS_PUBLISH_FEED_BUILDER_H

#include <nettle/md5.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace feed {

enum Compression { none = 0, bzip2 = 1, gzip = 2 };

struct Programme {
    int onid = 0, tsid = 0, sid = 0;
    uint16_t eventId = 0;
    int64_t start = 0;  // seconds since 1970, UTC
    int32_t duration = 0;
    std::string title;        // UTF-8
    std::string description;  // UTF-8; long texts go into extended event descriptors
    std::string language = "eng";
    uint8_t table = 0x15;  // DVB character table the texts are stored in
    // The short event descriptor's text (UTF-8): as much of its start as the
    // descriptor holds after the title, cut between characters.
    std::string shortText;
    // A content descriptor (0x54) with these entries, content_nibble_level_1 << 4
    // | content_nibble_level_2 each (user bytes 0), when not empty.
    std::vector<uint8_t> genres;
    // A parental rating descriptor (0x55) for this country (ISO 3166, three
    // letters) when not empty: 'rating' 1 to 15, a minimum age of rating + 3.
    std::string ratingCountry;
    uint8_t rating = 0;
    // The language of the description's extended event descriptors when it is
    // not 'language'.
    std::string descriptionLanguage;
    // When swapLanguage is set, one more extended event descriptor, the last, in
    // that language with swapTitle as its text: what the language swapper
    // exchanges with the event name.
    std::string swapTitle, swapLanguage;
    // Names the programme in messages, as where it comes from ("listing.xml:12:
    // programme on \"one.example\" at \"20261211180000 +0000\""); when empty,
    // messages name it by its service and start.
    std::string origin;
};

// How messages name a programme: its origin, else its service and start.
std::string programmeName(const Programme& p);

// What fitTexts had to cut.
enum TextCut { titleCut = 1, descriptionCut = 2, swapTitleCut = 4 };
// Cuts, between characters, the title to what a short event descriptor holds,
// the swap title to one extended event descriptor, and the description to the
// extended event descriptors that fit beside the rest of the event in one
// section. Returns the TextCut bits of what was cut; the texts in p.table.
unsigned fitTexts(Programme& p);
// Cuts the short text to what the short event descriptor holds beside the
// title, as building the event does (the event's bytes are the same either way).
void fitShortText(Programme& p);

struct DataFile {
    std::string name;  // file name without the packing suffix
    Compression compress = none;
    std::vector<Programme> programmes;
};

// One index record: what a written data file holds.
struct Record {
    std::string name;  // as written, with ".bz2" or ".gz"
    std::string md5;   // of the unpacked data
    long size = 0;     // of the file as served
    Compression compress = none;
    int64_t start = 0, end = 0;
};

// The EIT sections of the programmes, as one data file's bytes: services in
// the order of their ids, each's events by start. Errors name the service and
// the programme (programmeName).
bool buildSections(const std::vector<Programme>& programmes, std::string& out, std::string* error);

// One service's sections of a data file, built as its events come (by start),
// each section as full as 4096 bytes allow, at most the 256 of a table.
class ServiceSections {
public:
    ServiceSections(int onid, int tsid, int sid);
    ~ServiceSections();
    // The programme (of this service) as the next event.
    bool add(const Programme& p, std::string* error);
    // Appends the service's sections to 'out'.
    bool finish(std::string& out, std::string* error);

private:
    struct Built;
    std::unique_ptr<Built> built_;
};

// The MD5 sum of bytes given piece by piece.
class Md5Sum {
public:
    Md5Sum() { md5_init(&ctx_); }
    void add(const char* bytes, size_t n) { md5_update(&ctx_, n, reinterpret_cast<const uint8_t*>(bytes)); }
    // As 32 lower-case hexadecimal digits.
    std::string hex();

private:
    struct md5_ctx ctx_;
};

// Packs bytes given piece by piece as 'how' says, the packed bytes handed to
// 'out' as they come; the same bytes as compress() gives.
class Packer {
public:
    using Out = std::function<bool(const char* bytes, size_t n, std::string* error)>;
    Packer(Compression how, const Out& out);
    ~Packer();
    bool add(const char* bytes, size_t n, std::string* error);
    bool finish(std::string* error);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};
// Writes the data file into 'dir', packed as asked; its record in 'out'.
bool writeDataFile(const std::string& dir, const DataFile& file, Record& out, std::string* error);
// When a signed edition was published and until when receivers take it.
struct EditionTimes {
    int64_t published = 0;
    int64_t expires = 0;
};
// The index document. Each file is listed by "Name" (relative to the index) or,
// with a non-empty urlPrefix, by "URL" (urlPrefix followed by the name). With
// 'times', "Published" and "Expires" follow "EPGFiles", where readers of the
// unsigned format look no further.
std::string indexDocument(const std::vector<Record>& records, const std::string& urlPrefix = "",
                          const EditionTimes* times = nullptr);
// The MD5 sum of bytes, as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& bytes);
// Packs bytes; false with the reason when the library fails.
bool compress(const std::string& in, Compression how, std::string& out, std::string* error);
// "YYYY-MM-DDTHH:MM:SSZ".
std::string utcText(int64_t t);

}  // namespace feed

#endif
