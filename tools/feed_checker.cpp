/*
 * Reads a feed as a receiver does and reports, line by line, what a receiver would refuse or
 * silently pass over. Checker::run fetches or reads the index within the index bounds and parses
 * it with the receiver's own file parser and record reader. It then walks the same tree for
 * elements the reader skips. Each record is fetched (a Name below a local index's folder is read
 * from disk), unpacked, checked against its MD5 and span, and decoded as EIT sections. Events of
 * loadable files build a per-service timeline that is checked for clashes, overlaps and gaps and
 * can be handed to a picture. Report counts errors and warnings, and finish turns them into the
 * exit status.
 */
#include "tools/feed_checker.h"

#include <bzlib.h>
#include <fcntl.h>
#include <nettle/md5.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "eit/eit_codec.h"
#include "emu/log.h"
#include "epg/download_command.h"
#include "epg/epg_config.h"
#include "epg/epg_file_info.h"
#include "epg/epg_plugin.h"  // getMD5String
#include "epg/number_text.h"
#include "epg/xml_file.h"
#include "epg/xsd_datetime.h"
#include "host/eit.h"
#include "host/xmltree.h"
#include "tools/feed_builder.h"
#include "tools/text_format.h"

extern char** environ;

namespace feed {
namespace {

// wget's network time-out for both kinds of download, as the plug-in gives it
// for an index; the plug-in's deadlines bound the whole transfer.
const int kNetworkTimeout = 15;
// The last second a receiver's signed 32-bit time_t holds: 2038-01-19T03:14:07Z.
const int64_t kLastReceiverTime = INT32_MAX;
// At most this many lines of one kind per file; the rest are counted.
const int kLinesPerKind = 5;

// A text from the feed as it may be printed on one line: control bytes escaped.
std::string shown(const std::string& text, size_t max = 200)
{
    // Bytes below 0x20 and 0x7F become \xNN, while bytes of 0x80 and up pass through so UTF-8
    // stays readable. The limit is checked against the output's length before each byte, so an
    // escape counts four. A text of 60 control bytes shows 50 escapes and then "...".
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= max) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7F)
            out += format("\\x%02x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    // Only the text is folded to lower case, so 'prefix' must already be lower case.
    const size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool isRemote(const std::string& address)
{
    // Only these three schemes count as remote; anything else is taken as a local path.
    return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://") ||
           startsWithNoCase(address, "ftp://");
}

std::string timeText(int64_t t) { return utcText(t); }

std::string minutesText(int64_t seconds)
{
    // Whole minutes are shown as minutes and anything else as seconds: 120 gives "2 minutes", 90
    // gives "90 seconds".
    if (seconds % 60)
        return format("%lld seconds", static_cast<long long>(seconds));
    return format("%lld minutes", static_cast<long long>(seconds / 60));
}

// --- the report ---

class Report {
public:
    // Every line goes straight to the stream. error and warning also count their lines, which
    // finish turns into the summary and the exit status.
    explicit Report(FILE* out) : out_(out) {}
    void line(const std::string& text) { fprintf(out_, "%s\n", text.c_str()); }
    void error(const std::string& text)
    {
        ++errors_;
        line("error: " + text);
    }
    void warning(const std::string& text)
    {
        ++warnings_;
        line("warning: " + text);
    }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

private:
    FILE* out_;
    int errors_ = 0;
    int warnings_ = 0;
};

// --- fetching ---

// Runs wget for 'url' with its output into a pipe: bounded by 'cap' bytes and
// 'deadline' seconds, as the plug-in bounds its downloads. The address is one
// argument after "--", never an option, and no shell sees it.
bool fetchRemote(const std::string& url, int64_t cap, unsigned deadline, std::string& data, std::string& why)
{
    data.clear();
    int out[2], err[2];
    // Both pipes are close-on-exec, so only the copies that dup2 puts on the child's descriptors 1
    // and 2 survive into wget.
    if (pipe2(out, O_CLOEXEC) != 0)
        return why = "cannot make a pipe: " + std::string(strerror(errno)), false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return why = "cannot make a pipe: " + std::string(strerror(errno)), false;
    }
    const std::string timeout = std::to_string(kNetworkTimeout);
    std::vector<char*> argv;
    for (const char* a : {"wget", "-nv", "-O", "-", "-T", timeout.c_str(), "--tries=3", "--"})
        argv.push_back(const_cast<char*>(a));
    argv.push_back(const_cast<char*>(url.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so wget cannot wait on a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "wget", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends at once, so its reads see end of file when wget exits.
    close(out[1]);
    close(err[1]);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return why = "cannot run wget: " + std::string(strerror(rc)), false;
    }

    std::string messages;
    // A steady clock bounds the whole transfer, so changes to the wall clock do not stretch or cut
    // the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    enum { running, timedOut, tooLarge } state = running;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            state = timedOut;
            break;
        }
        // A closed stream's slot gets -1, which poll skips.
        struct pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        // Each wait lasts at most a second, so the deadline is checked again even when nothing
        // arrives.
        const int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        // An interrupted poll just starts another round. Any other poll error leaves the loop with
        // the state still running, so wget's exit status decides the outcome.
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, since the read returning 0 or less is what marks a
            // stream closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            if (i == 0)
                data.append(buf, static_cast<size_t>(got));
            else if (messages.size() < 65536)
                messages.append(buf, static_cast<size_t>(got));
        }
        // The cap is checked after each round, so data may pass it by one read, but reaching it
        // fails either way.
        if (static_cast<int64_t>(data.size()) >= cap) {
            state = tooLarge;
            break;
        }
    }
    close(out[0]);
    close(err[0]);
    // wget is killed only when stopped early; otherwise it has exited on its own. Either way
    // waitpid reaps it, retrying when interrupted.
    if (state != running)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (state == timedOut)
        return why = format("did not arrive within %u seconds (a receiver stops it there)", deadline), false;
    if (state == tooLarge)
        return why = format("reached the limit of %lld bytes (a receiver refuses it)", static_cast<long long>(cap)),
               false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // wget -nv tells what went wrong on its last line: "... ERROR 404: Not Found."
        std::string last;
        size_t pos = 0;
        // Finds the last line that holds more than blanks.
        while (pos < messages.size()) {
            size_t nl = messages.find('\n', pos);
            if (nl == std::string::npos)
                nl = messages.size();
            std::string l = messages.substr(pos, nl - pos);
            if (l.find_first_not_of(" \t\r") != std::string::npos)
                last = l;
            pos = nl + 1;
        }
        // Keeps the message from "ERROR " onward when it has one.
        const size_t at = last.find("ERROR ");
        if (at != std::string::npos)
            last = last.substr(at);
        // With no message, the exit status is given instead.
        why = "download failed" + (last.empty() ? format(" (wget exit status %d)", WEXITSTATUS(status))
                                                 : ": " + shown(last));
        return false;
    }
    return true;
}

// A file of the feed's own folder, bounded like a download.
bool readLocal(const std::string& path, int64_t cap, std::string& data, std::string& why)
{
    data.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return why = "cannot open " + shown(path) + ": " + strerror(errno), false;
    struct stat st;
    // Directories, devices and pipes are refused before anything is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return why = shown(path) + " is not a regular file", false;
    }
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        data.append(buf, static_cast<size_t>(got));
        // The check is "at least", so a file of exactly 'cap' bytes fails, as a download of that
        // size does.
        if (static_cast<int64_t>(data.size()) >= cap) {
            close(fd);
            return why = format("reached the limit of %lld bytes (a receiver refuses it)", static_cast<long long>(cap)),
                   false;
        }
    }
    close(fd);
    if (got < 0)
        return why = "cannot read " + shown(path) + ": " + strerror(errno), false;
    return true;
}

// True when 'path' (a file below 'folder') lies inside 'folder' once links are
// followed.
bool staysInside(const std::string& folder, const std::string& path)
{
    std::error_code ec;
    // weakly_canonical follows links in the existing part of a path and normalises the rest. An
    // error resolving either path counts as outside.
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const auto full = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    auto b = base.begin(), f = full.begin();
    // Inside means the resolved path begins with every component of the resolved folder.
    for (; b != base.end(); ++b, ++f)
        if (f == full.end() || *b != *f)
            return false;
    return true;
}

// --- the index ---

bool named(const XMLTreeNode* node, const char* name)
{
    // A null node, or one with no type, matches no name.
    const char* type = node ? node->GetType() : nullptr;
    return type && strcmp(type, name) == 0;
}

// What the index gives for one record, beside what the reader made of it:
// the things the reader passes over without a word.
struct RecordNotes {
    std::string addressFrom;  // "Name" or "URL", whichever came last
    std::string addressText;
    // Kept apart from the reader's values so that checkRecord can tell a missing time, which the
    // reader turns into 0, from a given one.
    bool hasStart = false, hasEnd = false;
    std::vector<std::pair<bool, std::string>> notes;  // (is an error, text)
};

void noteTime(const char* element, const char* text, RecordNotes& notes)
{
    long value = 0;
    // An unreadable time is an error that quotes the value the parser left, which is what the
    // receiver uses.
    if (!parse_xsd_datetime(text, &value)) {
        notes.notes.push_back({true, format("%s '%s' is not a time a receiver reads (it takes %ld)", element,
                                            shown(text).c_str(), value)});
        return;
    }
    const std::string t = text;
    const size_t tPos = t.find('T');
    // The search for '+' or '-' starts at the 'T' so the dashes of the date do not count. A time
    // with neither those nor 'Z' has no zone, which is only a warning.
    if (t.find('Z') == std::string::npos && tPos != std::string::npos &&
        t.find_first_of("+-", tPos) == std::string::npos)
        notes.notes.push_back({false, format("%s '%s' has no zone: each receiver reads it in its own local time",
                                             element, shown(text).c_str())});
}

// Walks the tree the reader accepted, for what it skipped or ignored.
std::vector<RecordNotes> walkIndex(const XMLTreeNode* root, Report& report)
{
    // Called only on a tree the reader accepted, whose shape it relies on: the root's first child
    // is EPG, and EPGFiles is EPG's second child, after Version.
    std::vector<RecordNotes> records;
    const XMLTreeNode* epg = root->GetChild();
    for (const XMLTreeNode* n = epg->GetNext(); n; n = n->GetNext())
        report.warning(format("index: element <%s> after <EPG> is ignored by the receiver", shown(n->GetType()).c_str()));
    const XMLTreeNode* files = epg->GetChild()->GetNext();
    for (const XMLTreeNode* n = files->GetNext(); n; n = n->GetNext())
        report.warning(format("index: element <%s> after <EPGFiles> is ignored by the receiver",
                              shown(n->GetType()).c_str()));
    for (const XMLTreeNode* file = files->GetChild(); file; file = file->GetNext()) {
        if (!named(file, "EPGFile")) {
            report.error(format("index: element <%s> inside <EPGFiles> is not <EPGFile>: the receiver skips it",
                                shown(file->GetType()).c_str()));
            continue;
        }
        RecordNotes notes;
        std::map<std::string, int> seen;
        for (const XMLTreeNode* child = file->GetChild(); child; child = child->GetNext()) {
            const std::string name = child->GetType();
            const char* text = child->GetData();
            // Every child name is counted, to report repeats once the record has been read.
            ++seen[name];
            // The later of Name and URL wins, matching the reader.
            if (name == "Name" || name == "URL") {
                notes.addressFrom = name;
                notes.addressText = text;
            } else if (name == "Compress") {
                if (strcmp(text, "none") != 0 && strcmp(text, "bzip2") != 0 && strcmp(text, "gzip") != 0)
                    notes.notes.push_back({true, format("Compress '%s' is none of none, bzip2 and gzip: the receiver "
                                                        "ignores it",
                                                        shown(text).c_str())});
            } else if (name == "StartTime") {
                notes.hasStart = true;
                noteTime("StartTime", text, notes);
            } else if (name == "EndTime") {
                notes.hasEnd = true;
                noteTime("EndTime", text, notes);
            } else if (name == "Size") {
                const std::string t = text;
                // A digit anywhere is enough here; only a value with no digit at all is flagged.
                const size_t digit = t.find_first_of("0123456789");
                if (digit == std::string::npos)
                    notes.notes.push_back({false, format("Size '%s' is not a number", shown(text).c_str())});
            } else if (name != "MD5") {
                notes.notes.push_back({false, format("element <%s> is ignored by the receiver", shown(name).c_str())});
            }
        }
        // The map is sorted, so repeat notes come in name order.
        for (const auto& [name, count] : seen)
            if (count > 1)
                notes.notes.push_back({false, format("<%s> is given %d times: the last one counts", name.c_str(), count)});
        if (seen.count("Name") && seen.count("URL"))
            notes.notes.push_back({false, "has both <Name> and <URL>: the later one gives the address"});
        records.push_back(notes);
    }
    return records;
}

// The parser's own reason for a document that is not well-formed.
std::string xmlFault(const std::string& bytes)
{
    // A second parse from memory, for the parser's own error code and line. A zero code is
    // reported as a missing root element.
    XMLTreeParser parser(nullptr);
    parser.Parse(bytes.data(), static_cast<int>(bytes.size()), 1);
    const int code = parser.ErrorCode();
    if (!code)
        return "no root element";
    return format("line %d: %s", parser.ErrorLineNumber(), parser.ErrorString(code));
}

// The document's tree as the receiver reads it from a file (parse_xml_flie: its
// encoding from the first chunk), read from memory through a file of no name.
XMLTreeParser* parseAsReceiver(const std::string& bytes, std::string& why)
{
    // memfd_create gives the bytes a path under /proc/self/fd, so the receiver's own file parser
    // reads exactly these bytes, including how it picks the encoding from the first chunk.
    const int fd = memfd_create("velmfeed-index", MFD_CLOEXEC);
    if (fd < 0)
        return why = "cannot hold the index: " + std::string(strerror(errno)), nullptr;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return why = "cannot hold the index: " + std::string(strerror(errno)), nullptr;
        }
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    XMLTreeParser* parser = parse_xml_flie(path.c_str());
    // The parser has finished reading by the time it returns, so the descriptor can be closed
    // here.
    close(fd);
    if (!parser)
        why = "not well-formed XML (" + xmlFault(bytes) + ")";
    return parser;
}

// --- data files ---

const char* tableName(const std::string& raw)
{
    // A first byte of 0x20 or more starts the text itself, so the default table applies. Bytes
    // 0x01 to 0x0B select from 'parts'. The empty entries 0x00 and 0x08, and any byte the switch
    // does not list, give null: 0x05 gives ISO 8859-9 and 0x08 gives null.
    if (raw.empty() || static_cast<uint8_t>(raw[0]) >= 0x20)
        return "the default table";
    static const char* const parts[] = {"",           "ISO 8859-5",  "ISO 8859-6",  "ISO 8859-7",
                                        "ISO 8859-8", "ISO 8859-9",  "ISO 8859-10", "ISO 8859-11",
                                        "",           "ISO 8859-13", "ISO 8859-14", "ISO 8859-15"};
    const uint8_t first = static_cast<uint8_t>(raw[0]);
    if (first <= 0x0B && parts[first][0])
        return parts[first];
    switch (first) {
    case 0x10:
        return "an ISO 8859 part";
    case 0x11:
        return "UCS-2";
    case 0x12:
        return "KS X 1001";
    case 0x13:
        return "GB 2312";
    case 0x14:
        return "Big5";
    case 0x15:
        return "UTF-8";
    default:
        return nullptr;
    }
}

const char* const kReplacement = "\xEF\xBF\xBD";

// Why a stored text does not decode cleanly in its declared table; empty when
// it does.
std::string textFault(const std::string& raw, const std::string& decoded)
{
    // A null table means the first byte is a selector the receiver does not know.
    const char* table = tableName(raw);
    if (!table)
        return format("names a character table the receiver does not know (0x%02x): shown as Latin-1",
                      static_cast<uint8_t>(raw[0]));
    // A replacement character in the decoded text counts only when the stored bytes did not
    // already hold one, so a text that really contains it is not flagged.
    if (decoded.find(kReplacement) != std::string::npos && raw.find(kReplacement) == std::string::npos)
        return format("does not decode cleanly in %s: \"%s\"", table, shown(decoded, 80).c_str());
    return std::string();
}

struct Key {
    int onid, tsid, sid;
    // Strict ordering on the three ids, so that Key can order a map.
    bool operator<(const Key& o) const { return std::tie(onid, tsid, sid) < std::tie(o.onid, o.tsid, o.sid); }
};

std::string serviceText(const Key& k) { return format("service %d/%d/%d", k.onid, k.tsid, k.sid); }

struct SeenEvent {
    int64_t start;
    int32_t duration;
    // Event ids are 16 bits, as in EIT.
    uint16_t id;
    size_t file;  // record number, from 1
};

using Timeline = std::map<Key, std::vector<SeenEvent>>;

bool unpackBzip2(const std::string& in, int64_t cap, std::string& out, std::string* error)
{
    // Decodes concatenated bzip2 streams one after another. 'first' forces at least one pass, so
    // empty input cannot succeed without decoding anything. 'error' must not be null; unpackData
    // always passes one.
    size_t pos = 0;
    bool first = true;
    char buf[65536];
    while (first || pos < in.size()) {
        bz_stream s{};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
            return *error = "bzip2 cannot start", false;
        s.next_in = const_cast<char*>(in.data() + pos);
        s.avail_in = static_cast<unsigned>(in.size() - pos);
        int rc;
        do {
            s.next_out = buf;
            s.avail_out = sizeof buf;
            rc = BZ2_bzDecompress(&s);
            out.append(buf, sizeof buf - s.avail_out);
            // The cap is checked after each chunk, so reaching it fails even when the stream would
            // have ended there.
            if (static_cast<int64_t>(out.size()) >= cap) {
                BZ2_bzDecompressEnd(&s);
                return *error = format("unpacks to %lld bytes or more: a receiver refuses it",
                                       static_cast<long long>(cap)),
                       false;
            }
        } while (rc == BZ_OK && (s.avail_in > 0 || s.avail_out == 0));
        BZ2_bzDecompressEnd(&s);
        if (rc != BZ_STREAM_END) {
            // bunzip2 ignores what follows a complete stream when it is no stream.
            if (!first && rc == BZ_DATA_ERROR_MAGIC)
                return true;
            // BZ_OK at this point means the input ran out in the middle of a stream.
            if (rc == BZ_OK)
                return *error = "bzip2 data cut short", false;
            return *error = rc == BZ_DATA_ERROR_MAGIC ? "not bzip2 data" : format("damaged bzip2 data (%d)", rc), false;
        }
        // pos moves past what this stream consumed, to where the next stream would start.
        pos = in.size() - s.avail_in;
        first = false;
    }
    return true;
}

bool unpackGzip(const std::string& in, int64_t cap, std::string& out, std::string* error)
{
    size_t pos = 0;
    bool first = true;
    unsigned char buf[65536];
    while (first || pos < in.size()) {
        // After the first member, leftover bytes that do not start with the gzip magic bytes 1f 8b
        // end decoding successfully. Fewer than two leftover bytes end it too.
        if (!first && (in.size() - pos < 2 || static_cast<uint8_t>(in[pos]) != 0x1f ||
                       static_cast<uint8_t>(in[pos + 1]) != 0x8b))
            return true;  // gunzip ignores trailing bytes that start no member
        z_stream z{};
        // windowBits 15 + 16 accepts the gzip wrapper only.
        if (inflateInit2(&z, 15 + 16) != Z_OK)
            return *error = "gzip cannot start", false;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
        z.avail_in = static_cast<uInt>(in.size() - pos);
        int rc;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
            if (static_cast<int64_t>(out.size()) >= cap) {
                inflateEnd(&z);
                return *error = format("unpacks to %lld bytes or more: a receiver refuses it",
                                       static_cast<long long>(cap)),
                       false;
            }
        } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
        inflateEnd(&z);
        if (rc != Z_STREAM_END) {
            // Z_BUF_ERROR here means the input ran out before the member ended.
            if (rc == Z_OK || rc == Z_BUF_ERROR)
                return *error = "gzip data cut short", false;
            // A first member whose first byte is not 0x1f is reported as not gzip at all; any
            // other failure quotes zlib's message.
            return *error = first && rc == Z_DATA_ERROR && (in.size() < 2 || static_cast<uint8_t>(in[0]) != 0x1f)
                                ? std::string("not gzip data")
                                : format("damaged gzip data: %s", z.msg ? z.msg : "error"),
                   false;
        }
        pos = in.size() - z.avail_in;
        first = false;
    }
    return true;
}

// run drives the other members in order; the fields carry state from one record to the next and
// into the timeline checks.
class Checker {
public:
    Checker(FILE* out, FeedPicture* picture) : report_(out), picture_(picture) {}
    int run(const std::string& target);

private:
    bool readIndex(const std::string& target, std::string& bytes);
    void checkRecord(size_t number, const EPGFileInfo& info, const RecordNotes& notes);
    bool fetchRecord(const std::string& label, const EPGFileInfo& info, const RecordNotes& notes, std::string& data);
    void checkData(const std::string& label, size_t number, const EPGFileInfo& info, const std::string& data);
    void checkTimeline();
    void drawTimeline();
    void noteUnlisted(const std::list<EPGFileInfo>& infos);
    int finish();

    Report report_;
    FeedPicture* picture_;  // null: no picture asked for
    bool remote_ = false;
    std::string indexAddress_;  // as the receiver fetches it, or the index file's path
    std::string base_;          // the base URL the reader puts before a Name
    std::string folder_;        // for a local feed: the index's folder
    Timeline timeline_;
    // Maps MD5 text to the first record that gave it, to catch later records with the same sum.
    std::map<std::string, size_t> md5s_;
    // files_ counts records checked, loadable_ those a receiver would load, and events_ the events
    // of those.
    size_t files_ = 0, loadable_ = 0, events_ = 0;
};

bool Checker::readIndex(const std::string& target, std::string& bytes)
{
    std::string why;
    // Remote or local is decided on the trimmed target.
    if (isRemote(trimmedAddress(target))) {
        remote_ = true;
        indexAddress_ = trimmedAddress(target);
        base_ = eVelmEPGConfig::getBaseURL(indexAddress_);
        report_.line("index " + shown(indexAddress_));
        if (!fetchRemote(indexAddress_, kIndexSizeCap, kIndexDeadline, bytes, why)) {
            report_.error("index: " + why);
            return false;
        }
    } else {
        std::error_code ec;
        indexAddress_ = target;
        if (std::filesystem::is_directory(target, ec)) {
            // Trailing slashes are dropped before index.xml is appended, but a lone "/" is kept:
            // "feed//" becomes "feed/index.xml".
            while (indexAddress_.size() > 1 && indexAddress_.back() == '/')
                indexAddress_.pop_back();
            indexAddress_ += "/index.xml";
        }
        base_ = eVelmEPGConfig::getBaseURL(indexAddress_);
        // An empty base means the index sits in the current folder.
        folder_ = base_.empty() ? "." : base_;
        report_.line("index " + shown(indexAddress_));
        if (!readLocal(indexAddress_, kIndexSizeCap, bytes, why)) {
            report_.error("index: " + why);
            return false;
        }
    }
    // A zero-byte index is an error, since a receiver cannot tell it from a failed download.
    if (bytes.empty()) {
        report_.error("index: empty: a receiver takes it for a failed download");
        return false;
    }
    return true;
}

bool Checker::fetchRecord(const std::string& label, const EPGFileInfo& info, const RecordNotes& notes,
                          std::string& data)
{
    const std::string url = trimmedAddress(info.url);
    // The receiver trims the address, so blanks around it are only a warning.
    if (url != std::string(info.url))
        report_.warning(label + ": blanks around the address '" + shown(info.url) + "', which a receiver drops");
    std::string why;
    // A name given relative to the index: it must stay in the index's folder.
    if (notes.addressFrom == "Name" && url.compare(0, base_.size(), base_) == 0) {
        const std::string relative = url.substr(base_.size());
        // escapesFolder returns the leading part of the name that climbs above the folder, or
        // nothing.
        const std::string outside = escapesFolder(relative);
        if (!outside.empty()) {
            report_.error(label + ": the name '" + shown(relative) + "' leads outside the index's folder ('" +
                          shown(outside) + "'): not fetched");
            return false;
        }
        if (!remote_) {
            // The name is checked as it would be inside a web address by putting it under a
            // placeholder host; remote feeds get the same check on the full URL below.
            const std::string fault = addressFault("http://feed/" + relative);
            if (!fault.empty()) {
                report_.error(label + ": the name '" + shown(relative) + "' " + fault);
                return false;
            }
            const std::string path = folder_ + "/" + relative;
            // This also catches links that lead out of the folder, which the textual check above
            // cannot see.
            if (!staysInside(folder_, path)) {
                report_.error(label + ": '" + shown(relative) + "' lies outside the feed's folder: not read");
                return false;
            }
            if (!readLocal(path, kDataFileSizeCap, data, why)) {
                report_.error(label + ": " + why);
                return false;
            }
            return true;
        }
    }
    const std::string fault = addressFault(url);
    if (!fault.empty()) {
        report_.error(label + ": the address '" + shown(url) + "' " + fault);
        return false;
    }
    if (!fetchRemote(url, kDataFileSizeCap, kDataFileDeadline, data, why)) {
        report_.error(label + ": " + shown(url) + ": " + why);
        return false;
    }
    return true;
}

void Checker::checkRecord(size_t number, const EPGFileInfo& info, const RecordNotes& notes)
{
    ++files_;
    std::string name = trimmedAddress(info.url);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 < name.size())
        name = name.substr(slash + 1);
    const std::string label = format("file %zu (%s)", number, shown(name, 80).c_str());
    report_.line(format("file %zu: %s, %s, md5 %s, index span %s to %s", number, shown(info.url).c_str(),
                        info.compress == compressBzip2 ? "bzip2" : info.compress == compressGzip ? "gzip" : "plain",
                        info.md5.empty() ? "(none)" : shown(info.md5).c_str(),
                        timeText(info.startTime).c_str(), timeText(info.endTime).c_str()));
    if (picture_) {
        PictureFile file;
        file.number = number;
        file.name = name;
        file.start = info.startTime;
        file.end = info.endTime;
        picture_->files.push_back(file);
    }
    // Any error reported for this record from here on keeps its events out of the timeline (see
    // the call to checkData).
    const int errorsBefore = report_.errors();
    for (const auto& [isError, text] : notes.notes)
        isError ? report_.error(label + ": " + text) : report_.warning(label + ": " + text);
    if (!notes.hasStart)
        report_.warning(label + ": no StartTime: a receiver takes " + timeText(0));
    if (!notes.hasEnd)
        report_.error(label + ": no EndTime: a receiver takes " + timeText(0) + " and never loads the file");
    else if (info.endTime < info.startTime)
        report_.error(label + ": its span ends (" + timeText(info.endTime) + ") before it starts (" +
                      timeText(info.startTime) + ")");
    bool listed = true;
    if (!isMD5Text(info.md5)) {
        report_.error(label + ": " +
                      (info.md5.empty() ? std::string("no MD5") : "MD5 '" + shown(info.md5) + "' is not 32 hexadecimal digits") +
                      ": a receiver refuses the file");
    } else {
        // The first record with an MD5 keeps it; a later one with the same sum is reported and
        // marked not loaded.
        auto [it, fresh] = md5s_.insert({std::string(info.md5), number});
        if (!fresh) {
            report_.error(format("%s: the same MD5 as file %zu: a receiver loads only file %zu", label.c_str(),
                                 it->second, it->second));
            listed = false;
        }
    }

    std::string packed;
    if (!fetchRecord(label, info, notes, packed))
        return;
    std::string data, why;
    // Plain files are used as they are. Any other Compress value goes to unpackData, whose failure
    // ends the record's checks.
    if (info.compress == compressNone)
        data = packed;
    else if (!unpackData(packed, info.compress, kDataFileSizeCap, data, &why)) {
        report_.error(label + ": " + why + (info.compress == compressBzip2 ? " (Compress says bzip2)"
                                                                            : " (Compress says gzip)"));
        return;
    }
    // The MD5 is taken over the unpacked data, as the index gives it. When the index's MD5 is
    // unusable, the computed one is only printed.
    uint8_t digest[MD5_DIGEST_SIZE];
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    md5_digest(&ctx, sizeof digest, digest);
    const std::string sum = getMD5String(digest);
    if (isMD5Text(info.md5) && sum != std::string(info.md5))
        report_.error(label + ": the MD5 of its unpacked data is " + sum + ", the index gives " + shown(info.md5) +
                      ": a receiver refuses the file");
    else if (!isMD5Text(info.md5))
        report_.line(label + ": the MD5 of its unpacked data is " + sum);
    // A Size that differs from the packed length is only a warning, because a receiver does not
    // compare them.
    if (info.size != static_cast<int64_t>(packed.size()))
        report_.warning(format("%s: Size %d, but the file has %zu bytes (a receiver does not compare them)",
                               label.c_str(), info.size, packed.size()));
    // 0 marks the file as not loaded: a duplicate MD5 or any error for this record keeps its
    // events out of the timeline.
    checkData(label, listed && report_.errors() == errorsBefore ? number : 0, info, data);
}

// Reads the sections as the receiver's EPG cache does. 'number' is 0 when the
// receiver would not load the file: its events then stay out of the timeline.
void Checker::checkData(const std::string& label, size_t number, const EPGFileInfo& info, const std::string& data)
{
    // Only the first kLinesPerKind refused sections are printed, then a count: 8 errors give five
    // lines and "3 more sections refused".
    const emu::eit::ReadResult read = emu::eit::readSections(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    for (size_t i = 0; i < read.errors.size(); ++i) {
        if (i == static_cast<size_t>(kLinesPerKind)) {
            report_.error(format("%s: %zu more sections refused", label.c_str(), read.errors.size() - i));
            break;
        }
        report_.error(label + ": " + read.errors[i] + ": the receiver's EPG cache refuses it");
    }
    std::map<Key, size_t> services;
    int64_t first = 0, last = 0;
    size_t events = 0;
    int textFaults = 0, timeFaults = 0;
    for (const emu::eit::Section& section : read.sections) {
        const Key key{section.originalNetworkId, section.transportStreamId, section.serviceId};
        for (const emu::eit::Event& e : section.events) {
            const int64_t end = e.startTime + e.duration;
            // The first event seeds 'first' and 'last', since 'events' is still 0 then.
            first = events ? std::min(first, e.startTime) : e.startTime;
            last = events ? std::max(last, end) : end;
            ++events;
            ++services[key];
            // Times outside 0 to INT32_MAX do not fit a receiver's time. The counter goes on past
            // the line limit so the remainder can be reported after the loop.
            if (e.startTime < 0 || end > kLastReceiverTime) {
                if (timeFaults++ < kLinesPerKind)
                    report_.error(format("%s: event %u of %s runs from %s to %s, beyond %s: a receiver's 32-bit "
                                         "time ends there",
                                         label.c_str(), e.eventId, serviceText(key).c_str(), timeText(e.startTime).c_str(),
                                         timeText(end).c_str(), timeText(e.startTime < 0 ? 0 : kLastReceiverTime).c_str()));
            }
            // Only loadable files feed the timeline, so clashes are judged only among files a
            // receiver would hold together.
            if (number)
                timeline_[key].push_back({e.startTime, e.duration, e.eventId, number});
            std::list<Descriptor*> descriptors;
            // buildDescriptors allocates the descriptors; they are deleted below once their texts
            // have been checked.
            emu::eit::buildDescriptors(e.descriptors, descriptors);
            std::vector<std::pair<const char*, std::string>> faults;
            for (Descriptor* d : descriptors) {
                if (d->Tag() != DESCR_SHORT_EVENT)
                    continue;
                const auto* s = static_cast<const ShortEventDescriptor*>(d);
                // The title and the short text of each short event descriptor are checked
                // separately.
                for (const auto& [what, raw] : {std::pair<const char*, const eString*>{"title", &s->event_name},
                                                {"short text", &s->text}}) {
                    const std::string fault = textFault(*raw, emu::eit::textToUtf8(*raw));
                    if (!fault.empty())
                        faults.push_back({what, fault});
                }
            }
            // Extended texts are joined before decoding, as the receiver shows them.
            for (Descriptor* d : descriptors) {
                if (d->Tag() != DESCR_EXTENDED_EVENT)
                    continue;
                const auto* x = static_cast<const ExtendedEventDescriptor*>(d);
                const std::string fault = textFault(x->text, emu::eit::joinedExtendedText(descriptors));
                if (!fault.empty())
                    faults.push_back({"description", fault});
                break;
            }
            for (Descriptor* d : descriptors)
                delete d;
            for (const auto& [what, fault] : faults)
                if (textFaults++ < kLinesPerKind)
                    report_.warning(format("%s: the %s of event %u of %s %s", label.c_str(), what, e.eventId,
                                           serviceText(key).c_str(), fault.c_str()));
        }
    }
    if (timeFaults > kLinesPerKind)
        report_.error(format("%s: %d more events beyond a receiver's time", label.c_str(), timeFaults - kLinesPerKind));
    if (textFaults > kLinesPerKind)
        report_.warning(format("%s: %d more texts that do not decode cleanly", label.c_str(), textFaults - kLinesPerKind));
    if (!events) {
        report_.warning(label + ": holds no events");
    } else {
        std::string list;
        for (const auto& [key, n] : services)
            list += format("%s%d/%d/%d (%zu)", list.empty() ? "" : ", ", key.onid, key.tsid, key.sid, n);
        report_.line(format("%s: %zu sections, %zu events from %s to %s; services %s", label.c_str(),
                            read.sections.size(), events, timeText(first).c_str(), timeText(last).c_str(),
                            list.c_str()));
        // Events outside the index's span are an error, because the receiver chooses files by that
        // span.
        if (first < info.startTime || last > info.endTime)
            report_.error(format("%s: its events run from %s to %s, outside the span the index gives (%s to %s): a "
                                 "receiver picks files by that span",
                                 label.c_str(), timeText(first).c_str(), timeText(last).c_str(),
                                 timeText(info.startTime).c_str(), timeText(info.endTime).c_str()));
    }
    if (number) {
        ++loadable_;
        events_ += events;
        // The picture's last entry is this record's, since checkRecord pushed it before fetching.
        if (picture_ && !picture_->files.empty())
            picture_->files.back().loaded = true;
    }
}

// Between consecutive events of a service, across all files a receiver loads.
void Checker::checkTimeline()
{
    for (auto& [key, list] : timeline_) {
        // A stable sort keeps file order among events that start together, so repeats and clashes
        // name the files in the order they were read.
        std::stable_sort(list.begin(), list.end(),
                         [](const SeenEvent& a, const SeenEvent& b) { return a.start < b.start; });
        // Holds pointers into 'list', which is not changed while this loop runs.
        std::map<uint16_t, const SeenEvent*> byId;
        for (size_t i = 0; i < list.size(); ++i) {
            const SeenEvent& b = list[i];
            auto [it, fresh] = byId.insert({b.id, &b});
            // The same id with a different start or duration is an error, whether or not the
            // events are next to each other. Identical repeats are handled below.
            if (!fresh && (it->second->start != b.start || it->second->duration != b.duration))
                report_.error(format("%s: event id %u is given to two events (%s, file %zu, and %s, file %zu): a "
                                     "receiver keeps only the one it reads last",
                                     serviceText(key).c_str(), b.id, timeText(it->second->start).c_str(),
                                     it->second->file, timeText(b.start).c_str(), b.file));
            if (i == 0)
                continue;
            const SeenEvent& a = list[i - 1];
            const int64_t aEnd = a.start + a.duration;
            // Only neighbours in start order are compared for repeats, overlaps and gaps.
            if (a.start == b.start && a.id == b.id && a.duration == b.duration)
                report_.warning(format("%s: event %u at %s is given twice (files %zu and %zu)", serviceText(key).c_str(),
                                       b.id, timeText(b.start).c_str(), a.file, b.file));
            else if (b.start < aEnd)
                report_.error(format("%s: events %u (file %zu, %s to %s) and %u (file %zu, %s to %s) overlap by %s",
                                     serviceText(key).c_str(), a.id, a.file, timeText(a.start).c_str(),
                                     timeText(aEnd).c_str(), b.id, b.file, timeText(b.start).c_str(),
                                     timeText(b.start + b.duration).c_str(),
                                     minutesText(std::min<int64_t>(aEnd, b.start + b.duration) - b.start).c_str()));
            else if (b.start > aEnd)
                report_.warning(format("%s: a gap of %s between event %u (file %zu, ends %s) and event %u (file %zu, "
                                       "starts %s)",
                                       serviceText(key).c_str(), minutesText(b.start - aEnd).c_str(), a.id, a.file,
                                       timeText(aEnd).c_str(), b.id, b.file, timeText(b.start).c_str()));
        }
    }
}

// The sorted timeline, for the picture.
void Checker::drawTimeline()
{
    if (!picture_)
        return;
    // Relies on checkTimeline having sorted each list, so run calls it first.
    for (const auto& [key, list] : timeline_) {
        PictureService service;
        service.onid = key.onid;
        service.tsid = key.tsid;
        service.sid = key.sid;
        for (const SeenEvent& e : list)
            service.events.push_back({e.start, e.duration, e.id, e.file});
        picture_->services.push_back(service);
    }
}

int Checker::finish()
{
    // Only errors decide the result; warnings never change the exit status.
    const bool good = report_.errors() == 0;
    report_.line(format("summary: %s: %d error%s, %d warning%s; %zu of %zu files load, with %zu events of %zu "
                        "services",
                        good ? "a receiver loads everything" : "a receiver would not load everything",
                        report_.errors(), report_.errors() == 1 ? "" : "s", report_.warnings(),
                        report_.warnings() == 1 ? "" : "s", loadable_, files_, events_, timeline_.size()));
    return good ? 0 : 1;
}

int Checker::run(const std::string& target)
{
    std::string bytes, why;
    // Even an unreadable index ends with the summary line and exit status 1.
    if (!readIndex(target, bytes))
        return finish();
    emu::setLogSink(nullptr);
    XMLTreeParser* parser = parseAsReceiver(bytes, why);
    if (!parser) {
        report_.error("index: " + why + ": a receiver logs \"[VelmEPG] failed to parse epg info file!\"");
        return finish();
    }
    std::list<EPGFileInfo> infos;
    // Cleared right before the reader runs, so the lines shown are the reader's own.
    emu::clearLog();
    const int ok = readEPGFileInfos(parser, base_, infos);
    const std::vector<std::string> log = emu::logLines();
    for (const std::string& l : log)
        report_.line("receiver: " + shown(l, 400));
    std::vector<RecordNotes> notes;
    // walkIndex runs only when the reader accepted the tree, because it relies on the accepted
    // shape.
    if (ok)
        notes = walkIndex(parser->RootNode(), report_);
    // The parser is deleted only after both the reader and walkIndex have used its tree.
    delete parser;
    if (!ok) {
        report_.error("index: the receiver's reader refuses it: " + (log.empty() ? std::string("no reason") : shown(log.back())));
        return finish();
    }
    // When the counts differ, notes are still paired with records by position, and any record
    // without one gets empty notes.
    if (infos.size() != notes.size())
        report_.error(format("index: the reader gives %zu records for %zu <EPGFile> elements", infos.size(),
                             notes.size()));
    if (infos.empty())
        report_.warning("index: lists no files");
    size_t number = 0;
    for (const EPGFileInfo& info : infos) {
        ++number;
        checkRecord(number, info, number <= notes.size() ? notes[number - 1] : RecordNotes());
    }
    checkTimeline();
    drawTimeline();
    // Unlisted files are looked for only in a local folder.
    if (!remote_)
        noteUnlisted(infos);
    return finish();
}

void Checker::noteUnlisted(const std::list<EPGFileInfo>& infos)
{
    std::set<std::string> listed;
    for (const EPGFileInfo& info : infos) {
        const std::string url = trimmedAddress(info.url);
        // Listed names are compared relative to base_, so only addresses under the index's folder
        // count.
        if (url.compare(0, base_.size(), base_) == 0)
            listed.insert(url.substr(base_.size()));
    }
    const std::string index = std::filesystem::path(indexAddress_).filename().string();
    std::set<std::string> unlisted;
    std::error_code ec;
    // An error while listing the folder just ends the loop, through 'ec'.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // Hidden files, the index itself and anything that is not a regular file are never
        // reported.
        if (name[0] != '.' && name != index && entry.is_regular_file(ec) && !listed.count(name))
            unlisted.insert(name);
    }
    for (const std::string& name : unlisted)
        report_.line("unlisted: " + shown(name) + " (in the folder, not in the index; velmfeed removes its own "
                     "data files once unlisted longer than --keep-unlisted)");
    if (!unlisted.empty())
        report_.line(format("unlisted: %zu file%s in the folder beside what the index lists", unlisted.size(),
                            unlisted.size() == 1 ? "" : "s"));
}

}  // namespace

bool unpackData(const std::string& packed, int how, int64_t cap, std::string& out, std::string* error)
{
    out.clear();
    std::string why;
    // Any packing other than bzip2 and gzip fails as unknown.
    const bool ok = how == compressBzip2 ? unpackBzip2(packed, cap, out, &why)
                    : how == compressGzip ? unpackGzip(packed, cap, out, &why)
                                          : (why = "unknown packing", false);
    if (!ok && error)
        *error = why;
    return ok;
}

std::string addressFault(const std::string& address)
{
    if (address.empty())
        return "is empty: the record has no usable Name or URL";
    if (address[0] == '-')
        return "starts with '-': a receiver hands it to wget as an address, which fails";
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F)
            return "holds blanks or control characters: a receiver's wget does not fetch it as written";
    if (!isRemote(address))
        return "has no http://, https:// or ftp:// in front: a receiver's wget cannot fetch it";
    // isRemote has already passed, so "://" is always found here.
    const size_t host = address.find("://") + 3;
    if (host >= address.size() || address[host] == '/')
        return "names no host";
    return std::string();
}

std::string escapesFolder(const std::string& relative)
{
    // Walks the parts of the path and tracks the depth. ".." and its percent-encoded forms (case
    // folded, so "%2E" matches too) go up, "." and empty parts stay, and any other part goes down.
    // The result is the prefix up to the part that first goes above the start: "a/../../b" gives
    // "a/../..".
    int depth = 0;
    size_t pos = 0;
    // Running to pos == size handles a trailing empty part; pos then passes the end and the loop
    // stops.
    while (pos <= relative.size()) {
        size_t slash = relative.find('/', pos);
        if (slash == std::string::npos)
            slash = relative.size();
        std::string part = relative.substr(pos, slash - pos);
        for (char& c : part)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (part == ".." || part == "%2e%2e" || part == ".%2e" || part == "%2e.") {
            if (--depth < 0)
                return relative.substr(0, slash);
        } else if (!part.empty() && part != "." && part != "%2e") {
            ++depth;
        }
        pos = slash + 1;
    }
    return std::string();
}

int checkFeed(const std::string& target, FILE* out)
{
    return checkFeed(target, out, nullptr);
}

int checkFeed(const std::string& target, FILE* out, FeedPicture* picture)
{
    Checker checker(out, picture);
    return checker.run(target);
}

int checkCommand(int argc, char** argv)
{
    std::string target, reportPath, servicesPath;
    bool haveTarget = false, good = true, options = true;
    // "--" ends the options, and only one target is taken. A second target, an empty argument or
    // an unknown option makes it a usage error.
    for (int i = 1; i < argc && good; ++i) {
        const std::string a = argv[i];
        if (options && (a == "--report" || a == "--services")) {
            // An option's value must follow it and must not be empty.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                good = false;
            else
                (a == "--report" ? reportPath : servicesPath) = argv[++i];
        } else if (options && a == "--") {
            options = false;
        } else if (!haveTarget && !a.empty()) {
            target = a;
            haveTarget = true;
        } else {
            good = false;
        }
    }
    // --services needs --report, because names are used only in the picture.
    if (!good || !haveTarget || (!servicesPath.empty() && reportPath.empty())) {
        fputs("usage: velmfeed check [--report FILE.svg [--services FILE]] URL|FOLDER|INDEX-FILE\n"
              "Reads the index (a folder's index.xml, or the file or address given) by the\n"
              "receiver's own rules, fetches and checks every file it lists and reports what\n"
              "a receiver would refuse. Exit status 0 when a receiver loads everything.\n"
              "--report draws each service's events, gaps and overlaps over the feed's span\n"
              "as an SVG picture; --services names the services from a receiver's service\n"
              "list (as velmfeed --services writes it).\n",
              stderr);
        // 2 marks a usage or file problem, apart from 1, which marks a feed a receiver would
        // refuse.
        return 2;
    }
    ServiceNames names;
    if (!servicesPath.empty()) {
        std::string text, why;
        // The service list is read under the index's size cap.
        if (!readLocal(servicesPath, kIndexSizeCap, text, why) || !readServiceNames(text, names, &why)) {
            fprintf(stderr, "velmfeed check: %s: %s\n", servicesPath.c_str(), why.c_str());
            return 2;
        }
    }
    FeedPicture picture;
    const int status = checkFeed(target, stdout, reportPath.empty() ? nullptr : &picture);
    // The report is flushed before the picture is written, so it is complete even when writing the
    // picture fails.
    fflush(stdout);
    if (!reportPath.empty()) {
        // Services missing from the list keep no name.
        for (PictureService& s : picture.services) {
            const auto it = names.find(std::make_tuple(s.onid, s.tsid, s.sid));
            if (it != names.end())
                s.name = it->second;
        }
        std::string why;
        if (!writePicture(reportPath, picture, &why)) {
            fprintf(stderr, "velmfeed check: %s\n", why.c_str());
            return 2;
        }
    }
    return status;
}

}  // namespace feed
