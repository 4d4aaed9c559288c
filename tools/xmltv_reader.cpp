#include "tools/xmltv_reader.h"

#include <expat.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace feed::xmltv {
namespace {

constexpr int64_t maxReceiverTime = 2147483647;  // 2038-01-19T03:14:07Z

std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

bool fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

std::string attribute(const XML_Char** attrs, const char* name, bool* present = nullptr)
{
    if (present)
        *present = false;
    for (int i = 0; attrs[i]; i += 2)
        if (strcmp(attrs[i], name) == 0) {
            if (present)
                *present = true;
            return attrs[i + 1];
        }
    return std::string();
}

struct Reader {
    XML_Parser parser = nullptr;
    std::string name;
    Document* doc = nullptr;
    std::string error;         // the first fault; parsing stops there
    std::string encodingNote;  // why an encoding was refused
    std::vector<std::string> stack;
    // The element whose text is being collected, at depth captureDepth.
    size_t captureDepth = 0;
    std::string capture, captureLang, captureSystem;
    bool inProgramme = false, inChannel = false;
    Programme programme;
    Channel channel;
    std::set<std::string> channelIds;

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser)); }

    void stop(const std::string& why)
    {
        if (error.empty())
            error = why;
        XML_StopParser(parser, XML_FALSE);
    }
    void stopAtLine(const std::string& why) { stop(name + ":" + std::to_string(line()) + ": " + why); }

    void start(const XML_Char* el, const XML_Char** attrs)
    {
        const std::string e = el;
        stack.push_back(e);
        const size_t depth = stack.size();
        if (depth == 1) {
            if (e != "tv")
                stopAtLine("the root element is <" + e + ">, not <tv>: not an XMLTV document");
            return;
        }
        if (depth == 2 && e == "channel") {
            inChannel = true;
            channel = Channel();
            channel.line = line();
            bool has = false;
            channel.id = trimmed(attribute(attrs, "id", &has));
            if (!has || channel.id.empty())
                stopAtLine("a channel without an id");
            return;
        }
        if (depth == 2 && e == "programme") {
            inProgramme = true;
            programme = Programme();
            programme.line = line();
            bool hasStart = false, hasChannel = false;
            programme.startText = attribute(attrs, "start", &hasStart);
            programme.channel = trimmed(attribute(attrs, "channel", &hasChannel));
            programme.stopText = attribute(attrs, "stop", &programme.hasStop);
            if (!hasChannel || programme.channel.empty())
                return stopAtLine("a programme without a channel");
            if (!hasStart)
                return stop(describe(name, programme) + ": no start time");
            std::string why;
            if (!parseTime(programme.startText, programme.start, &why))
                return stop(describe(name, programme) + ": start \"" + programme.startText + "\": " + why);
            if (programme.hasStop) {
                if (!parseTime(programme.stopText, programme.stop, &why))
                    return stop(describe(name, programme) + ": stop \"" + programme.stopText + "\": " + why);
                if (programme.stop < programme.start)
                    return stop(describe(name, programme) + ": stop \"" + programme.stopText +
                                "\" is before the start");
            }
            return;
        }
        const bool textOfChannel = inChannel && depth == 3 && e == "display-name";
        const bool textOfProgramme =
            inProgramme && depth == 3 &&
            (e == "title" || e == "sub-title" || e == "desc" || e == "category" || e == "episode-num");
        const bool ratingValue = inProgramme && depth == 4 && e == "value" && stack[2] == "rating";
        if (inProgramme && depth == 3 && e == "rating")
            captureSystem = attribute(attrs, "system");
        if (textOfChannel || textOfProgramme || ratingValue) {
            captureDepth = depth;
            capture.clear();
            captureLang = trimmed(attribute(attrs, "lang"));
            if (e == "episode-num") {
                bool has = false;
                captureSystem = trimmed(attribute(attrs, "system", &has));
                if (!has)
                    captureSystem = "onscreen";  // the format's default
            }
        }
    }

    void end(const XML_Char*)
    {
        const size_t depth = stack.size();
        const std::string e = stack.back();
        if (captureDepth == depth) {
            captureDepth = 0;
            const std::string value = trimmed(capture);
            if (!value.empty()) {
                Text t{captureLang, value};
                if (inChannel)
                    channel.displayNames.push_back(t);
                else if (e == "title")
                    programme.titles.push_back(t);
                else if (e == "sub-title")
                    programme.subTitles.push_back(t);
                else if (e == "desc")
                    programme.descs.push_back(t);
                else if (e == "category")
                    programme.categories.push_back(t);
                else if (e == "episode-num")
                    programme.episodeNums.push_back({captureSystem, value});
                else if (e == "value")
                    programme.ratings.push_back({captureSystem, value});
            }
        }
        if (depth == 2 && e == "channel" && inChannel) {
            inChannel = false;
            if (!channelIds.insert(channel.id).second)
                return stopAtLine("a second channel element with the id \"" + channel.id + "\"");
            doc->channels.push_back(channel);
        } else if (depth == 2 && e == "programme" && inProgramme) {
            inProgramme = false;
            if (programme.titles.empty())
                return stop(describe(name, programme) + ": no title");
            doc->programmes.push_back(programme);
        }
        stack.pop_back();
    }
};

void XMLCALL onStart(void* data, const XML_Char* el, const XML_Char** attrs)
{
    static_cast<Reader*>(data)->start(el, attrs);
}

void XMLCALL onEnd(void* data, const XML_Char* el) { static_cast<Reader*>(data)->end(el); }

void XMLCALL onText(void* data, const XML_Char* s, int len)
{
    Reader* r = static_cast<Reader*>(data);
    if (r->captureDepth && r->captureDepth == r->stack.size())
        r->capture.append(s, static_cast<size_t>(len));
}

void XMLCALL onSkippedEntity(void* data, const XML_Char* entity, int isParameter)
{
    Reader* r = static_cast<Reader*>(data);
    r->stopAtLine(std::string("the entity ") + (isParameter ? "%" : "&") + entity +
                  "; is not declared in the document (velmfeed reads no external DTD; declare it in the "
                  "document or write the character itself)");
}

// Encodings expat does not know itself: single-byte charsets, each byte's
// character looked up with the C library's converter.
int XMLCALL onUnknownEncoding(void* data, const XML_Char* encoding, XML_Encoding* info)
{
    Reader* r = static_cast<Reader*>(data);
    const std::string enc = encoding;
    const std::string advice = "; convert the file to UTF-8 (e.g. iconv -f " + enc + " -t UTF-8)";
    iconv_t cd = iconv_open("UTF-32BE", enc.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        r->encodingNote = "the encoding \"" + enc + "\" the document declares is unknown to the C library" + advice;
        return XML_STATUS_ERROR;
    }
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        unsigned char outBytes[16];
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(outBytes);
        size_t inLeft = 1, outLeft = sizeof outBytes;
        const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (rc == static_cast<size_t>(-1) && errno == EINVAL) {
            ok = false;  // the byte begins a longer sequence
            break;
        }
        if (rc == static_cast<size_t>(-1)) {
            info->map[b] = -1;  // no character: an error where it appears
            continue;
        }
        iconv(cd, nullptr, nullptr, &outp, &outLeft);
        const size_t produced = sizeof outBytes - outLeft;
        if (produced != 4) {
            ok = false;  // a shift byte, or one byte giving several characters
            break;
        }
        const uint32_t cp = static_cast<uint32_t>(outBytes[0]) << 24 | static_cast<uint32_t>(outBytes[1]) << 16 |
                            static_cast<uint32_t>(outBytes[2]) << 8 | outBytes[3];
        info->map[b] = cp > 0xFFFF ? -1 : static_cast<int>(cp);
    }
    iconv_close(cd);
    if (!ok) {
        r->encodingNote = "the encoding \"" + enc +
                          "\" the document declares is not a single-byte charset, which is all velmfeed reads "
                          "besides UTF-8, UTF-16, ISO-8859-1 and US-ASCII" + advice;
        return XML_STATUS_ERROR;
    }
    // The markup characters must be their ASCII bytes.
    for (int b = 0x20; b < 0x7F; ++b)
        if (!strchr("$@\\^`{}~", b) && info->map[b] != b) {
            r->encodingNote = "the encoding \"" + enc + "\" does not keep the ASCII characters XML needs" + advice;
            return XML_STATUS_ERROR;
        }
    for (int b : {0x09, 0x0A, 0x0D})
        if (info->map[b] != b) {
            r->encodingNote = "the encoding \"" + enc + "\" does not keep the ASCII characters XML needs" + advice;
            return XML_STATUS_ERROR;
        }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

}  // namespace

std::string describe(const std::string& name, const Programme& p)
{
    return name + ":" + std::to_string(p.line) + ": programme on \"" + p.channel + "\" at \"" + p.startText + "\"";
}

bool parseTime(const std::string& text, int64_t& out, std::string* why)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits > 14)
        return fail(why, "more than the 14 digits of YYYYMMDDhhmmss");
    if (digits < 4 || digits % 2)
        return fail(why, "expected YYYYMMDDhhmmss or an initial part of it (YYYY, YYYYMM, ... YYYYMMDDhhmm)");
    int f[6] = {0, 1, 1, 0, 0, 0};
    f[0] = std::stoi(text.substr(0, 4));
    for (size_t i = 4, k = 1; i < digits; i += 2, ++k)
        f[k] = std::stoi(text.substr(i, 2));
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > daysInMonth(f[0], f[1]) || f[3] > 23 || f[4] > 59 ||
        f[5] > 59)
        return fail(why, "no such date or time of day");
    size_t pos = digits;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    const std::string zone = text.substr(pos);
    int64_t offset = 0;
    if (!zone.empty()) {
        static const std::map<std::string, int> named = {{"UTC", 0},      {"GMT", 0},     {"Z", 0},
                                                         {"WET", 0},      {"BST", 3600},  {"WEST", 3600},
                                                         {"CET", 3600},   {"CEST", 7200}, {"EET", 7200},
                                                         {"EEST", 10800}};
        auto it = named.find(zone);
        if (it != named.end()) {
            offset = it->second;
        } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
                   zone.find_first_not_of("0123456789", 1) == std::string::npos) {
            const int hh = std::stoi(zone.substr(1, 2)), mm = std::stoi(zone.substr(3, 2));
            if (hh > 23 || mm > 59)
                return fail(why, "zone offset " + zone + " out of range");
            offset = (zone[0] == '-' ? -1 : 1) * static_cast<int64_t>(hh * 3600 + mm * 60);
        } else {
            return fail(why, "unknown time zone \"" + zone +
                                 "\" (give an offset such as +0100, or UTC, GMT, WET, BST, WEST, CET, CEST, EET, "
                                 "EEST)");
        }
    }
    const int64_t t =
        daysFromCivil(f[0], f[1], f[2]) * 86400 + f[3] * 3600 + f[4] * 60 + f[5] - offset;
    if (t < 0 || t > maxReceiverTime)
        return fail(why, "outside 1970-01-01T00:00:00Z to 2038-01-19T03:14:07Z, the times a receiver's 32-bit "
                         "clock holds");
    out = t;
    return true;
}

bool readDocument(const std::string& bytes, const std::string& name, Document& out, std::string* error)
{
    Reader r;
    r.name = name;
    r.doc = &out;
    out = Document();
    r.parser = XML_ParserCreate(nullptr);
    if (!r.parser)
        return fail(error, name + ": cannot start the XML parser");
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(r.parser, onText);
    XML_SetSkippedEntityHandler(r.parser, onSkippedEntity);
    XML_SetUnknownEncodingHandler(r.parser, onUnknownEncoding, &r);
    // Parsed in pieces, as XML_Parse takes an int length.
    const size_t piece = 1 << 20;
    bool ok = true;
    size_t pos = 0;
    do {
        const size_t n = std::min(piece, bytes.size() - pos);
        const bool last = pos + n == bytes.size();
        if (XML_Parse(r.parser, bytes.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        pos += n;
    } while (pos < bytes.size());
    if (!ok && r.error.empty()) {
        const XML_Error code = XML_GetErrorCode(r.parser);
        const std::string where = name + ":" + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": ";
        if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
            r.error = where + (r.encodingNote.empty() ? XML_ErrorString(code) : r.encodingNote);
        } else if (code == XML_ERROR_INVALID_TOKEN) {
            // Name the byte when it is not ASCII: a file in another encoding than it declares.
            const XML_Index at = XML_GetCurrentByteIndex(r.parser);
            std::string byteNote;
            for (XML_Index i = at; i >= 0 && i < static_cast<XML_Index>(bytes.size()) && i < at + 4; ++i)
                if (static_cast<unsigned char>(bytes[static_cast<size_t>(i)]) >= 0x80) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[static_cast<size_t>(i)]));
                    byteNote = std::string(": the byte ") + hex +
                               " is not valid in the document's encoding (UTF-8 unless its XML declaration names "
                               "another)";
                    break;
                }
            r.error = where + "column " + std::to_string(XML_GetCurrentColumnNumber(r.parser) + 1) + ": " +
                      XML_ErrorString(code) + byteNote;
        } else {
            r.error = where + "column " + std::to_string(XML_GetCurrentColumnNumber(r.parser) + 1) + ": " +
                      XML_ErrorString(code);
            if (code == XML_ERROR_UNDEFINED_ENTITY)
                r.error += " (only the five XML entities and those the document declares are known)";
        }
    }
    if (!ok && r.inProgramme && r.error.find(": programme on ") == std::string::npos)
        r.error += " (in the programme on \"" + r.programme.channel + "\" at \"" + r.programme.startText +
                   "\" of line " + std::to_string(r.programme.line) + ")";
    XML_ParserFree(r.parser);
    if (!r.error.empty())
        return fail(error, r.error);
    if (bytes.empty())
        return fail(error, name + ": empty, not an XMLTV document");
    for (const Programme& p : out.programmes)
        if (!r.channelIds.count(p.channel))
            return fail(error, describe(name, p) + ": no channel element has the id \"" + p.channel + "\"");
    return true;
}

}  // namespace feed::xmltv
