// Reading XMLTV listings (the xmltv.dtd format) as publishers export them: the
// channel and programme elements and the programme fields a DVB event can carry.
// Texts come out in UTF-8 whatever encoding the document declares.
#ifndef TOOLS_LISTING_XMLTV_READER_H
#define TOOLS_LISTING_XMLTV_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace feed::xmltv {

// A text with its language as the document gives it ("en", "zh_CN"; empty when
// the element has no lang attribute).
struct Text {
    std::string lang;
    std::string value;
};

struct Channel {
    std::string id;
    std::vector<Text> displayNames;
    int line = 0;
};

// An element with a system attribute and a value (episode-num, rating).
struct SystemValue {
    std::string system;
    std::string value;
};

struct Programme {
    std::string channel;
    std::string startText, stopText;  // as written
    int64_t start = 0;
    bool hasStop = false;
    int64_t stop = 0;
    int line = 0;  // of the start tag
    std::vector<Text> titles, subTitles, descs, categories;
    std::vector<SystemValue> episodeNums;  // system "onscreen" when the attribute is missing
    std::vector<SystemValue> ratings;      // system empty when missing
};

struct Document {
    std::vector<Channel> channels;
    std::vector<Programme> programmes;
};

// A time as XMLTV writes it: "YYYYMMDDhhmmss" or an initial part of it down to
// "YYYY" (the missing fields are the start of the period), then optionally,
// after optional blanks, a zone: "+hhmm" or "-hhmm", or one of the names UTC,
// GMT, Z, WET, BST, WEST, CET, CEST, EET, EEST. Without a zone the time is UTC.
// The result must lie within what a 32-bit receiver clock holds (1970-01-01T00:00:00Z
// to 2038-01-19T03:14:07Z). False with the reason otherwise.
bool parseTime(const std::string& text, int64_t& out, std::string* why);

// The longest text velmfeed keeps of one element (after its leading blanks):
// 64 KiB, far more than an event holds (a title 250 bytes, a description
// about 4,000). What lies beyond is dropped as it is read, between UTF-8
// characters, with one warning naming the programmes (or channels).
constexpr size_t maxTextBytes = 64 * 1024;

// What a streaming read hands on: each channel and programme as its end tag
// is read, checked as readDocument checks it. False (with the reason in
// *error) stops the reading.
class Handler {
public:
    virtual ~Handler() = default;
    virtual bool channel(const Channel&, std::string*) { return true; }
    virtual bool programme(const Programme& p, std::string* error) = 0;
};

// Reads a document fed to it in pieces of any size (as it is read and
// unpacked), holding no more of it than the element being read: expat parses
// each piece, a document in another encoding is converted piece by piece.
// Errors and warnings read as readDocument's.
class DocumentReader {
public:
    DocumentReader(const std::string& name, Handler& handler, std::vector<std::string>* warnings = nullptr);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;
    // The next bytes of the document. False with the reason on an error; the
    // reading stops there.
    bool feed(const char* bytes, size_t n, std::string* error);
    // The end of the document: false with the reason when it is not a whole
    // XMLTV document (or when a programme's channel has no channel element).
    bool finish(std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole document. 'name' names the file in errors, which read
// "NAME:LINE: reason" and, inside a programme, name it by channel and start.
// Leading and trailing blanks of texts are dropped; empty texts are left out;
// texts longer than maxTextBytes are cut (one warning).
// Refused: a document that is not well-formed (an invalid byte in its
// encoding included), an encoding velmfeed cannot read, a reference to an
// entity the document does not declare, a programme without start, channel or
// title, a malformed or out-of-range time, a stop before the start, a
// programme whose channel has no channel element, two channel elements with
// one id.
// A document declared ISO-8859-1 (or latin1, ISO_8859-1, ...) is read as
// windows-1252, as browsers read that label: bytes 0x80 to 0x9F are the
// typographic quotes, dashes and the euro sign there, not C1 control
// characters. The five bytes windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stay the C1 controls ISO-8859-1 makes of them. A document that
// holds such bytes gives ONE line in 'warnings' naming the file and the first
// line with one.
bool readDocument(const std::string& bytes, const std::string& name, Document& out, std::string* error,
                  std::vector<std::string>* warnings = nullptr);

// Names for a programme in messages: "NAME:LINE: programme on CHANNEL at START".
std::string describe(const std::string& name, const Programme& p);

}  // namespace feed::xmltv

#endif
