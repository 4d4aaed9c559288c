/*
 * Reads an XMLTV document handed over in pieces and passes each complete channel and programme to
 * a Handler. DocumentReader::feed holds back the first 4096 bytes so decide can read the XML
 * declaration. decide then picks how bytes reach expat: unchanged, through windows1252ToUtf8, or
 * through iconv. The expat callbacks start, text and end keep an element stack, capture the text
 * of chosen elements, and check each channel or programme when it closes. The first fault is kept
 * in Impl::error and stops the parser. finish flushes the conversion, ends the parse and checks
 * that every programme's channel id had a channel element somewhere in the document. After finish
 * or a fault, feed and finish only return false.
 */
#include "tools/listing/xmltv_reader.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "tools/listing/text_checks.h"

namespace feed::xmltv {
namespace {

constexpr int64_t maxReceiverTime = 2147483647;  // 2038-01-19T03:14:07Z

// Blanks are space, tab, CR and LF. A string of nothing else gives "".
std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// m must be 1 to 12. parseTime tests the month first in its condition, so an out-of-range month
// never reaches the table. Leap years follow the Gregorian rule: 2000 has 29 days in February,
// 1900 has 28.
int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Stores the reason only when the caller asked for one, and returns false so callers can write
// "return fail(...)".
bool fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

// Drops the end of UTF-8 text cut in the middle of a character.
void dropCutCharacter(std::string& s)
{
    // Walks back over at most three continuation bytes to the lead byte and drops the character
    // when its lead byte asks for more bytes than remain. "…C3" loses the C3. "…C3 A9" is kept,
    // because at back = 2 the length 2 is not more than 2.
    for (size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        const uint8_t c = static_cast<uint8_t>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: its lead byte lies before
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back)
            s.resize(s.size() - back);
        return;
    }
}

// expat's attrs is a null-ended list of name, value pairs. present tells an absent attribute from
// one set to "", since both return "".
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

// Programmes (or channels) named in a warning: the first three, then the count.
struct NamedList {
    size_t count = 0;
    std::string first;
    void add(const std::string& label)
    {
        // Every label is counted, but only the first three are kept as text.
        if (++count <= 3)
            first += (first.empty() ? "" : ", ") + label;
    }
    // Five adds of a to e give "a, b, c, ... (5 in all)".
    std::string text() const { return first + (count > 3 ? ", ... (" + std::to_string(count) + " in all)" : ""); }
};

// The encoding an XML declaration in ASCII bytes names (after a UTF-8 byte
// order mark, if any), or "" when there is no such declaration.
std::string declaredEncoding(const std::string& bytes)
{
    // A UTF-8 byte order mark is skipped, so a declaration after it is still found.
    size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (bytes.compare(at, 5, "<?xml") != 0)
        return std::string();
    const size_t end = bytes.find("?>", at);
    // The "?>" must lie within 1024 bytes of "<?xml", or there is taken to be no declaration.
    if (end == std::string::npos || end - at > 1024)
        return std::string();
    const std::string decl = bytes.substr(at, end - at);
    // The attribute value is read in the XML way: blanks, "=", blanks, then a value in single or
    // double quotes up to the matching quote. An unclosed quote gives "".
    size_t key = decl.find("encoding");
    if (key == std::string::npos)
        return std::string();
    key = decl.find_first_not_of(" \t\r\n", key + 8);
    if (key == std::string::npos || decl[key] != '=')
        return std::string();
    key = decl.find_first_not_of(" \t\r\n", key + 1);
    if (key == std::string::npos || (decl[key] != '"' && decl[key] != '\''))
        return std::string();
    const size_t close = decl.find(decl[key], key + 1);
    return close == std::string::npos ? std::string() : decl.substr(key + 1, close - key - 1);
}

// The encodings expat reads itself.
bool readByExpat(const std::string& encoding)
{
    std::string e;
    // Compares in ASCII upper case, so "utf-8" and "Utf-16le" count too.
    for (char c : encoding)
        e += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return e == "UTF-8" || e == "UTF-16" || e == "UTF-16BE" || e == "UTF-16LE" || e == "ISO-8859-1" ||
           e == "US-ASCII";
}

// The names of ISO-8859-1 (IANA's and the C library's), which browsers read
// as windows-1252.
bool isLatin1Label(const std::string& encoding)
{
    std::string e;
    // Lowercases ASCII, then needs an exact match with one of the labels.
    for (char c : encoding)
        e += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const char* const labels[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso88591", "iso_8859-1:1987",
                                         "iso-ir-100", "latin1",    "latin-1",    "l1",       "cp819",
                                         "ibm819",     "csisolatin1"};
    for (const char* l : labels)
        if (e == l)
            return true;
    return false;
}

}  // namespace

// failed looks for ": programme on " in an error to tell whether the message already names its
// programme.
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
    // Fields not given keep these defaults: month 1, day 1, 00:00:00. So "YYYY" alone means the
    // first second of that year.
    int f[6] = {0, 1, 1, 0, 0, 0};
    f[0] = std::stoi(text.substr(0, 4));
    // i walks the digits two at a time after the year, and k is the field they fill. 12 digits
    // fill year to minute.
    for (size_t i = 4, k = 1; i < digits; i += 2, ++k)
        f[k] = std::stoi(text.substr(i, 2));
    // f[1] is tested before daysInMonth is called, so the month index into its table is always 1
    // to 12. The day check also rejects February 29 of a year that is not a leap year.
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > daysInMonth(f[0], f[1]) || f[3] > 23 || f[4] > 59 ||
        f[5] > 59)
        return fail(why, "no such date or time of day");
    size_t pos = digits;
    // Blanks between the time and the zone are allowed, as in "… +0100".
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    const std::string zone = text.substr(pos);
    int64_t offset = 0;
    if (!zone.empty()) {
        // Offsets are in seconds east of UTC. Only these names are known; anything else must be a
        // numeric offset.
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
    // The fields are checked above: timegm has nothing to normalise.
    struct tm tm = {};
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    // The fields are local time at the given offset, so UTC is the local time minus the offset:
    // 12:00 at +0100 is 11:00 UTC.
    const int64_t t = static_cast<int64_t>(timegm(&tm)) - offset;
    // Checked after the zone is applied, so a time just inside the range in local time can still
    // fall outside it in UTC.
    if (t < 0 || t > maxReceiverTime)
        return fail(why, "outside 1970-01-01T00:00:00Z to 2038-01-19T03:14:07Z, the times a receiver's 32-bit "
                         "clock holds");
    out = t;
    return true;
}


// Reads the document's elements as expat delivers them; the document comes
// in pieces and, when expat does not read its encoding itself, converted to
// UTF-8 piece by piece (windows-1252 for the ISO-8859-1 labels, else iconv).
struct DocumentReader::Impl {
    // sniffing lasts until decide runs. direct passes bytes to expat as they come. windows1252
    // translates each piece with windows1252ToUtf8. converted sends the bytes through iconv via
    // carry.
    enum Mode { sniffing, direct, windows1252, converted };

    std::string name;
    Handler* handler = nullptr;
    std::vector<std::string>* warnings = nullptr;
    XML_Parser parser = nullptr;
    Mode mode = sniffing;
    std::string error;  // the first fault; reading stops there
    // Set by finish; after that feed and finish refuse further input.
    bool finished = false;

    // The start of the document until the encoding is known.
    std::string prefix;
    // The encoding the XML declaration names, or "" when it names none.
    std::string encoding;
    // (iconv_t)-1 is iconv_open's failure value, so here it means no converter is open.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::string carry;          // the start of a multi-byte sequence the last piece cut off
    uint64_t rawOffset = 0;     // document bytes converted so far
    long rawLines = 0;          // newlines among them (while a line may still be needed)
    // Set at the first byte from 0x80 to 0x9F in windows1252 mode. Only one warning is given, and
    // rawLines stops counting from then on.
    bool c1Seen = false;
    // Bytes received through feed, before any conversion.
    uint64_t total = 0;

    // The element stack and the text being collected, at depth captureDepth.
    std::vector<std::string> stack;
    // 0 when no element's text is being captured; otherwise the stack depth of the capturing
    // element.
    size_t captureDepth = 0;
    std::string capture, captureLang, captureSystem;
    // Set when text had to be dropped at maxTextBytes, so end trims a cut character and records a
    // warning.
    bool captureCut = false;
    bool inProgramme = false, inChannel = false;
    Programme programme;
    Channel channel;
    // Ids of the channel elements read so far. A second element with the same id stops the read.
    std::set<std::string> channelIds;
    // The first programme of each channel id that had no channel element yet
    // (its place in the document and its name), for the check at the end.
    std::map<std::string, std::pair<size_t, std::string>> undeclared;
    // The number of programmes that have closed. It orders the entries of undeclared by their
    // place in the document.
    size_t programmes = 0;
    NamedList cutTexts;

    // Frees whichever of the expat parser and the iconv converter decide created.
    ~Impl()
    {
        if (parser)
            XML_ParserFree(parser);
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser)); }

    // Only the first reason is kept. XML_StopParser makes the running XML_Parse return an error,
    // and parseError then leaves this reason in place.
    void stop(const std::string& why)
    {
        if (error.empty())
            error = why;
        XML_StopParser(parser, XML_FALSE);
    }
    void stopAtLine(const std::string& why) { stop(name + ":" + std::to_string(line()) + ": " + why); }

    // Each element is pushed here and popped in end, so stack.size() is the current depth: 1 for
    // <tv>, 2 for channel or programme, 3 for their fields.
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
            // The id is trimmed, so an id of blanks counts as missing.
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
            // programme.hasStop records whether a stop attribute was present at all.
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
                // A stop equal to the start is allowed; only a stop earlier than the start is
                // refused.
                if (programme.stop < programme.start)
                    return stop(describe(name, programme) + ": stop \"" + programme.stopText +
                                "\" is before the start");
            }
            return;
        }
        // Text is captured from <display-name> in a channel, from the five listed elements
        // directly inside a programme, and from <value> inside a programme's <rating>. stack[2] is
        // the depth-3 element there: tv, programme, rating.
        const bool textOfChannel = inChannel && depth == 3 && e == "display-name";
        const bool textOfProgramme =
            inProgramme && depth == 3 &&
            (e == "title" || e == "sub-title" || e == "desc" || e == "category" || e == "episode-num");
        const bool ratingValue = inProgramme && depth == 4 && e == "value" && stack[2] == "rating";
        // The rating's system is noted when <rating> opens, so its <value> at depth 4 is stored
        // with it. A missing system gives "".
        if (inProgramme && depth == 3 && e == "rating")
            captureSystem = attribute(attrs, "system");
        if (textOfChannel || textOfProgramme || ratingValue) {
            captureDepth = depth;
            capture.clear();
            captureCut = false;
            // Each captured element brings its own lang. A missing lang gives "", which pick can
            // only reach through its fall-back to the first text.
            captureLang = trimmed(attribute(attrs, "lang"));
            if (e == "episode-num") {
                bool has = false;
                captureSystem = trimmed(attribute(attrs, "system", &has));
                if (!has)
                    captureSystem = "onscreen";  // the format's default
            }
        }
    }

    // Collects a piece of the captured element's text: leading blanks
    // dropped as they come, nothing kept beyond maxTextBytes.
    void text(const XML_Char* s, size_t len)
    {
        // Blanks are dropped only while nothing has been kept yet. A run of blanks that expat
        // delivers over several calls is all dropped until the first other character.
        if (capture.empty()) {
            while (len && (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')) {
                ++s;
                --len;
            }
        }
        // Once capture is full, len becomes 0: later pieces add nothing but keep captureCut set.
        if (capture.size() + len > maxTextBytes) {
            len = maxTextBytes - capture.size();
            captureCut = true;
        }
        capture.append(s, len);
    }

    void end(const XML_Char*)
    {
        const size_t depth = stack.size();
        const std::string e = stack.back();
        // The element that closes is the one being captured. Children of a captured element do not
        // reach here, because onText takes only text at captureDepth itself.
        if (captureDepth == depth) {
            captureDepth = 0;
            if (captureCut) {
                // Between characters: a cut through one would make it invalid.
                dropCutCharacter(capture);
                const std::string where = inChannel ? "channel \"" + channel.id + "\" (line " + std::to_string(channel.line) + ")"
                                                    : "\"" + programme.channel + "\" at \"" + programme.startText +
                                                          "\" (line " + std::to_string(programme.line) + ")";
                cutTexts.add("<" + e + "> of " + where);
            }
            // Trailing blanks go here, after the last piece. Texts that are blank or empty are not
            // stored.
            const std::string value = trimmed(capture);
            capture.clear();
            // Frees the capture's memory, which can reach maxTextBytes, before the next element.
            capture.shrink_to_fit();
            if (!value.empty()) {
                Text t{captureLang, value};
                // In a channel only <display-name> is captured, so any value there is a display
                // name.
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
            // insert reports false for an id already seen, which refuses the second element.
            if (!channelIds.insert(channel.id).second)
                return stopAtLine("a second channel element with the id \"" + channel.id + "\"");
            std::string why;
            if (!handler->channel(channel, &why))
                return stop(why);
        } else if (depth == 2 && e == "programme" && inProgramme) {
            inProgramme = false;
            if (programme.titles.empty())
                return stop(describe(name, programme) + ": no title");
            ++programmes;
            // Only the first programme of an id without a channel element yet is recorded, with
            // its place in order. finish checks channelIds again, so a channel element later in
            // the document still covers it.
            if (!channelIds.count(programme.channel) && !undeclared.count(programme.channel))
                undeclared[programme.channel] = {programmes, describe(name, programme)};
            std::string why;
            if (!handler->programme(programme, &why))
                return stop(why);
        }
        stack.pop_back();
    }

    // data is the Impl given to XML_SetUserData in decide. These static functions only forward
    // expat's calls to it.
    static void XMLCALL onStart(void* data, const XML_Char* el, const XML_Char** attrs)
    {
        static_cast<Impl*>(data)->start(el, attrs);
    }
    static void XMLCALL onEnd(void* data, const XML_Char* el) { static_cast<Impl*>(data)->end(el); }
    static void XMLCALL onText(void* data, const XML_Char* s, int len)
    {
        Impl* r = static_cast<Impl*>(data);
        // Text is taken only when the captured element is the innermost one open, so text inside
        // nested elements is left out.
        if (r->captureDepth && r->captureDepth == r->stack.size())
            r->text(s, static_cast<size_t>(len));
    }
    // expat reports here an entity it did not expand because its declaration is not in the
    // document. The read stops with a message naming the entity.
    static void XMLCALL onSkippedEntity(void* data, const XML_Char* entity, int isParameter)
    {
        Impl* r = static_cast<Impl*>(data);
        r->stopAtLine(std::string("the entity ") + (isParameter ? "%" : "&") + entity +
                      "; is not declared in the document (velmfeed reads no external DTD; declare it in the "
                      "document or write the character itself)");
    }

    // Like the free fail, but it keeps the first reason in error instead of an out-parameter.
    bool fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        return false;
    }

    // Once the start of the document is in: how to read it.
    bool decide()
    {
        // prefix holds at most the first few KiB of the document, enough for declaredEncoding's
        // 1024-byte limit after a mark.
        encoding = declaredEncoding(prefix);
        const bool bom = prefix.compare(0, 3, "\xEF\xBB\xBF") == 0;
        // With a UTF-8 byte order mark a Latin-1 label skips this branch and is handled by the
        // next ones.
        if (isLatin1Label(encoding) && !bom) {
            // ISO-8859-1 with bytes of windows-1252's printable range:
            // windows-1252 (the same characters for every other byte).
            mode = windows1252;
        } else if (!encoding.empty() && !readByExpat(encoding)) {
            // Any other encoding expat does not read itself is converted to UTF-8 by the C
            // library.
            cd = iconv_open("UTF-8", encoding.c_str());
            if (cd == reinterpret_cast<iconv_t>(-1))
                return fail(name + ":1: the encoding \"" + encoding +
                            "\" the document declares is unknown to the C library's iconv; convert the file to UTF-8");
            mode = converted;
        } else {
            mode = direct;
        }
        // In the windows1252 and converted modes expat is told the input is UTF-8, which overrides
        // the declaration it will still see. In direct mode it follows the declaration or byte
        // order mark itself.
        parser = XML_ParserCreate(mode == direct ? nullptr : "UTF-8");
        if (!parser)
            return fail(name + ": cannot start the XML parser");
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, onStart, onEnd);
        XML_SetCharacterDataHandler(parser, onText);
        XML_SetSkippedEntityHandler(parser, onSkippedEntity);
        return true;
    }

    // The fault expat found, named as the reader names faults.
    void parseError()
    {
        // A reason set by stop wins over expat's own code for the stopped parse.
        if (!error.empty())
            return;
        const XML_Error code = XML_GetErrorCode(parser);
        const std::string where = name + ":" + std::to_string(XML_GetCurrentLineNumber(parser)) + ": ";
        if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
            error = where + XML_ErrorString(code) + " (convert the file to UTF-8)";
        } else if (code == XML_ERROR_INVALID_TOKEN) {
            // Name the byte when it is not ASCII: a file in another encoding than it declares.
            int offset = 0, size = 0;
            // XML_GetInputContext returns expat's input buffer and the offset of the current
            // position in it. Up to four bytes from there are searched for one of 0x80 or above.
            const char* context = XML_GetInputContext(parser, &offset, &size);
            std::string byteNote;
            for (int i = offset; context && i >= 0 && i < size && i < offset + 4; ++i)
                if (static_cast<unsigned char>(context[i]) >= 0x80) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(context[i]));
                    byteNote = std::string(": the byte ") + hex +
                               " is not valid in the document's encoding (UTF-8 unless its XML declaration names "
                               "another)";
                    break;
                }
            // expat counts columns from 0, so 1 is added to count them from 1.
            error = where + "column " + std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                    XML_ErrorString(code) + byteNote;
        } else {
            error = where + "column " + std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                    XML_ErrorString(code);
            if (code == XML_ERROR_UNDEFINED_ENTITY)
                error += " (only the five XML entities and those the document declares are known)";
        }
    }

    // Expat reads the next bytes (in pieces: XML_Parse takes an int length).
    bool parse(const char* bytes, size_t n, bool last)
    {
        const size_t piece = 1 << 20;
        // The do-while calls XML_Parse even for n == 0. finish ends the parse that way with
        // nullptr, 0 and last set.
        do {
            const size_t k = std::min(piece, n);
            if (XML_Parse(parser, bytes, static_cast<int>(k), last && k == n) != XML_STATUS_OK) {
                parseError();
                return false;
            }
            bytes += k;
            n -= k;
        } while (n);
        return true;
    }

    // A byte the declared encoding does not have, at 'at' in the document,
    // 'line' its line.
    bool badByte(unsigned char byte, long line)
    {
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02X", byte);
        return fail(name + ":" + std::to_string(line) + ": the byte " + hex + " is not valid in the encoding \"" +
                    encoding + "\" the document declares");
    }

    // Converts what iconv can of carry and parses it; at the end ('last') an
    // incomplete sequence left over is a bad byte.
    bool convertCarry(bool last)
    {
        // iconv advances in and inLeft as it consumes carry, so carry.size() - inLeft is what was
        // converted.
        char* in = &carry[0];
        size_t inLeft = carry.size();
        char buffer[16384];
        bool bad = false;
        while (inLeft) {
            char* outp = buffer;
            size_t outLeft = sizeof buffer;
            // errno is saved at once, because parse and its callbacks may change it before it is
            // tested.
            const size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
            const int err = errno;
            // Output is parsed before the iconv result is looked at. Everything converted before a
            // bad byte reaches expat first, and a fault expat finds there is reported before the
            // bad byte.
            if (!parse(buffer, sizeof buffer - outLeft, false))
                return false;
            // E2BIG only means the 16 KiB buffer filled, so the loop runs again for the rest.
            if (rc == static_cast<size_t>(-1) && err != E2BIG) {
                // EILSEQ, or EINVAL: a sequence the piece cuts off, which the
                // next piece completes unless this is the end.
                bad = err != EINVAL || last;
                break;
            }
        }
        const size_t done = carry.size() - inLeft;
        const long lines = static_cast<long>(std::count(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(done), '\n'));
        if (bad)
            return badByte(static_cast<unsigned char>(carry[done]), 1 + rawLines + lines);
        rawLines += lines;
        rawOffset += done;
        // What is left is an incomplete sequence. The next piece is appended to it, and conversion
        // starts again at its start.
        carry.erase(0, done);
        return true;
    }

    // The next bytes of the document, the encoding known.
    bool take(const char* bytes, size_t n)
    {
        // Called only after decide has set the mode; the sniffing case returns false.
        switch (mode) {
        case direct:
            return parse(bytes, n, false);
        case windows1252: {
            if (!c1Seen) {
                const char* c1 = std::find_if(bytes, bytes + n, [](char c) {
                    return static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F;
                });
                if (c1 != bytes + n) {
                    c1Seen = true;
                    if (warnings) {
                        char hex[8];
                        snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(*c1));
                        // rawLines holds the newlines of earlier pieces, which are counted only
                        // until the first byte from 0x80 to 0x9F is seen.
                        const long line = 1 + rawLines + std::count(bytes, c1, '\n');
                        warnings->push_back(name + ":" + std::to_string(line) + ": the document declares \"" +
                                            encoding + "\" but holds bytes 0x80 to 0x9F (" + hex +
                                            " first here), which are windows-1252's; read as windows-1252, as "
                                            "browsers read that label (declare encoding=\"windows-1252\" to say "
                                            "so)");
                    }
                } else {
                    rawLines += std::count(bytes, bytes + n, '\n');
                }
            }
            // windows-1252 is one byte per character, so a piece can be converted on its own
            // wherever it was cut.
            const std::string utf8 = windows1252ToUtf8(std::string(bytes, n));
            return parse(utf8.data(), utf8.size(), false);
        }
        case converted:
            carry.append(bytes, n);
            return convertCarry(false);
        case sniffing:
            break;
        }
        return false;
    }

    // Where the fault lies when it lies inside a programme that no message names yet.
    bool failed()
    {
        if (inProgramme && error.find(": programme on ") == std::string::npos)
            error += " (in the programme on \"" + programme.channel + "\" at \"" + programme.startText +
                     "\" of line " + std::to_string(programme.line) + ")";
        return false;
    }
};

// The reader keeps the handler by pointer, so the handler must outlive it. The warnings vector may
// be null, and then no warnings are kept.
DocumentReader::DocumentReader(const std::string& name, Handler& handler, std::vector<std::string>* warnings)
    : impl_(new Impl)
{
    impl_->name = name;
    impl_->handler = &handler;
    impl_->warnings = warnings;
}

DocumentReader::~DocumentReader() = default;

bool DocumentReader::feed(const char* bytes, size_t n, std::string* error)
{
    Impl& r = *impl_;
    bool ok = r.error.empty() && !r.finished;
    if (ok) {
        r.total += n;
        // Small pieces pile up in prefix until 4096 bytes are in. Then decide runs, and prefix is
        // emptied and passed on through take as the first input.
        if (r.mode == Impl::sniffing) {
            // The XML declaration lies in the first 1,029 bytes or counts as none.
            r.prefix.append(bytes, n);
            if (r.prefix.size() >= 4096) {
                ok = r.decide();
                std::string start;
                start.swap(r.prefix);
                ok = ok && r.take(start.data(), start.size());
            }
        } else {
            ok = r.take(bytes, n);
        }
        // Any failure, from decide, take or the handler, gets the programme's place added when it
        // lies in one.
        if (!ok)
            r.failed();
    }
    if (!ok && error)
        *error = r.error;
    return ok;
}

bool DocumentReader::finish(std::string* error)
{
    Impl& r = *impl_;
    const auto fail = [&] {
        if (error)
            *error = r.error;
        return false;
    };
    if (!r.error.empty() || r.finished)
        return fail();
    r.finished = true;
    // A document shorter than 4096 bytes is still in prefix, so the encoding is decided here.
    if (r.mode == Impl::sniffing) {
        const bool decided = r.decide();
        std::string start;
        start.swap(r.prefix);
        if (!decided || !r.take(start.data(), start.size())) {
            r.failed();
            return fail();
        }
    }
    if (r.mode == Impl::converted) {
        // With last set, an incomplete sequence left at the end counts as a bad byte.
        if (!r.convertCarry(true)) {
            r.failed();
            return fail();
        }
        // The end of a stateful encoding's shift state.
        char buffer[64];
        char* outp = buffer;
        size_t outLeft = sizeof buffer;
        // With no input, iconv writes the bytes that return a stateful encoding to its initial
        // state.
        iconv(r.cd, nullptr, nullptr, &outp, &outLeft);
        if (!r.parse(buffer, sizeof buffer - outLeft, false)) {
            r.failed();
            return fail();
        }
    }
    // The final empty XML_Parse lets expat report an unclosed element or a document without any.
    if (!r.parse(nullptr, 0, true)) {
        r.failed();
        return fail();
    }
    if (r.total == 0) {
        r.error = r.name + ": empty, not an XMLTV document";
        return fail();
    }
    // A programme whose channel no channel element names, the first in the document.
    const std::pair<size_t, std::string>* first = nullptr;
    std::string id;
    // undeclared is ordered by id, so the smallest programme number picks the first such programme
    // in the document. Ids that a later channel element declared are skipped.
    for (const auto& [channel, programme] : r.undeclared)
        if (!r.channelIds.count(channel) && (!first || programme.first < first->first)) {
            first = &programme;
            id = channel;
        }
    if (first) {
        r.error = first->second + ": no channel element has the id \"" + id + "\"";
        return fail();
    }
    // Cut texts are only warned about; the read still succeeds.
    if (r.cutTexts.count && r.warnings)
        r.warnings->push_back(r.name + ": " + std::to_string(r.cutTexts.count) + " texts longer than " +
                              std::to_string(maxTextBytes) +
                              " bytes cut while reading (an event holds about 4,000 bytes of text): " +
                              r.cutTexts.text());
    return true;
}

namespace {

// Collects what a streaming read hands on into a Document.
class Collector : public Handler {
public:
    explicit Collector(Document& doc) : doc_(doc) {}
    bool channel(const Channel& c, std::string*) override
    {
        doc_.channels.push_back(c);
        return true;
    }
    bool programme(const Programme& p, std::string*) override
    {
        doc_.programmes.push_back(p);
        return true;
    }

private:
    Document& doc_;
};

}  // namespace

// out is cleared first. After a failure it holds the channels and programmes passed on before the
// fault.
bool readDocument(const std::string& bytes, const std::string& name, Document& out, std::string* error,
                  std::vector<std::string>* warnings)
{
    out = Document();
    Collector collect(out);
    DocumentReader reader(name, collect, warnings);
    // The whole document is fed in 64 KiB pieces through the same streaming path a caller of
    // DocumentReader uses.
    const size_t piece = 1 << 16;
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
        if (!reader.feed(bytes.data() + pos, std::min(piece, bytes.size() - pos), error))
            return false;
    return reader.finish(error);
}

}  // namespace feed::xmltv
