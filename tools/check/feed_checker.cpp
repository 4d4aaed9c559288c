// "velmfeed check": the run, the index read as the receiver reads it, the
// picture and the command line.
#include "tools/check/feed_checker.h"

#include <getopt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <tuple>
#include <vector>

#include "emu/log.h"
#include "epg/download/download_command.h"
#include "epg/feed/epg_file_info.h"
#include "epg/shared/xml_file.h"
#include "host/xmltree.h"
#include "tools/check/event_texts.h"
#include "tools/check/feed_check_run.h"
#include "tools/check/feed_fetch.h"
#include "tools/check/local_time.h"
#include "tools/check/mirror_compare.h"
#include "tools/check/signature_check.h"
#include "tools/listing/channel_map.h"
#include "tools/listing/service_name_match.h"
#include "tools/usage_error.h"
#include "tools/text_format.h"

namespace feed {
namespace check {
namespace {

}  // namespace

// The sorted timeline, for the picture.
void Checker::drawTimeline()
{
    // Without --report there is no picture, so nothing is gathered.
    if (!picture_)
        return;
    for (const auto& [key, list] : timeline_) {
        PictureService service;
        service.onid = key.onid;
        service.tsid = key.tsid;
        service.sid = key.sid;
        for (const SeenEvent& e : list)
            service.events.push_back({e.start, e.duration, e.id, e.file, eventTexts(e.content.substr(1)).title});
        picture_->services.push_back(service);
    }
}

// Every exit, early or not, ends in finish, so the summary line is always printed and the status
// is finish's 0 or 1.
int Checker::run(const std::string& target)
{
    std::string bytes, why;
    if (!readIndex(target, bytes))
        return finish();
    emu::setLogSink(nullptr);
    XMLTreeParser* parser = parseAsReceiver(bytes, why);
    if (!parser) {
        report_.error("index: " + why + ": a receiver logs \"[VelmEPG] failed to parse epg info file!\"" +
                      folderHint(indexAddress_));
        return finish();
    }
    // As a receiver: the signature is looked at once the index has parsed.
    checkSignature(bytes, parser);
    std::list<EPGFileInfo> infos;
    emu::clearLog();
    const int ok = readEPGFileInfos(parser, base_, infos);
    const std::vector<std::string> log = emu::logLines();
    for (const std::string& l : log)
        report_.line("receiver: " + shown(l, 400));
    std::vector<RecordNotes> notes;
    // Records are walked only when the reader took the index; the last argument is true when a key
    // was given or a signature was found.
    if (ok)
        notes = walkIndex(parser->RootNode(), report_,
                          !options_.publicKey.empty() || signature_.kind != SignatureFinding::none);
    // Freed here before the early return, so both paths release the tree; nothing below uses the
    // parser.
    delete parser;
    if (!ok) {
        report_.error("index: the receiver's reader refuses it: " +
                      (log.empty() ? std::string("no reason") : shown(log.back())) + folderHint(indexAddress_));
        return finish();
    }
    // A count mismatch is reported but the run goes on, pairing records and notes by position.
    if (infos.size() != notes.size())
        report_.error(format("index: the reader gives %zu records for %zu <EPGFile> elements", infos.size(),
                             notes.size()));
    if (infos.empty())
        report_.warning("index: lists no files");
    size_t number = 0;
    for (const EPGFileInfo& info : infos) {
        ++number;
        // 'number' is 1-based; a record past the last note is checked with empty notes.
        checkRecord(number, info, number <= notes.size() ? notes[number - 1] : RecordNotes());
    }
    checkTimeline();
    drawTimeline();
    // Unlisted and leftover files are looked for only when remote_ is false, as both walk folder_.
    if (!remote_) {
        noteUnlisted(infos);
        noteLeftovers();
    }
    // The listing comes after all checks, so its lines stand just before the summary.
    if (options_.events)
        listEvents();
    return finish();
}

}  // namespace check

using check::Checker;
using check::readLocal;

// A run without a picture and with default options.
int checkFeed(const std::string& target, FILE* out)
{
    return checkFeed(target, out, nullptr);
}

int checkFeed(const std::string& target, FILE* out, FeedPicture* picture)
{
    return checkFeed(target, out, picture, CheckOptions());
}

// One Checker per target; the picture, when given, is filled by the run.
int checkFeed(const std::string& target, FILE* out, FeedPicture* picture, const CheckOptions& options)
{
    Checker checker(out, picture, options);
    return checker.run(target);
}

namespace {

// Printed to stdout by -h; the check's options as checkCommand parses them.
const char kCheckUsage[] =
    "Usage: velmfeed check [--key=PUBLIC] [OPTION]... URL|FOLDER|INDEX-FILE [MIRROR]...\n"
    "Reads a feed's index (a folder's index.xml, or the file or address given) by the\n"
    "receiver's own rules, fetches and checks every file it lists and reports what a\n"
    "receiver would refuse, judging events as a receiver's EPG cache loads them. An\n"
    "event repeated across the present/following and schedule tables with the same\n"
    "content is counted on one line; overlaps of up to 5 minutes (a start that moved,\n"
    "as when a programme runs late) and gaps are warnings, counted with the first few\n"
    "named. The report says how far receivers' guides reach from now. Further\n"
    "addresses are mirrors of the same group: whether each serves the same edition.\n"
    "\n"
    "Options:\n"
    "      --events[=SERVICE]  print each event as a receiver's guide shows it (local\n"
    "                          start and end, title, short text, the description's\n"
    "                          first words), of every service or of SERVICE only:\n"
    "                          its three ids as in the channel map (0x0001:0x0001:0x0002)\n"
    "                          or its name in the --services list\n"
    "      --from=TIME         the first time --events shows: now (the default),\n"
    "                          now+HOURS, now-HOURS, YYYY-MM-DD or YYYY-MM-DD HH:MM in\n"
    "                          the --time-zone, or ending in Z for UTC\n"
    "      --hours=N           how many hours --events shows (default 24)\n"
    "      --time-zone=ZONE    the zone of --events' times and of the report's hour\n"
    "                          marks, as Europe/Paris (default: local time for\n"
    "                          --events, UTC for --report)\n"
    "      --services=FILE     a receiver's service list (as velmfeed --services writes\n"
    "                          it): services are named by it in the report, and the\n"
    "                          picture has a row for each, empty when it has no events\n"
    "      --key=PUBLIC        the publisher's public key (velmfeed keygen's .pub): the\n"
    "                          index's signature (INDEX.sig), and each mirror's, is\n"
    "                          checked as a receiver whose group names the key checks it\n"
    "      --report=FILE.svg   draw each service's events, gaps, overlaps and refused\n"
    "                          files over the feed's span as an SVG picture\n"
    "  -q, --quiet             errors in full, warnings counted in one line, no other\n"
    "                          lines but the summary\n"
    "  -h, --help              print this help and exit\n"
    "  -V, --version           print the version and exit\n";

// The value usageError returns is what checkCommand returns as the exit status.
int checkUsageError(const std::string& what) { return usageError("velmfeed check", what); }

// A name the picture may be written under: ending in .svg (any case), or in
// no extension at all.
bool svgName(const std::string& path)
{
    // "guide.SVG" gives ".svg" and is taken, "guide" has no extension and is taken, "guide.png" is
    // refused.
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& ch : extension)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return extension.empty() || extension == ".svg";
}

// A whole number from 1 to 'max'.
bool readCount(const char* text, long max, long& out)
{
    char* end = nullptr;
    // errno is cleared first so a stale value does not fail a good number; strtol sets it on
    // overflow.
    errno = 0;
    out = strtol(text, &end, 10);
    // "12" passes; "", "12h", "0" and a value above 'max' fail.
    return *text && !*end && !errno && out >= 1 && out <= max;
}

}  // namespace

int checkCommand(int argc, char** argv, const char* version)
{
    // Long-only option codes start at 256 so they never equal a short option's letter.
    enum { kEvents = 256, kFrom, kHours, kTimeZone, kServices, kReport, kKey };
    static const struct option longOptions[] = {
        {"events", optional_argument, nullptr, kEvents},  {"from", required_argument, nullptr, kFrom},
        {"hours", required_argument, nullptr, kHours},    {"time-zone", required_argument, nullptr, kTimeZone},
        {"services", required_argument, nullptr, kServices}, {"report", required_argument, nullptr, kReport},
        {"key", required_argument, nullptr, kKey},
        {"quiet", no_argument, nullptr, 'q'},             {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},           {nullptr, 0, nullptr, 0}};
    std::string reportPath, servicesPath, service, fromText;
    bool quiet = false;
    CheckOptions options;
    // getopt_long works on this copy, which it may reorder; the trailing null keeps args[argc]
    // null as argv has it.
    std::vector<char*> args(argv, argv + argc);
    static char name[] = "velmfeed check";
    args[0] = name;
    args.push_back(nullptr);
    // optind = 0 makes glibc's getopt start afresh, even if it was used before in this process.
    optind = 0;
    // No messages from getopt itself; the leading ':' in the option string makes a missing value
    // return ':' rather than '?', so each case gets its own message below.
    opterr = 0;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, args.data(), ":qhV", longOptions, &index);
        if (c == -1)
            break;
        // optarg is null for options without a value and for --events given without '='.
        const std::string arg = optarg ? optarg : "";
        long n = 0;
        switch (c) {
        case 'h':
            fputs(kCheckUsage, stdout);
            return 0;
        case 'V':
            printf("velmfeed %s\n", version);
            return 0;
        case 'q':
            quiet = true;
            break;
        case kEvents:
            options.events = true;
            service = arg;
            // --events alone lists every service; "--events=" with nothing after the sign is
            // refused.
            if (optarg && arg.empty())
                return checkUsageError("--events= names no service");
            break;
        case kFrom:
            fromText = arg;
            break;
        case kHours:
            // From 1 to 8784 hours, the hours of a leap year.
            if (!readCount(arg.c_str(), 24L * 366, n))
                return checkUsageError("--hours takes a whole number of hours from 1, not '" + arg + "'");
            options.hours = n;
            break;
        case kTimeZone:
            if (!check::knownTimeZone(arg))
                return checkUsageError("--time-zone: '" + arg + "' is not a time zone this system knows "
                                       "(as Europe/Paris, Asia/Shanghai, UTC)");
            options.timeZone = arg;
            break;
        case kServices:
        case kReport:
            if (arg.empty())
                return checkUsageError(std::string(c == kServices ? "--services" : "--report") + " names no file");
            // Only --report must name an SVG file; --services takes any name.
            if (c == kReport && !svgName(arg))
                return checkUsageError("--report: '" + arg + "' ends in " +
                                       std::filesystem::path(arg).extension().string() +
                                       ": the report is an SVG picture, give a name ending in .svg");
            (c == kServices ? servicesPath : reportPath) = arg;
            break;
        case kKey: {
            std::string why;
            // The key file is read up to 4096 bytes, then readCheckKey throws when it is no key,
            // and its message becomes the usage error.
            if (arg.empty() || !readLocal(arg, 4096, options.publicKey, why))
                return checkUsageError("--key: " + (arg.empty() ? std::string("names no file") : why));
            try {
                check::readCheckKey(options.publicKey, arg);
            } catch (const std::exception& e) {
                return checkUsageError(std::string("--key: ") + e.what());
            }
            break;
        }
        case ':':
            // args[optind - 1] is the option word that lacked its value.
            return checkUsageError(std::string("option '") + args[optind - 1] + "' needs a value");
        default:
            // For a short option optopt holds its letter; otherwise the word as typed is named.
            if (optopt && optopt < 256)
                return checkUsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return checkUsageError(std::string("unknown option '") + args[optind - 1] + "'");
        }
    }
    // Read from args, the reordered copy, where all options now come before optind.
    std::vector<std::string> targets;
    for (int i = optind; i < argc; ++i)
        targets.push_back(args[i]);  // getopt_long puts the options first
    if (targets.empty())
        return checkUsageError("no feed given (an address, a folder or an index file)");
    for (const std::string& t : targets)
        if (t.empty())
            return checkUsageError("an empty address");
    // Only a changed hour count is seen, so --hours=24 without --events passes.
    if ((!fromText.empty() || options.hours != 24) && !options.events)
        return checkUsageError("--from and --hours go with --events");
    if (!servicesPath.empty()) {
        std::string text, why;
        // A bad services list is no usage error: its reason goes to stderr and the exit status is
        // 2.
        if (!readLocal(servicesPath, kIndexSizeCap, text, why) || !readServiceNames(text, options.names, &why)) {
            fprintf(stderr, "velmfeed check: %s: %s\n", servicesPath.c_str(), why.c_str());
            return 2;
        }
    }
    // The --from time is read only now, after the loop, since it needs the --time-zone; relative
    // times count from the same 'now' the picture is stamped with.
    const check::LocalTime local(options.timeZone);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    options.from = now;
    if (!fromText.empty() && !check::readTime(fromText, local, now, options.from))
        return checkUsageError("--from: '" + fromText + "' is no time (now, now+HOURS, YYYY-MM-DD, YYYY-MM-DD HH:MM, "
                               "or ending in Z for UTC)");
    if (!service.empty()) {
        // Three ids are tried first; a name is matched only when the text is not ids.
        options.oneService = readServiceIds(service, options.onid, options.tsid, options.sid);
        // A name as the list has it, else without regard to case, accents,
        // blanks and punctuation, as the channel proposals match names.
        std::vector<std::tuple<int, int, int>> listed;
        std::vector<std::string> names;
        for (const auto& [ids, serviceName] : options.names) {
            listed.push_back(ids);
            names.push_back(serviceName);
        }
        const NameMatch named = options.oneService ? NameMatch() : matchServiceName({service}, names);
        // More than one listed name matching is refused, naming each with its ids so one can be
        // picked.
        if (named.services.size() > 1) {
            std::string which;
            for (size_t i : named.services)
                which += (which.empty() ? "" : ", ") + std::string("'") + names[i] + "' (" +
                         serviceIds(std::get<0>(listed[i]), std::get<1>(listed[i]), std::get<2>(listed[i])) + ")";
            return checkUsageError("--events: '" + service + "' names " + std::to_string(named.services.size()) +
                                   " services of the --services list: " + which + "; give the one's ids");
        }
        if (named.services.size() == 1) {
            std::tie(options.onid, options.tsid, options.sid) = listed[named.services[0]];
            options.oneService = true;
        }
        // Neither ids nor exactly one listed name: refused.
        if (!options.oneService)
            return checkUsageError("--events: '" + service + "' is neither three service ids (0x0001:0x0001:0x0002) "
                                   "nor a name in the --services list");
    }
    options.quiet = quiet;
    FeedPicture picture;
    picture.feed = targets[0];
    picture.checkedAt = now;
    picture.timeZone = options.timeZone;
    // Only the first target is checked in full; the others are compared as mirrors, and any
    // mismatch makes the status 1 even when the feed itself is good.
    int status = checkFeed(targets[0], stdout, reportPath.empty() ? nullptr : &picture, options);
    if (targets.size() > 1 && compareMirrors(targets, stdout, options.publicKey) != 0)
        status = 1;
    // The report is flushed before any picture error goes to stderr, keeping the two in order.
    fflush(stdout);
    if (!reportPath.empty()) {
        // Services are named after the run, so the picture gets the --services names.
        nameServices(picture, options.names);
        std::string why;
        if (!writePicture(reportPath, picture, &why)) {
            fprintf(stderr, "velmfeed check: %s\n", why.c_str());
            // A picture that cannot be written gives 2 in place of the check's status.
            return 2;
        }
    }
    return status;
}

}  // namespace feed
