/*
 * Parses an XMLTV document from raw bytes into a Document of channels and programmes. Where expat
 * cannot read the declared encoding itself, the bytes are first converted to UTF-8. readDocument
 * takes the encoding from the XML declaration, converts through windows1252ToUtf8 or iconv when
 * needed, and feeds the text to expat in pieces. expat's callbacks drive one Reader, whose element
 * stack and capture state gather the text of chosen child elements into the open channel or
 * programme. Reader keeps only the first error and halts expat there; readDocument then adds line,
 * column, byte or programme context to it.
 */
#include "tools/xmltv_reader.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "tools/text_checks.h"

namespace feed::xmltv {
namespace {

constexpr int64_t maxReceiverTime = 2147483647;  // 2038-01-19T03:14:07Z

// Strips space, tab, CR and LF from both ends; a string of blanks only gives an empty string,
// which callers treat like an absent value.
std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// Month m runs 1 to 12. Leap years follow the Gregorian rule, so a year divisible by 100 but not
// by 400 keeps a 28-day February, and one divisible by 400 gets 29.
int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Stores the reason only when the caller passed somewhere to put it, and always returns false, so
// error paths read as return fail(...).
bool fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

// expat passes attributes as a null-terminated array of alternating names and values, hence the
// step of 2. A missing attribute yields an empty string; 'present' tells that apart from an
// attribute given empty.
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

// Parse state shared by expat's callbacks: the open element names, the text being gathered, and
// the channel or programme being built. A record is copied into the Document only when its element
// closes without error.
struct Reader {
    XML_Parser parser = nullptr;
    std::string name;
    Document* doc = nullptr;
    std::string error;         // the first fault; parsing stops there
    // Names of the open elements, root first, so its size is the current depth and the root <tv>
    // is depth 1.
    std::vector<std::string> stack;
    // The element whose text is being collected, at depth captureDepth.
    size_t captureDepth = 0;
    // captureLang is the lang attribute of the captured element. captureSystem is the system
    // attribute of an episode-num, or of the rating that encloses a value.
    std::string capture, captureLang, captureSystem;
    // True while a top-level channel or programme element is open; they decide which record
    // captured text is filed into.
    bool inProgramme = false, inChannel = false;
    Programme programme;
    Channel channel;
    // Each channel id seen so far, used to refuse duplicates and, after the parse, to check every
    // programme's channel.
    std::set<std::string> channelIds;

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser)); }

    // Later callbacks can still run before expat returns, so only the first reason is kept. A
    // non-resumable stop makes XML_Parse report failure, and readDocument then prefers this text
    // over expat's own error.
    void stop(const std::string& why)
    {
        if (error.empty())
            error = why;
        XML_StopParser(parser, XML_FALSE);
    }
    void stopAtLine(const std::string& why) { stop(name + ":" + std::to_string(line()) + ": " + why); }

    // Runs for each start tag. At depth 2 it opens a channel or programme record and checks its
    // required attributes at once, so errors carry the tag's line. Deeper elements only arm text
    // capture, and any other element is just pushed.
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
            // The stop attribute is optional; hasStop records whether it was given, so that a
            // schedule can use the next programme's start instead.
            programme.stopText = attribute(attrs, "stop", &programme.hasStop);
            if (!hasChannel || programme.channel.empty())
                return stopAtLine("a programme without a channel");
            if (!hasStart)
                return stop(describe(name, programme) + ": no start time");
            std::string why;
            // Times are parsed at the start tag so a bad time is reported with the programme's
            // line, before any of its children are read.
            if (!parseTime(programme.startText, programme.start, &why))
                return stop(describe(name, programme) + ": start \"" + programme.startText + "\": " + why);
            if (programme.hasStop) {
                if (!parseTime(programme.stopText, programme.stop, &why))
                    return stop(describe(name, programme) + ": stop \"" + programme.stopText + "\": " + why);
                // A stop equal to the start passes here; only a stop strictly earlier is refused.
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
        // A rating's text lies in its <value> child, one level deeper than the other fields, so
        // the depth-3 ancestor is checked through stack[2].
        const bool ratingValue = inProgramme && depth == 4 && e == "value" && stack[2] == "rating";
        // The rating's system is remembered at the <rating> tag for the value inside it; a missing
        // attribute leaves it empty.
        if (inProgramme && depth == 3 && e == "rating")
            captureSystem = attribute(attrs, "system");
        // Arming capture records the depth whose text onText gathers; text of children nested
        // deeper is not at that depth and is left out.
        if (textOfChannel || textOfProgramme || ratingValue) {
            captureDepth = depth;
            capture.clear();
            captureLang = trimmed(attribute(attrs, "lang"));
            // episode-num is both the captured element and the holder of the system attribute, so
            // its system is read here rather than from an enclosing element.
            if (e == "episode-num") {
                bool has = false;
                captureSystem = trimmed(attribute(attrs, "system", &has));
                if (!has)
                    captureSystem = "onscreen";  // the format's default
            }
        }
    }

    // Runs for each end tag; the closing element's name is taken from the top of the stack.
    // Captured text is filed first, and then a depth-2 channel or programme is completed.
    void end(const XML_Char*)
    {
        const size_t depth = stack.size();
        const std::string e = stack.back();
        // Capture ends only when the element that armed it closes. For example, <title> News
        // </title> adds {lang, "News"}, while <title>   </title> adds nothing.
        if (captureDepth == depth) {
            captureDepth = 0;
            const std::string value = trimmed(capture);
            if (!value.empty()) {
                Text t{captureLang, value};
                // In a channel only display-name is captured, so any text there is a display name;
                // in a programme the element name picks the list.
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
            // insert reports false when the id is already present, so the second element with that
            // id is refused at the line of its closing tag.
            if (!channelIds.insert(channel.id).second)
                return stopAtLine("a second channel element with the id \"" + channel.id + "\"");
            doc->channels.push_back(channel);
        } else if (depth == 2 && e == "programme" && inProgramme) {
            inProgramme = false;
            // Titles are checked once every child has been read; a title made only of blanks was
            // never added, so it counts as none.
            if (programme.titles.empty())
                return stop(describe(name, programme) + ": no title");
            doc->programmes.push_back(programme);
        }
        stack.pop_back();
    }
};

// expat calls this for each start tag; the user data is the Reader that readDocument registered.
void XMLCALL onStart(void* data, const XML_Char* el, const XML_Char** attrs)
{
    static_cast<Reader*>(data)->start(el, attrs);
}

void XMLCALL onEnd(void* data, const XML_Char* el) { static_cast<Reader*>(data)->end(el); }

// expat may split an element's text over several calls, so pieces are appended. Text outside a
// capture, or inside a child of the captured element, fails the depth test and is dropped.
void XMLCALL onText(void* data, const XML_Char* s, int len)
{
    Reader* r = static_cast<Reader*>(data);
    if (r->captureDepth && r->captureDepth == r->stack.size())
        r->capture.append(s, static_cast<size_t>(len));
}

// expat reports here a reference to an entity it has not seen declared, since no external DTD is
// loaded; the document is refused rather than the reference quietly dropped.
void XMLCALL onSkippedEntity(void* data, const XML_Char* entity, int isParameter)
{
    Reader* r = static_cast<Reader*>(data);
    r->stopAtLine(std::string("the entity ") + (isParameter ? "%" : "&") + entity +
                  "; is not declared in the document (velmfeed reads no external DTD; declare it in the "
                  "document or write the character itself)");
}

// The encoding an XML declaration in ASCII bytes names (after a UTF-8 byte
// order mark, if any), or "" when there is no such declaration.
std::string declaredEncoding(const std::string& bytes)
{
    // A leading UTF-8 byte order mark is skipped, so the declaration is looked for right after it.
    size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (bytes.compare(at, 5, "<?xml") != 0)
        return std::string();
    // The declaration must close within 1024 bytes of its start; otherwise no encoding is taken
    // from it.
    const size_t end = bytes.find("?>", at);
    if (end == std::string::npos || end - at > 1024)
        return std::string();
    const std::string decl = bytes.substr(at, end - at);
    // Only the first "encoding" inside the declaration counts. Blanks may surround '=', and the
    // value runs to the next quote of the same kind, so encoding = 'GBK' gives GBK.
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
    // Only ASCII letters are upper-cased, which makes the check case-insensitive; any name not
    // listed is sent through iconv instead.
    std::string e;
    for (char c : encoding)
        e += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return e == "UTF-8" || e == "UTF-16" || e == "UTF-16BE" || e == "UTF-16LE" || e == "ISO-8859-1" ||
           e == "US-ASCII";
}

// The names of ISO-8859-1 (IANA's and the C library's), which browsers read
// as windows-1252.
bool isLatin1Label(const std::string& encoding)
{
    // Lower-cased first, so "Latin1" and "latin1" match alike.
    std::string e;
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

// Any other encoding is converted to UTF-8 whole by the C library's iconv
// before expat reads it: single-byte charsets and multi-byte ones alike
// (GB2312, GBK, GB18030, Big5, Shift_JIS, EUC-KR, ...). Returns false when iconv
// does not know the encoding. Where a byte sequence is not valid in it,
// 'badAt' is its offset and 'out' holds what comes before it.
bool convertToUtf8(const std::string& bytes, const std::string& encoding, std::string& out, size_t& badAt)
{
    // Output passes through a fixed 16 KiB buffer. Each iconv call converts until the buffer fills
    // (E2BIG) or the input ends, and the loop repeats while input remains.
    badAt = std::string::npos;
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    // Reserving one and a half times the input is a first guess only; out still grows as needed.
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[16384];
    while (inLeft) {
        char* outp = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
        // errno is copied at once because the append below may change it.
        const int err = errno;
        // Output converted before an error is kept, so on a bad sequence 'out' holds the text up
        // to it.
        out.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1) && err != E2BIG) {
            badAt = bytes.size() - inLeft;  // EILSEQ, or EINVAL: a sequence cut off at the end
            break;
        }
    }
    if (badAt == std::string::npos) {
        // The end of a stateful encoding's shift state.
        char* outp = buffer;
        size_t outLeft = sizeof buffer;
        // Done only when all input converted: with null input, iconv writes whatever bytes return
        // a stateful encoding to its initial shift state.
        iconv(cd, nullptr, nullptr, &outp, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string describe(const std::string& name, const Programme& p)
{
    // Uses the start as written rather than as parsed, so the message quotes the file.
    return name + ":" + std::to_string(p.line) + ": programme on \"" + p.channel + "\" at \"" + p.startText + "\"";
}

// Counts the leading digits, which must be even and between 4 and 14. Fields not given keep their
// defaults of month 1, day 1 and zero time; for example, 10 digits set year, month, day and hour,
// with minutes and seconds 0.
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
    // Hour, minute and second come from digits only and cannot be negative, so only their upper
    // bounds are checked; a second of 60 is refused.
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > daysInMonth(f[0], f[1]) || f[3] > 23 || f[4] > 59 ||
        f[5] > 59)
        return fail(why, "no such date or time of day");
    size_t pos = digits;
    // Only spaces and tabs may separate the time from the zone, and the whole rest must be one
    // zone name or offset.
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    const std::string zone = text.substr(pos);
    int64_t offset = 0;
    if (!zone.empty()) {
        static const std::map<std::string, int> named = {{"UTC", 0},      {"GMT", 0},     {"Z", 0},
                                                         {"WET", 0},      {"BST", 3600},  {"WEST", 3600},
                                                         {"CET", 3600},   {"CEST", 7200}, {"EET", 7200},
                                                         {"EEST", 10800}};
        // Named zones are fixed offsets in seconds east of UTC, matched case-sensitively.
        auto it = named.find(zone);
        if (it != named.end()) {
            offset = it->second;
        } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
                   zone.find_first_not_of("0123456789", 1) == std::string::npos) {
            // The offset needs a sign and exactly four digits: "+0130" gives 1 * (3600 + 1800) =
            // 5400 seconds.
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
    // The fields are local time, so the offset is subtracted: 12:00 at +0130 becomes 10:30 UTC,
    // 5400 seconds less than timegm gives for 12:00.
    const int64_t t = static_cast<int64_t>(timegm(&tm)) - offset;
    if (t < 0 || t > maxReceiverTime)
        return fail(why, "outside 1970-01-01T00:00:00Z to 2038-01-19T03:14:07Z, the times a receiver's 32-bit "
                         "clock holds");
    out = t;
    return true;
}

bool readDocument(const std::string& bytes, const std::string& name, Document& out, std::string* error,
                  std::vector<std::string>* warnings)
{
    Reader r;
    r.name = name;
    r.doc = &out;
    // out is reset first; on failure it keeps the channels and programmes completed before the
    // error.
    out = Document();
    // A document in an encoding expat does not read itself is read converted.
    const std::string encoding = declaredEncoding(bytes);
    std::string converted;
    size_t badAt = std::string::npos;
    // ISO-8859-1 with bytes of windows-1252's printable range: windows-1252.
    const auto c1Byte = std::find_if(bytes.begin(), bytes.end(), [](char c) {
        return static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F;
    });
    // Input that starts with a UTF-8 byte order mark is never reinterpreted as windows-1252.
    const bool asWindows1252 =
        isLatin1Label(encoding) && bytes.compare(0, 3, "\xEF\xBB\xBF") != 0 && c1Byte != bytes.end();
    if (asWindows1252) {
        converted = feed::windows1252ToUtf8(bytes);
        if (warnings) {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(*c1Byte));
            // The warning's line counts newlines in the original bytes before the first byte in
            // the range.
            const long line = 1 + std::count(bytes.begin(), c1Byte, '\n');
            warnings->push_back(name + ":" + std::to_string(line) + ": the document declares \"" + encoding +
                                "\" but holds bytes 0x80 to 0x9F (" + hex +
                                " first here), which are windows-1252's; read as windows-1252, as browsers "
                                "read that label (declare encoding=\"windows-1252\" to say so)");
        }
    }
    // "GBK" goes through iconv, while a missing declaration or "UTF-8" reaches expat unchanged.
    // "ISO-8859-1" without bytes 0x80 to 0x9F also reaches expat directly, but "latin1" without
    // them goes through iconv, as expat does not list that name.
    const bool convert = asWindows1252 || (!encoding.empty() && !readByExpat(encoding));
    if (convert && !asWindows1252 && !convertToUtf8(bytes, encoding, converted, badAt))
        return fail(error, name + ":1: the encoding \"" + encoding +
                               "\" the document declares is unknown to the C library's iconv; convert the file "
                               "to UTF-8");
    const std::string& text = convert ? converted : bytes;
    // Converted text is UTF-8, so the parser is told so, which overrides the declaration that
    // still names the old encoding.
    r.parser = XML_ParserCreate(convert ? "UTF-8" : nullptr);
    if (!r.parser)
        return fail(error, name + ": cannot start the XML parser");
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(r.parser, onText);
    XML_SetSkippedEntityHandler(r.parser, onSkippedEntity);
    // Parsed in pieces, as XML_Parse takes an int length.
    const size_t piece = 1 << 20;
    bool ok = true;
    size_t pos = 0;
    do {
        const size_t n = std::min(piece, text.size() - pos);
        // Up to a byte the declared encoding does not have, the text is read as
        // far as it goes (and the programme it lies in is known).
        const bool last = pos + n == text.size() && badAt == std::string::npos;
        // When iconv stopped early, no piece is marked final, so expat does not report the
        // truncated text as incomplete; the bad byte is reported below instead.
        if (XML_Parse(r.parser, text.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        pos += n;
    } while (pos < text.size());
    if (ok && badAt != std::string::npos) {
        ok = false;
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[badAt]));
        // badAt is an offset into the original bytes, so the line is counted there, not in the
        // converted text.
        const long line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(badAt), '\n');
        r.error = name + ":" + std::to_string(line) + ": the byte " + hex + " is not valid in the encoding \"" +
                  encoding + "\" the document declares";
    }
    // expat's error code is translated only when no callback has already set a reason.
    if (!ok && r.error.empty()) {
        const XML_Error code = XML_GetErrorCode(r.parser);
        const std::string where = name + ":" + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": ";
        if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
            r.error = where + XML_ErrorString(code) + " (convert the file to UTF-8)";
        } else if (code == XML_ERROR_INVALID_TOKEN) {
            // Name the byte when it is not ASCII: a file in another encoding than it declares.
            const XML_Index at = XML_GetCurrentByteIndex(r.parser);
            std::string byteNote;
            // Looks at up to four bytes from expat's error position; expat counts columns from 0,
            // hence the +1 in the message.
            for (XML_Index i = at; i >= 0 && i < static_cast<XML_Index>(text.size()) && i < at + 4; ++i)
                if (static_cast<unsigned char>(text[static_cast<size_t>(i)]) >= 0x80) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[static_cast<size_t>(i)]));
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
    // Names the open programme unless the message already does so through describe.
    if (!ok && r.inProgramme && r.error.find(": programme on ") == std::string::npos)
        r.error += " (in the programme on \"" + r.programme.channel + "\" at \"" + r.programme.startText +
                   "\" of line " + std::to_string(r.programme.line) + ")";
    XML_ParserFree(r.parser);
    if (!r.error.empty())
        return fail(error, r.error);
    if (bytes.empty())
        return fail(error, name + ": empty, not an XMLTV document");
    // Checked only after the whole document, since channel elements may follow the programmes that
    // use them.
    for (const Programme& p : out.programmes)
        if (!r.channelIds.count(p.channel))
            return fail(error, describe(name, p) + ": no channel element has the id \"" + p.channel + "\"");
    return true;
}

}  // namespace feed::xmltv
