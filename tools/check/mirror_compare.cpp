// "velmfeed check" with several addresses: the edition each mirror serves.
#include "tools/check/mirror_compare.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <set>
#include <utility>

#include "emu/log.h"
#include "epg/download_command.h"
#include "epg/epg_config.h"
#include "epg/epg_file_info.h"
#include "epg/xml_file.h"
#include "host/xmltree.h"
#include "tools/check/check_report.h"
#include "tools/check/feed_fetch.h"
#include "tools/text_format.h"

extern char** environ;

namespace feed {
namespace {

using check::shown;

bool isRemote(const std::string& address)
{
    const auto starts = [&](const char* prefix) {
        const size_t n = strlen(prefix);
        return address.size() >= n && strncasecmp(address.c_str(), prefix, n) == 0;
    };
    return starts("http://") || starts("https://") || starts("ftp://");
}

// wget's output for 'url', held to the bounds a receiver holds an index
// download to (its size, no byte for a while, too slow an average, the
// total). The address is one argument after "--" and no shell sees it.
bool fetchIndex(const std::string& url, std::string& data, std::string& why)
{
    data.clear();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return why = "cannot make a pipe: " + std::string(strerror(errno)), false;
    std::vector<char*> argv;
    for (const char* a : {"wget", "-q", "-O", "-", "-T", "15", "--tries=3", "--"})
        argv.push_back(const_cast<char*>(a));
    argv.push_back(const_cast<char*>(url.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "wget", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return why = "cannot run wget: " + std::string(strerror(rc)), false;
    }
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    auto grew = began;
    CommandEnd::Kind state = CommandEnd::finished;
    char buf[65536];
    for (;;) {
        const auto now = Clock::now();
        const auto secondsSince = [&](Clock::time_point t) {
            return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(now - t).count());
        };
        state = timeBoundReached(kIndexTime, secondsSince(began), secondsSince(grew),
                                 static_cast<int64_t>(data.size()));
        if (state != CommandEnd::finished)
            break;
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) < 0 && errno != EINTR)
            break;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = read(out[0], buf, sizeof buf);
        if (got <= 0)
            break;
        data.append(buf, static_cast<size_t>(got));
        grew = Clock::now();
        if (static_cast<int64_t>(data.size()) >= kIndexSizeCap) {
            state = CommandEnd::tooLarge;
            break;
        }
    }
    close(out[0]);
    if (state != CommandEnd::finished)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (state == CommandEnd::tooLarge)
        return why = format("the index reached the limit of %lld bytes (a receiver refuses it)",
                            static_cast<long long>(kIndexSizeCap)),
               false;
    if (state != CommandEnd::finished)
        return why = "the index did not arrive within a receiver's time bounds", false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // wget's exit status: 4 a network failure, 5 a TLS certificate refused,
        // 8 an error answer from the server.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return why = code == 8   ? "the server answers with an error for the index"
                     : code == 4 ? "the index cannot be fetched (network failure)"
                     : code == 5 ? "the index cannot be fetched (the server's TLS certificate is refused)"
                                 : format("the index cannot be fetched (wget exit status %d)", code),
               false;
    }
    return true;
}

// The document's tree as a receiver reads it from a file (its encoding from
// the first chunk), through a file of no name.
XMLTreeParser* parseAsReceiver(const std::string& bytes, std::string& why)
{
    const int fd = memfd_create("velmfeed-mirror-index", MFD_CLOEXEC);
    if (fd < 0)
        return why = "cannot hold the index: " + std::string(strerror(errno)), nullptr;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return why = "cannot hold the index: " + std::string(strerror(errno)), nullptr;
        }
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    XMLTreeParser* parser = parse_xml_flie(path.c_str());
    close(fd);
    if (!parser)
        why = "its index is not well-formed XML: a receiver cannot read it";
    return parser;
}

struct Edition {
    std::set<std::pair<std::string, std::string>> files;  // name relative to the index, MD5
    time_t end = 0;                                       // the latest EndTime of its records
};

bool readEdition(const std::string& address, Edition& edition, std::string& why)
{
    const std::string trimmed = trimmedAddress(address);
    const bool remote = isRemote(trimmed);
    std::string index = remote ? trimmed : address, bytes;
    if (remote) {
        const std::string fault = addressFault(trimmed);
        if (!fault.empty())
            return why = "the address " + fault, false;
        if (!fetchIndex(trimmed, bytes, why))
            return false;
    } else {
        std::error_code ec;
        if (std::filesystem::is_directory(address, ec)) {
            while (index.size() > 1 && index.back() == '/')
                index.pop_back();
            index += "/index.xml";
        }
        if (!check::readLocal(index, kIndexSizeCap, bytes, why))
            return false;
    }
    if (bytes.empty())
        return why = "its index is empty: a receiver takes it for a failed download", false;
    XMLTreeParser* parser = parseAsReceiver(bytes, why);
    if (!parser)
        return false;
    const std::string base = eVelmEPGConfig::getBaseURL(index);
    std::list<EPGFileInfo> infos;
    const size_t logged = emu::logLineCount();
    emu::setLogSink(nullptr);
    const int ok = readEPGFileInfos(parser, base, infos);
    delete parser;
    if (!ok) {
        const std::vector<std::string> log = emu::logLines();
        return why = "the receiver's reader refuses its index" +
                     (log.size() > logged ? ": " + shown(log.back()) : std::string()),
               false;
    }
    for (const EPGFileInfo& info : infos) {
        // A name given relative to the index, or a URL: its file's name, so
        // that mirrors listing their files by their own URLs compare alike.
        const std::string url = info.url;
        const size_t slash = url.rfind('/');
        const std::string name = url.compare(0, base.size(), base) == 0 ? url.substr(base.size())
                                 : slash == std::string::npos          ? url
                                                                       : url.substr(slash + 1);
        edition.files.insert({name, info.md5});
        edition.end = std::max(edition.end, info.endTime);
    }
    return true;
}

std::string endText(const Edition& e)
{
    if (e.files.empty())
        return "no time (it lists no files)";
    struct tm t;
    char text[64];
    if (!gmtime_r(&e.end, &t) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &t))
        return format("%lld", static_cast<long long>(e.end));
    return text;
}

}  // namespace

int compareMirrors(const std::vector<std::string>& addresses, FILE* out)
{
    check::Report report(out);
    std::vector<Edition> editions(addresses.size());
    std::vector<std::string> faults(addresses.size());  // empty for a mirror that can be read
    size_t ref = addresses.size();                       // the first that can be read
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (!readEdition(addresses[i], editions[i], faults[i]) && faults[i].empty())
            faults[i] = "its index cannot be read";
        if (faults[i].empty() && ref == addresses.size())
            ref = i;
    }
    if (ref == addresses.size()) {
        for (size_t i = 0; i < addresses.size(); ++i)
            report.error("mirror " + shown(addresses[i]) + ": " + faults[i]);
        report.line(format("mirrors: none of the %zu can be read", addresses.size()));
        return 1;
    }
    const Edition& lead = editions[ref];
    const std::string leadName = shown(addresses[ref]);
    size_t same = 0;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const Edition& e = editions[i];
        const std::string name = shown(addresses[i]);
        if (!faults[i].empty())
            report.error("mirror " + name + ": " + faults[i]);
        else if (e.files == lead.files)
            ++same;
        else if (e.end < lead.end)
            report.warning("mirror " + name + " lags: its edition ends " + endText(e) + ", " + leadName + "'s " +
                           endText(lead));
        else if (e.end == lead.end)
            report.warning("mirror " + name + " serves another edition than " + leadName + ", ending as late (" +
                           endText(e) + "): the mirrors diverged");
        else
            report.warning("mirror " + name + " serves another edition than " + leadName + ", a later one: it ends " +
                           endText(e) + ", " + leadName + "'s " + endText(lead));
    }
    if (same == addresses.size())
        report.line(format("mirrors: all %zu serve the same edition (ending %s)", same, endText(lead).c_str()));
    else
        report.line(format("mirrors: %zu of %zu serve the edition of %s (ending %s)", same, addresses.size(),
                           leadName.c_str(), endText(lead).c_str()));
    return report.errors() ? 1 : 0;
}

}  // namespace feed
