// "velmfeed check": fetching, unpacking and path confinement.
#include "tools/check/feed_fetch.h"

#include <bzlib.h>
#include <fcntl.h>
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
#include <cstring>
#include <filesystem>
#include <vector>

#include "epg/download/download_command.h"
#include "epg/plugin/epg_config.h"
#include "epg/feed/epg_file_info.h"
#include "epg/shared/xml_file.h"
#include "host/xmltree.h"
#include "tools/check/check_report.h"
#include "tools/check/feed_check_run.h"
#include "tools/text_format.h"

// Declared here so posix_spawnp below can hand wget this process's own environment.
extern char** environ;

namespace feed {
namespace check {
namespace {

// wget's network time-out for both kinds of download, as the plug-in gives it
// for an index; the plug-in's bounds (no byte for a while, too slow an
// average, a generous total) stop the transfer.
const int kNetworkTimeout = 15;

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

bool isRemote(const std::string& address)
{
    return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://") ||
           startsWithNoCase(address, "ftp://");
}

// Runs wget for 'url' with its output into a pipe: bounded by 'cap' bytes and
// by 'time', as the plug-in bounds its downloads. The address is one argument
// after "--", never an option, and no shell sees it.
bool fetchRemote(const std::string& url, int64_t cap, const CommandTime& time, std::string& data, std::string& why)
{
    data.clear();
    int out[2], err[2];
    // Both pipes are close-on-exec, so wget keeps only the copies made on descriptors 1 and 2; a
    // stray write end left open in the child would keep the read loop from ever seeing end of
    // file.
    if (pipe2(out, O_CLOEXEC) != 0)
        return why = "cannot make a pipe: " + std::string(strerror(errno)), false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return why = "cannot make a pipe: " + std::string(strerror(errno)), false;
    }
    const std::string timeout = std::to_string(kNetworkTimeout);
    std::vector<char*> argv;
    // "-O -" sends the download to standard output, and "-nv" keeps the messages short. "--" ends
    // the options, so a URL beginning with '-' is taken as an address.
    for (const char* a : {"wget", "-nv", "-O", "-", "-T", timeout.c_str(), "--tries=3", "--"})
        argv.push_back(const_cast<char*>(a));
    argv.push_back(const_cast<char*>(url.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so wget can never wait on input from a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "wget", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends are closed at once: reads then return 0 once wget exits, which is
    // what clears outOpen and errOpen.
    close(out[1]);
    close(err[1]);
    // posix_spawnp reports its failure as its return value rather than in errno, hence
    // strerror(rc).
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return why = "cannot run wget: " + std::string(strerror(rc)), false;
    }

    std::string messages;
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    const auto end = began + std::chrono::seconds(time.total);
    // Only growth of standard output moves this mark, so messages wget writes to standard error
    // never hold off the stall bound.
    auto grew = began;  // when the output last grew
    // 'finished' doubles as "still running": any other kind returned by timeBoundReached, or
    // tooLarge, ends the loop and gets wget killed.
    CommandEnd::Kind state = CommandEnd::finished;  // while running
    unsigned seconds = 0;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        const auto now = Clock::now();
        seconds = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(now - began).count());
        const unsigned still =
            static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(now - grew).count());
        // The bounds are judged from elapsed seconds, seconds since the output last grew, and
        // bytes so far. This runs before every poll, so a stop is seen within one poll wait.
        state = timeBoundReached(time, seconds, still, static_cast<int64_t>(data.size()));
        if (state != CommandEnd::finished)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        struct pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        // Waits at most a second, or until the total deadline if that is nearer, so the bounds are
        // rechecked at least once a second even when nothing arrives.
        const int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        // An interrupted poll just goes round again. Any other poll failure leaves the loop with
        // state still 'finished', so wget's exit status decides the outcome.
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read as well: the read then returns 0 and closes that side.
            // Entries set to -1 are ignored by poll.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            if (i == 0) {
                data.append(buf, static_cast<size_t>(got));
                grew = Clock::now();
            } else if (messages.size() < 65536) {
                messages.append(buf, static_cast<size_t>(got));
            }
        }
        // Reaching the cap exactly counts as too large. With a cap of 1000, a 1000-byte file is
        // refused even if it arrived whole.
        if (static_cast<int64_t>(data.size()) >= cap) {
            state = CommandEnd::tooLarge;
            break;
        }
    }
    close(out[0]);
    close(err[0]);
    // Only a transfer stopped by a bound is killed. In every case waitpid reaps the child and
    // retries on EINTR, so no zombie is left.
    if (state != CommandEnd::finished)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The bound reasons are tested before the exit status, because a killed wget's status tells
    // only that a signal ended it.
    if (state == CommandEnd::timedOut)
        return why = format("did not arrive within %u seconds (a receiver stops it there)", time.total), false;
    if (state == CommandEnd::stalled)
        return why = format("nothing arrived for %u seconds (a receiver stops it there)", time.stall), false;
    if (state == CommandEnd::tooSlow)
        return why = format("%zu bytes in %u seconds, slower than %lld bytes a second (a receiver stops it there)",
                            data.size(), seconds, static_cast<long long>(time.minRate)),
               false;
    if (state == CommandEnd::tooLarge)
        return why = format("reached the limit of %lld bytes (a receiver refuses it)", static_cast<long long>(cap)),
               false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // wget -nv tells what went wrong on its last line: "... ERROR 404: Not Found."
        std::string last;
        size_t pos = 0;
        // Keeps the last line of standard error that holds anything besides blanks, tabs and
        // carriage returns.
        while (pos < messages.size()) {
            size_t nl = messages.find('\n', pos);
            if (nl == std::string::npos)
                nl = messages.size();
            std::string l = messages.substr(pos, nl - pos);
            if (l.find_first_not_of(" \t\r") != std::string::npos)
                last = l;
            pos = nl + 1;
        }
        // For example "... ERROR 404: Not Found." is cut down to "ERROR 404: Not Found.".
        const size_t at = last.find("ERROR ");
        if (at != std::string::npos)
            last = last.substr(at);
        else if (last.compare(0, 8, "failed: ") == 0)
            last = last.substr(8);  // "failed: Connection refused."
        why = "download failed" + (last.empty() ? format(" (wget exit status %d)", WEXITSTATUS(status))
                                                 : ": " + shown(last));
        return false;
    }
    return true;
}

namespace {

// True when 'path' (a file below 'folder') lies inside 'folder' once links are
// followed.
bool staysInside(const std::string& folder, const std::string& path)
{
    std::error_code ec;
    // weakly_canonical follows the links of the part that exists and normalises the rest. Any
    // error counts as outside.
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const auto full = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    // Comparing whole path components means "/feed" does not contain "/feedx/a", as a plain string
    // prefix test would claim.
    auto b = base.begin(), f = full.begin();
    for (; b != base.end(); ++b, ++f)
        if (f == full.end() || *b != *f)
            return false;
    return true;
}

// Decodes one bzip2 stream after another, as bunzip2 does, appending all output to 'out'. 'first'
// makes empty input still get one attempt, which then fails as cut short or not bzip2.
bool unpackBzip2(const std::string& in, int64_t cap, std::string& out, std::string* error)
{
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
            // The cap is checked after each output chunk, so 'out' may pass the cap by up to one
            // buffer before the refusal.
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
            // BZ_OK with the input exhausted means the stream never reached its end marker.
            if (rc == BZ_OK)
                return *error = "bzip2 data cut short", false;
            return *error = rc == BZ_DATA_ERROR_MAGIC ? "not bzip2 data" : format("damaged bzip2 data (%d)", rc), false;
        }
        // avail_in counts the input left unread after the end of the stream, so 'pos' moves to the
        // first byte of the next stream.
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
        if (!first && (in.size() - pos < 2 || static_cast<uint8_t>(in[pos]) != 0x1f ||
                       static_cast<uint8_t>(in[pos + 1]) != 0x8b))
            return true;  // gunzip ignores trailing bytes that start no member
        z_stream z{};
        // Window bits of 15 plus 16 make zlib accept only a gzip wrapper with the largest window.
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
            // Z_BUF_ERROR here means the input ran out before the member's end, the same as a
            // truncated member.
            if (rc == Z_OK || rc == Z_BUF_ERROR)
                return *error = "gzip data cut short", false;
            // "not gzip data" is given only when the very first member fails and the input does
            // not begin with 0x1f. Otherwise zlib's own message is shown.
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

}  // namespace

// A file of the feed's own folder, bounded like a download.
bool readLocal(const std::string& path, int64_t cap, std::string& data, std::string& why)
{
    data.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return why = "cannot open " + shown(path) + ": " + strerror(errno), false;
    struct stat st;
    // fstat is done on the descriptor that was opened, so the file tested is the one read.
    // Directories, FIFOs and devices are refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return why = shown(path) + " is not a regular file", false;
    }
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        data.append(buf, static_cast<size_t>(got));
        // The same rule as for downloads: a file of exactly 'cap' bytes is refused.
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

// The parser's own reason for a document that is not well-formed.
static std::string xmlFault(const std::string& bytes)
{
    // Parses the bytes a second time, only to learn the error code and line. If the parser reports
    // no error, the failure is taken to be a missing root element.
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
    // An anonymous in-memory file gives parse_xml_flie a path to open, so the index is read
    // exactly as the receiver reads a file, without writing to disk.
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
    // The path reopens the memory file through /proc. The descriptor may be closed only after
    // parsing, since closing it frees the file.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    XMLTreeParser* parser = parse_xml_flie(path.c_str());
    close(fd);
    if (!parser)
        why = "not well-formed XML (" + xmlFault(bytes) + ")";
    return parser;
}

std::string folderHint(const std::string& address)
{
    if (!isRemote(address))
        return std::string();
    const std::string base = address.substr(0, address.find_first_of("?#"));
    const size_t path = base.find('/', base.find("://") + 3);
    if (path != std::string::npos && base.back() != '/')
        return std::string();
    return " (the address names a folder: its index would be at " +
           shown(path == std::string::npos ? base + "/index.xml" : base + "index.xml") + ")";
}

bool Checker::readIndex(const std::string& target, std::string& bytes)
{
    std::string why;
    if (isRemote(trimmedAddress(target))) {
        remote_ = true;
        indexAddress_ = trimmedAddress(target);
        // base_ is the prefix later used in fetchRecord to tell which names were given relative to
        // the index.
        base_ = eVelmEPGConfig::getBaseURL(indexAddress_);
        report_.line("index " + shown(indexAddress_));
        if (!fetchRemote(indexAddress_, kIndexSizeCap, kIndexTime, bytes, why)) {
            report_.error("index: " + why + folderHint(indexAddress_));
            return false;
        }
    } else {
        std::error_code ec;
        indexAddress_ = target;
        // A folder loses its trailing slashes before "/index.xml" is added: "feeds//" becomes
        // "feeds/index.xml". "/" is kept, giving "//index.xml".
        if (std::filesystem::is_directory(target, ec)) {
            while (indexAddress_.size() > 1 && indexAddress_.back() == '/')
                indexAddress_.pop_back();
            indexAddress_ += "/index.xml";
        }
        base_ = eVelmEPGConfig::getBaseURL(indexAddress_);
        // An empty base is taken to be the current folder.
        folder_ = base_.empty() ? "." : base_;
        report_.line("index " + shown(indexAddress_));
        if (!readLocal(indexAddress_, kIndexSizeCap, bytes, why)) {
            report_.error("index: " + why);
            return false;
        }
    }
    // An empty index is refused even when reading it succeeded.
    if (bytes.empty()) {
        report_.error("index: empty: a receiver takes it for a failed download" + folderHint(indexAddress_));
        return false;
    }
    return true;
}

bool Checker::fetchRecord(const std::string& label, const EPGFileInfo& info, const RecordNotes& notes,
                          std::string& data)
{
    const std::string url = trimmedAddress(info.url);
    if (url != std::string(info.url))
        report_.warning(label + ": blanks around the address '" + shown(info.url) + "', which a receiver drops");
    std::string why;
    // A name given relative to the index: it must stay in the index's folder.
    if (notes.addressFrom == "Name" && url.compare(0, base_.size(), base_) == 0) {
        const std::string relative = url.substr(base_.size());
        const std::string outside = escapesFolder(relative);
        if (!outside.empty()) {
            refuseFile(label, "the name '" + shown(relative) + "' leads outside the index's folder ('" +
                                  shown(outside) + "'): not fetched");
            return false;
        }
        if (!remote_) {
            // A dummy host is put in front so that only the name's characters and leading '-' can
            // fail addressFault's checks.
            const std::string fault = addressFault("http://feed/" + relative);
            if (!fault.empty()) {
                refuseFile(label, "the name '" + shown(relative) + "' " + fault);
                return false;
            }
            const std::string path = folder_ + "/" + relative;
            if (!staysInside(folder_, path)) {
                refuseFile(label, "'" + shown(relative) + "' lies outside the feed's folder: not read");
                return false;
            }
            if (!readLocal(path, kDataFileSizeCap, data, why)) {
                refuseFile(label, why);
                return false;
            }
            return true;
        }
    }
    // Files of a remote feed, and any record of a local feed that is not a relative Name, are
    // fetched with wget, so each must pass the address checks first.
    const std::string fault = addressFault(url);
    if (!fault.empty()) {
        refuseFile(label, "the address '" + shown(url) + "' " + fault);
        return false;
    }
    if (!fetchRemote(url, kDataFileSizeCap, kDataFileTime, data, why)) {
        refuseFile(label, shown(url) + ": " + why);
        return false;
    }
    return true;
}

}  // namespace check

using check::isRemote;
using check::unpackBzip2;
using check::unpackGzip;

bool unpackData(const std::string& packed, int how, int64_t cap, std::string& out, std::string* error)
{
    // 'out' is emptied even for an unknown packing. '*error' is written only on failure and only
    // when 'error' is given.
    out.clear();
    std::string why;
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
    // "://" must be present here, because isRemote has just passed.
    const size_t host = address.find("://") + 3;
    if (host >= address.size() || address[host] == '/')
        return "names no host";
    return std::string();
}

// Walks the path segment by segment, case-folded, keeping a depth: ".." and its percent-encoded
// forms go up, empty and "." segments do nothing, others go down. "a/../../b" reaches -1 at its
// third segment and returns "a/../..". An empty result means the path stays inside.
std::string escapesFolder(const std::string& relative)
{
    int depth = 0;
    size_t pos = 0;
    // Using <= visits a final empty segment after a trailing slash, then ends once pos passes the
    // end.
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

}  // namespace feed
