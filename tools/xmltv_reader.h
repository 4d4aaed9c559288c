// Reading XMLTV listings (the xmltv.dtd format) as publishers export them: the
// channel and programme elements and the programme fields a DVB event can carry.
// Texts come out in UTF-8 whatever encoding the document declares.
#ifndef TOOLS_XMLTV_READER_H
#define TOOLS_XMLTV_READER_H

#include <cstdint>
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

// Reads a whole document. 'name' names the file in errors, which read
// "NAME:LINE: reason" and, inside a programme, name it by channel and start.
// Leading and trailing blanks of texts are dropped; empty texts are left out.
// Refused: a document that is not well-formed (an invalid byte in its
// encoding included), an encoding velmfeed cannot read, a reference to an
// entity the document does not declare, a programme without start, channel or
// title, a malformed or out-of-range time, a stop before the start, a
// programme whose channel has no channel element, two channel elements with
// one id.
// A document declared ISO-8859-1 (or latin1, ISO_8859-1, ...) that holds
// bytes 0x80 to 0x9F is read as windows-1252, as browsers read that label:
// those bytes are the typographic quotes, dashes and the euro sign there, not
// C1 control characters. The five bytes windows-1252 leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stay the C1 controls ISO-8859-1 makes of them. That
// gives ONE line in 'warnings' naming the file and the first such line.
bool readDocument(const std::string& bytes, const std::string& name, Document& out, std::string* error,
                  std::vector<std::string>* warnings = nullptr);

// Names for a programme in messages: "NAME:LINE: programme on CHANNEL at START".
std::string describe(const std::string& name, const Programme& p);

}  // namespace feed::xmltv

#endif
