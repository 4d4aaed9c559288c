// "velmfeed check": the run, the index read as the receiver reads it, the
// picture and the command line.
#include "tools/check/feed_checker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <tuple>
#include <vector>

#include "emu/log.h"
#include "epg/download_command.h"
#include "epg/epg_file_info.h"
#include "epg/xml_file.h"
#include "host/xmltree.h"
#include "tools/check/feed_check_run.h"
#include "tools/check/feed_fetch.h"
#include "tools/text_format.h"

namespace feed {
namespace check {
namespace {

// The parser's own reason for a document that is not well-formed.
std::string xmlFault(const std::string& bytes)
{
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
    close(fd);
    if (!parser)
        why = "not well-formed XML (" + xmlFault(bytes) + ")";
    return parser;
}

}  // namespace

// The sorted timeline, for the picture.
void Checker::drawTimeline()
{
    if (!picture_)
        return;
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

int Checker::run(const std::string& target)
{
    std::string bytes, why;
    if (!readIndex(target, bytes))
        return finish();
    emu::setLogSink(nullptr);
    XMLTreeParser* parser = parseAsReceiver(bytes, why);
    if (!parser) {
        report_.error("index: " + why + ": a receiver logs \"[VelmEPG] failed to parse epg info file!\"");
        return finish();
    }
    std::list<EPGFileInfo> infos;
    emu::clearLog();
    const int ok = readEPGFileInfos(parser, base_, infos);
    const std::vector<std::string> log = emu::logLines();
    for (const std::string& l : log)
        report_.line("receiver: " + shown(l, 400));
    std::vector<RecordNotes> notes;
    if (ok)
        notes = walkIndex(parser->RootNode(), report_);
    delete parser;
    if (!ok) {
        report_.error("index: the receiver's reader refuses it: " + (log.empty() ? std::string("no reason") : shown(log.back())));
        return finish();
    }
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
    if (!remote_)
        noteUnlisted(infos);
    return finish();
}

}  // namespace check

using check::Checker;
using check::readLocal;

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
    for (int i = 1; i < argc && good; ++i) {
        const std::string a = argv[i];
        if (options && (a == "--report" || a == "--services")) {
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
    if (!good || !haveTarget || (!servicesPath.empty() && reportPath.empty())) {
        fputs("usage: velmfeed check [--report FILE.svg [--services FILE]] URL|FOLDER|INDEX-FILE\n"
              "Reads the index (a folder's index.xml, or the file or address given) by the\n"
              "receiver's own rules, fetches and checks every file it lists and reports what\n"
              "a receiver would refuse, judging events as a receiver's EPG cache loads\n"
              "them. An event repeated across the present/following and schedule tables\n"
              "with the same content is counted on one line; overlaps of up to 5 minutes\n"
              "(a start that moved, as when a programme runs late) are warnings. Exit\n"
              "status 0 when a receiver loses and misreads nothing, 1 when it would.\n"
              "--report draws each service's events, gaps and overlaps over the feed's span\n"
              "as an SVG picture; --services names the services from a receiver's service\n"
              "list (as velmfeed --services writes it).\n",
              stderr);
        return 2;
    }
    ServiceNames names;
    if (!servicesPath.empty()) {
        std::string text, why;
        if (!readLocal(servicesPath, kIndexSizeCap, text, why) || !readServiceNames(text, names, &why)) {
            fprintf(stderr, "velmfeed check: %s: %s\n", servicesPath.c_str(), why.c_str());
            return 2;
        }
    }
    FeedPicture picture;
    const int status = checkFeed(target, stdout, reportPath.empty() ? nullptr : &picture);
    fflush(stdout);
    if (!reportPath.empty()) {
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
