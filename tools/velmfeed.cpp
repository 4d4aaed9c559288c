// velmfeed: builds an EPG feed from a schedule file or an XMLTV listing, as a
// publisher serves it: data files of EIT sections and the index that lists
// them; "velmfeed check" reads a feed as receivers do, "velmfeed channels"
// helps write the channel map, "velmfeed keygen" makes the key pair that signs
// the index. Options as GNU programs take them.
#include <getopt.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "tools/check/feed_checker.h"
#include "tools/listing/channel_listing.h"
#include "tools/listing/input_file.h"
#include "tools/listing/schedule_file.h"
#include "tools/listing/xmltv_schedule.h"
#include "tools/publish/edition_guard.h"
#include "tools/publish/edition_events.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/feed_publisher.h"
#include "tools/publish/keygen_command.h"
#include "tools/publish/signify_format.h"
#include "tools/interruption.h"
#include "tools/usage_error.h"

namespace {

const char kUsage[] =
    "Usage: velmfeed --schedule=FILE --out=DIR [OPTION]...\n"
    "  or:  velmfeed --xmltv=FILE --channels=FILE --out=DIR [OPTION]...\n"
    "  or:  velmfeed check [--key=PUBLIC] [OPTION]... URL|FOLDER|INDEX-FILE [MIRROR]...\n"
    "  or:  velmfeed channels [OPTION]... LISTING\n"
    "  or:  velmfeed keygen -p PUBLIC -s SECRET [-c COMMENT]\n"
    "Publishes a programme guide for Velmora EPG receivers into the folder a web\n"
    "server serves: the schedule's or XMLTV listing's events in data files of EIT\n"
    "sections, each holding the programmes of a few hours, and the index that lists\n"
    "them with their MD5 sums. Every file is written whole and renamed into place,\n"
    "the index last; a data file's name carries its MD5, so receivers fetching during\n"
    "a run get whole, matching files. The folder is locked from before the listing\n"
    "is read until the edition is out. \"velmfeed keygen\" makes the key pair that\n"
    "signs the index. \"velmfeed check --help\", \"velmfeed channels --help\" and\n"
    "\"velmfeed keygen --help\" tell the other commands' options.\n"
    "\n"
    "Options:\n"
    "      --schedule=FILE       a schedule: 'service ONID TSID SID NAME' and 'event\n"
    "                            ONID TSID SID START MINUTES TITLE [| DESCRIPTION]' lines\n"
    "      --xmltv=FILE          an XMLTV listing ('-': standard input), plain or packed\n"
    "                            with gzip, bzip2 or xz, in any encoding it declares\n"
    "      --channels=FILE       the channel map of the XMLTV listing: 'CHANNEL-ID ONID\n"
    "                            TSID SID NAME' lines (velmfeed channels writes one)\n"
    "      --languages=LIST      the XMLTV texts' languages to publish, in order of\n"
    "                            preference (eng,chi; default: every language given)\n"
    "      --swap-shape=FIRST,SECOND  give each event of the swapped network its texts\n"
    "                            in these two languages, as the receiver's language\n"
    "                            swapper expects them\n"
    "      --rating-country=CODE  the country (ISO 3166, as GBR) of parental ratings\n"
    "      --categories=FILE     genres of the XMLTV categories, over the built-in\n"
    "                            words: 'CATEGORY = GENRE' lines, GENRE a content byte\n"
    "                            (0x11), a category velmfeed knows, or none\n"
    "  -o, --out=DIR             the folder to publish into (made when missing)\n"
    "      --hours-per-file=N    hours of programmes a data file holds (default 6)\n"
    "      --compress=HOW        none, bzip2 (the default), gzip, or cycle (by slot)\n"
    "  -j, --jobs=N              build and pack N data files at once (default: the\n"
    "                            number of processors); the feed is the same for any N\n"
    "      --table=TABLE         the texts' DVB character table: utf8 (the default),\n"
    "                            gb2312 or default\n"
    "      --url-prefix=URL      list data files by URL (URL followed by the name)\n"
    "                            instead of by name relative to the index\n"
    "      --index=NAME          the index's name in the folder (default index.xml)\n"
    "      --services=FILE       also write the receivers' service list to FILE\n"
    "      --keep-unlisted=HOURS  keep data files the index no longer lists this long\n"
    "                            for receivers holding an earlier index (default 6)\n"
    "      --allow-empty         publish an edition with no events, or one in which a\n"
    "                            mapped channel lost all its programmes\n"
    "      --allow-stale         publish an edition whose programmes all ended more\n"
    "                            than an hour ago\n"
    "      --allow-older         publish an edition that ends earlier than the\n"
    "                            published one by more than --interval\n"
    "      --interval=HOURS      the time between two runs (default 12): a new edition\n"
    "                            may end earlier than the published one by this much\n"
    "      --sign-key=FILE       sign the index with this secret key (signify's\n"
    "                            format; velmfeed keygen makes one): INDEX.sig\n"
    "      --unsigned            publish unsigned into a folder whose index is signed,\n"
    "                            removing INDEX.sig just before the new index goes\n"
    "                            out (without it or --sign-key, such a run is refused)\n"
    "      --valid-for=HOURS     how long receivers take a signed edition (default 168;\n"
    "                            longer than --interval)\n"
    "  -q, --quiet               for cron: errors in full, warnings counted in one\n"
    "                            line, nothing else\n"
    "  -h, --help                print this help and exit\n"
    "  -V, --version             print the version and exit\n";

int usageError(const std::string& what) { return feed::usageError("velmfeed", what); }

// The number of single-letter insertions, removals and changes between a and b.
size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command a first word that is not one most likely misspells ("chek":
// check), within two letters; nothing for a word further from all of them.
const char* nearCommand(const std::string& word)
{
    const char* best = nullptr;
    size_t bestDistance = 3;
    for (const char* command : {"check", "channels", "keygen"}) {
        const size_t d = editDistance(word, command);
        if (d < bestDistance) {
            best = command;
            bestDistance = d;
        }
    }
    return best;
}

// A whole number from 'least' to 'most', decimal.
bool readWhole(const std::string& text, long least, long most, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = strtol(text.c_str(), &end, 10);
    return !text.empty() && !*end && !errno && out >= least && out <= most;
}

// A size as sort(1) takes it: a whole number of megabytes, or of kilobytes,
// megabytes or gigabytes with K, M or G (1024 each); from 1K to 1024G.
bool readSize(const std::string& text, size_t& out)
{
    std::string digits = text;
    int shift = 20;
    if (!digits.empty() && std::string("KkMmGg").find(digits.back()) != std::string::npos) {
        const char unit = static_cast<char>(toupper(static_cast<unsigned char>(digits.back())));
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : 30;
        digits.pop_back();
    }
    long n = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !readWhole(digits, 1, 1L << (40 - shift), n))
        return false;
    const uint64_t bytes = static_cast<uint64_t>(n) << shift;
    if (bytes > std::numeric_limits<size_t>::max())
        return false;
    out = static_cast<size_t>(bytes);
    return true;
}

// A number of hours from 0 (or more than 0) to a year, fractions allowed.
bool readHours(const std::string& text, bool zeroAllowed, double& out)
{
    char* end = nullptr;
    errno = 0;
    out = strtod(text.c_str(), &end);
    return !text.empty() && !*end && !errno && (zeroAllowed ? out >= 0 : out > 0) && out <= 24 * 366;
}

// What the run says on standard error: errors always, warnings one line each,
// or with --quiet counted in one line at the end.
class Messages {
public:
    explicit Messages(bool quiet) : quiet_(quiet) {}
    ~Messages()
    {
        if (quiet_ && warnings_)
            fprintf(stderr, "velmfeed: %zu warning%s, the first: %s (run without --quiet to see them all)\n",
                    warnings_, warnings_ == 1 ? "" : "s", first_.c_str());
    }
    void warning(const std::string& text)
    {
        if (!warnings_++)
            first_ = text;
        if (!quiet_)
            fprintf(stderr, "velmfeed: warning: %s\n", text.c_str());
    }
    void error(const std::string& text) { fprintf(stderr, "velmfeed: %s\n", text.c_str()); }
    bool quiet() const { return quiet_; }

private:
    bool quiet_;
    size_t warnings_ = 0;
    std::string first_;
};

}  // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Large blocks (a packer's arrays, a sort's blocks) straight from the
    // system and back to it when freed, whichever thread frees them: without
    // this glibc raises the bound as they come and go and keeps them in the
    // heap of the thread that freed them, and each job's heap grows.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
    if (argc >= 2 && strcmp(argv[1], "check") == 0)
        return feed::checkCommand(argc - 1, argv + 1, VELMFEED_VERSION);
    if (argc >= 2 && strcmp(argv[1], "channels") == 0)
        return feed::channelsCommand(argc - 1, argv + 1, VELMFEED_VERSION);
    if (argc >= 2 && strcmp(argv[1], "keygen") == 0)
        return feed::keygenCommand(argc - 1, argv + 1, VELMFEED_VERSION);
    if (argc >= 2 && argv[1][0] != '-')
        if (const char* command = nearCommand(argv[1]))
            return usageError(std::string("'") + argv[1] + "' is not a command; did you mean '" + command + "'?");

    enum {
        kSchedule = 256, kXmltv, kChannels, kLanguages, kSwapShape, kRatingCountry, kCategories, kHoursPerFile,
        kCompress, kTable, kUrlPrefix, kIndex, kServices, kKeepUnlisted, kAllowEmpty, kAllowStale, kAllowOlder,
        kInterval, kSignKey, kUnsigned, kValidFor, kMemoryBudget
    };
    // Jobs at once: one per processor, up to 64.
    const unsigned kMaxJobs = 64;
    static const struct option longOptions[] = {
        {"schedule", required_argument, nullptr, kSchedule},
        {"xmltv", required_argument, nullptr, kXmltv},
        {"channels", required_argument, nullptr, kChannels},
        {"languages", required_argument, nullptr, kLanguages},
        {"swap-shape", required_argument, nullptr, kSwapShape},
        {"rating-country", required_argument, nullptr, kRatingCountry},
        {"categories", required_argument, nullptr, kCategories},
        {"out", required_argument, nullptr, 'o'},
        {"hours-per-file", required_argument, nullptr, kHoursPerFile},
        {"jobs", required_argument, nullptr, 'j'},
        {"memory-budget", required_argument, nullptr, kMemoryBudget},
        {"compress", required_argument, nullptr, kCompress},
        {"table", required_argument, nullptr, kTable},
        {"url-prefix", required_argument, nullptr, kUrlPrefix},
        {"index", required_argument, nullptr, kIndex},
        {"services", required_argument, nullptr, kServices},
        {"keep-unlisted", required_argument, nullptr, kKeepUnlisted},
        {"allow-empty", no_argument, nullptr, kAllowEmpty},
        {"allow-stale", no_argument, nullptr, kAllowStale},
        {"allow-older", no_argument, nullptr, kAllowOlder},
        {"interval", required_argument, nullptr, kInterval},
        {"sign-key", required_argument, nullptr, kSignKey},
        {"unsigned", no_argument, nullptr, kUnsigned},
        {"valid-for", required_argument, nullptr, kValidFor},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    std::string schedulePath, outDir, compressArg = "bzip2", tableArg = "utf8", urlPrefix, indexName = "index.xml",
                                      servicesPath, xmltvPath, channelsPath, languagesArg, swapArg, ratingCountry,
                                      categoriesPath;
    bool haveLanguages = false, haveSwap = false, haveRating = false, haveCategories = false;
    int hoursPerFile = 6;
    unsigned jobs = 0;  // by the processors and the budget
    size_t memoryBudget = size_t(64) << 20;
    std::string budgetText = "64M";
    bool allowEmpty = false, allowStale = false, allowOlder = false, quiet = false, unsignedRun = false;
    double keepUnlistedHours = 6, intervalHours = 12, validForHours = 7 * 24;
    std::string signKeyPath;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":o:j:qhV", longOptions, nullptr);
        if (c == -1)
            break;
        const std::string v = optarg ? optarg : "";
        switch (c) {
        case 'h':
            fputs(kUsage, stdout);
            return 0;
        case 'V':
            printf("velmfeed %s\n", VELMFEED_VERSION);
            return 0;
        case 'q':
            quiet = true;
            break;
        case 'o':
            // The folder named once in what is printed: "www/" gives "www/index.xml".
            outDir = v;
            while (outDir.size() > 1 && outDir.back() == '/')
                outDir.pop_back();
            break;
        case kSchedule:
            schedulePath = v;
            break;
        case kXmltv:
            xmltvPath = v;
            break;
        case kChannels:
            channelsPath = v;
            break;
        case kLanguages:
            languagesArg = v;
            haveLanguages = true;
            break;
        case kSwapShape:
            swapArg = v;
            haveSwap = true;
            break;
        case kRatingCountry:
            ratingCountry = v;
            haveRating = true;
            break;
        case kCategories:
            categoriesPath = v;
            haveCategories = true;
            break;
        case kHoursPerFile: {
            long n = 0;
            if (!readWhole(v, 1, 24 * 7, n))
                return usageError("--hours-per-file takes a whole number of hours from 1 to 168, not '" + v + "'");
            hoursPerFile = static_cast<int>(n);
            break;
        }
        case 'j': {
            long n = 0;
            if (!readWhole(v, 1, kMaxJobs, n))
                return usageError("--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" + v +
                                  "'");
            jobs = static_cast<unsigned>(n);
            break;
        }
        case kMemoryBudget:
            if (!readSize(v, memoryBudget))
                return usageError("--memory-budget takes a size from 1K to 1024G (a number of megabytes, or with K, "
                                  "M or G), not '" + v + "'");
            budgetText = v;
            break;
        case kCompress:
            if (v != "none" && v != "bzip2" && v != "gzip" && v != "cycle")
                return usageError("--compress takes none, bzip2, gzip or cycle, not '" + v + "'");
            compressArg = v;
            break;
        case kTable:
            if (v != "utf8" && v != "gb2312" && v != "default")
                return usageError("--table takes utf8, gb2312 or default, not '" + v + "'");
            tableArg = v;
            break;
        case kUrlPrefix:
            urlPrefix = v;
            break;
        case kIndex:
            if (v.empty() || v.find('/') != std::string::npos || v == "." || v == "..")
                return usageError("--index takes a file name in the folder, not '" + v + "'");
            indexName = v;
            break;
        case kServices:
            servicesPath = v;
            break;
        case kKeepUnlisted:
            if (!readHours(v, true, keepUnlistedHours))
                return usageError("--keep-unlisted takes a number of hours from 0 to a year, not '" + v + "'");
            break;
        case kInterval:
            if (!readHours(v, false, intervalHours))
                return usageError("--interval takes a number of hours above 0, up to a year, not '" + v + "'");
            break;
        case kSignKey:
            signKeyPath = v;
            break;
        case kUnsigned:
            unsignedRun = true;
            break;
        case kValidFor:
            if (!readHours(v, false, validForHours))
                return usageError("--valid-for takes a number of hours above 0, up to a year, not '" + v + "'");
            break;
        case kAllowEmpty:
            allowEmpty = true;
            break;
        case kAllowStale:
            allowStale = true;
            break;
        case kAllowOlder:
            allowOlder = true;
            break;
        case ':':
            return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            if (optopt > 0 && optopt < 256)
                return usageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return usageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (schedulePath.empty() && xmltvPath.empty())
        return usageError("no listing given: --schedule=FILE or --xmltv=FILE");
    if (!schedulePath.empty() && !xmltvPath.empty())
        return usageError("--schedule and --xmltv: give one listing");
    if (outDir.empty())
        return usageError("no folder to publish into: --out=DIR");
    if (!xmltvPath.empty() && channelsPath.empty())
        return usageError("--xmltv needs its channel map: --channels=FILE");
    if (xmltvPath.empty() && !channelsPath.empty())
        return usageError("--channels goes with --xmltv");
    if (xmltvPath.empty() && (haveLanguages || haveSwap || haveRating || haveCategories))
        return usageError("--languages, --swap-shape, --rating-country and --categories go with --xmltv");
    if (unsignedRun && !signKeyPath.empty())
        return usageError("--unsigned and --sign-key: give one (unsigned, or signed with the key)");

    const std::map<std::string, uint8_t> tables = {{"utf8", 0x15}, {"gb2312", 0x13}, {"default", 0}};
    feed::XmltvOptions options;
    options.table = tables.at(tableArg);
    options.ratingCountry = ratingCountry;
    std::string error;
    if (!xmltvPath.empty()) {
        std::vector<std::string> swap;
        if (haveLanguages && !feed::languageList(languagesArg, options.languages, &error))
            return usageError("--languages: " + error);
        if (haveSwap && !feed::languageList(swapArg, swap, &error))
            return usageError("--swap-shape: " + error);
        if (haveSwap) {
            if (swap.size() != 2 || swap[0] == swap[1])
                return usageError("--swap-shape takes two different languages, as eng,chi");
            options.swapFirst = swap[0];
            options.swapSecond = swap[1];
        }
        if (haveRating && (ratingCountry.size() != 3 ||
                           ratingCountry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos))
            return usageError("--rating-country takes three capital letters (ISO 3166), as GBR");
    }

    Messages say(quiet);
    // A run asked to stop gives up at its next step, takes back what it made,
    // says so and ends as the signal would have ended it (128 + its number).
    feed::catchInterruptions();
    const auto failed = [&say](const std::string& why) {
        std::string what;
        if (feed::interrupted(&what)) {
            say.error(what + ": nothing published, no temporary file left");
            return 128 + feed::interruption();
        }
        say.error(why);
        return 1;
    };
    // The publisher's genres are read before the folder is touched.
    if (haveCategories) {
        std::string text;
        if (!feed::readInputFile(categoriesPath, text, &error)) {
            say.error(error);
            return 1;
        }
        if (!options.categories.read(text, &error)) {
            say.error(categoriesPath + ": " + error);
            return 1;
        }
    }
    // An edition that expires before the next run leaves receivers holding the
    // key without a guide they take until then.
    if (!signKeyPath.empty() && validForHours < intervalHours) {
        char text[256];
        snprintf(text, sizeof text,
                 "--valid-for is %g hours, shorter than --interval (%g hours): receivers will refuse the edition as "
                 "expired from %s, before the next run",
                 validForHours, intervalHours,
                 feed::utcText(static_cast<int64_t>(time(nullptr)) + static_cast<int64_t>(validForHours * 3600))
                     .c_str());
        say.warning(text);
    }
    // The folder is locked before the listing is read: of two runs that cross,
    // the second fails at once instead of publishing whatever it read over the
    // edition the first one publishes.
    std::error_code ec;
    const bool existed = std::filesystem::exists(outDir, ec);
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        say.error("cannot create " + outDir + ": " + ec.message());
        return 1;
    }
    // A run that fails leaves no folder it made.
    struct MadeFolder {
        std::string path;
        bool keep;
        ~MadeFolder()
        {
            if (!keep)
                rmdir(path.c_str());
        }
    } made{outDir, existed};
    feed::PublishLock lock(outDir);
    if (!lock.lock(&error)) {
        say.error(outDir + ": " + error);
        return 1;
    }
    // A signed folder stays signed unless the publisher says otherwise: an
    // unsigned index beside the old signature would be refused by every
    // receiver holding the key. Told before anything in the folder changes.
    if (signKeyPath.empty() && !unsignedRun) {
        const std::string refusal = feed::unsignedRefusal(outDir, indexName);
        if (!refusal.empty()) {
            say.error(refusal);
            return 1;
        }
    }
    std::vector<std::string> leftovers = feed::removeLeftovers(outDir, true);
    if (!servicesPath.empty()) {
        const std::string sideDir = std::filesystem::path(servicesPath).parent_path().string();
        for (const std::string& name : feed::removeLeftovers(sideDir.empty() ? "." : sideDir, false))
            leftovers.push_back(name);
    }
    if (!leftovers.empty() && !quiet)
        fprintf(stderr, "velmfeed: removed %zu temporary file%s left by a run that did not finish (%s%s)\n",
                leftovers.size(), leftovers.size() == 1 ? "" : "s", leftovers[0].c_str(),
                leftovers.size() > 1 ? ", ..." : "");

    // The memory budget: while the listing is read, an eighth for the
    // programmes waiting for the rest of their channel and an eighth for the
    // events waiting for the rest of their data file; while the data files are
    // built, that second eighth and three quarters for the jobs (below); the
    // rest for the program itself.
    //
    // The edition's services and events: each event is given its id and
    // waits for its data file (on disk past its share). Events go
    // into the file of the UTC time slot their start falls in: slots are fixed
    // (from 1970 on), so that a change to one programme changes only the file
    // that holds it. 'source' names the input in messages.
    const int64_t span = static_cast<int64_t>(hoursPerFile) * 3600;
    std::vector<feed::Service> services;
    feed::EditionEvents events(span, outDir, memoryBudget / 8);
    std::string source;
    uint64_t spilled = 0;  // bytes of programmes that waited on disk
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const uint8_t table = tables.at(tableArg);
    const auto addEvent = [&](feed::Programme& p, std::string* why) {
        p.table = table;
        return events.add(std::move(p), why);
    };
    if (!xmltvPath.empty()) {
        std::vector<std::string> warnings;
        source = xmltvPath == "-" ? "(standard input)" : xmltvPath;
        // What waits for the rest of its channel takes another share.
        options.spillFolder = outDir;
        options.memoryLimit = memoryBudget / 8;
        const bool read = feed::loadXmltvEvents(xmltvPath, channelsPath, options, services, addEvent, warnings,
                                                &error, &spilled) &&
                          events.finish(&error);
        for (const std::string& w : warnings)
            say.warning(w);
        if (!read)
            return failed(error);
    } else {
        std::string text;
        if (!feed::readInputFile(schedulePath, text, &error)) {
            say.error(error);
            return 1;
        }
        feed::Schedule schedule;
        if (!feed::readSchedule(text, now, schedule, &error)) {
            say.error(schedulePath + ": " + error);
            return 1;
        }
        source = schedulePath;
        services = schedule.services;
        // Service by service, each's by start (equal starts in the file's order).
        std::stable_sort(schedule.programmes.begin(), schedule.programmes.end(),
                         [](const feed::Programme& a, const feed::Programme& b) {
                             return std::tie(a.onid, a.tsid, a.sid, a.start) < std::tie(b.onid, b.tsid, b.sid, b.start);
                         });
        for (feed::Programme& p : schedule.programmes) {
            p.origin = schedulePath + ": " + p.origin;
            if (!addEvent(p, &error)) {
                say.error(source + ": " + error);
                return 1;
            }
        }
        if (!events.finish(&error))
            return failed(error);
    }

    // Nothing goes out that would empty receivers' guides or take them back.
    const feed::EditionFaults faults = feed::checkEdition(services, events.services(), !events.empty(),
                                                          feed::publishedServices(outDir, indexName, urlPrefix));
    for (const std::string& w : faults.warnings)
        say.warning(w);
    bool refused = false;
    for (const std::string& w : faults.wipes) {
        if (allowEmpty) {
            say.warning(w + " (--allow-empty)");
        } else {
            say.error(w + "; --allow-empty publishes it anyway");
            refused = true;
        }
    }
    if (!events.empty()) {
        int64_t liveEnd = 0;
        const bool live = feed::publishedEnd(outDir, indexName, liveEnd);
        const feed::TimeFaults times = feed::checkEditionTimes(events.lastEnd(), now, live, liveEnd,
                                                               static_cast<int64_t>(intervalHours * 3600));
        for (const std::string& w : times.warnings)
            say.warning(w);
        for (const std::string& w :
             feed::checkServiceEnds(services, events.ends(), static_cast<int64_t>(intervalHours * 3600)))
            say.warning(w);
        for (const feed::TimeFault& f : times.refusals) {
            const bool allowed = (f.option == "--allow-stale" && allowStale) || (f.option == "--allow-older" && allowOlder);
            if (allowed) {
                say.warning(f.text + " (" + f.option + ")");
            } else {
                say.error(f.text + "; " + f.option + " publishes it anyway");
                refused = true;
            }
        }
    }
    if (refused) {
        say.error("nothing written");
        return 1;
    }

    // A data file for each slot, its programmes read as it is built.
    class SlotFiles : public feed::DataFileSource {
    public:
        SlotFiles(const feed::EditionEvents& events, int64_t span, int hours, const std::string& compress)
            : events_(events), span_(span), hours_(hours), compress_(compress)
        {
        }
        size_t count() const override { return events_.files(); }
        void head(size_t n, std::string& name, feed::Compression& compress, std::string& what) const override
        {
            const int64_t slot = events_.slot(n);
            const std::string from = feed::utcText(slot * span_);  // YYYY-MM-DDTHH:MM:SSZ
            name = "epg-" + from.substr(0, 4) + from.substr(5, 2) + from.substr(8, 2) + "-" + from.substr(11, 2) + ".dat";
            compress = compress_ == "none"    ? feed::none
                       : compress_ == "bzip2" ? feed::bzip2
                       : compress_ == "gzip"  ? feed::gzip
                                              : static_cast<feed::Compression>(((slot % 3) + 3) % 3);
            what = name + ", the slot from " + from + " (" + std::to_string(hours_) + " hours)";
        }
        bool programmes(size_t n, const Each& each, std::string* error) const override
        {
            return events_.programmes(n, each, error);
        }

    private:
        const feed::EditionEvents& events_;
        const int64_t span_;
        const int hours_;
        const std::string compress_;
    } files(events, span, hoursPerFile, compressArg);
    // The whole edition (and the service list) goes out at once, or nothing.
    feed::PublishOptions publish;
    publish.folder = outDir;
    publish.indexName = indexName;
    publish.urlPrefix = urlPrefix;
    publish.keepUnlisted = static_cast<int64_t>(keepUnlistedHours * 3600);
    publish.locked = true;
    publish.validFor = static_cast<int64_t>(validForHours * 3600);
    publish.dropSignature = unsignedRun;
    if (!jobs) {
        // One per processor, as many as three quarters of the budget hold: a
        // job holds its packer (bzip2 at 900 kB blocks about 8 MB), a service's
        // sections and a piece of each run it reads.
        const size_t perJob = (compressArg == "none" || compressArg == "gzip" ? 2 : 9) << 20;
        const size_t held = std::max<size_t>(memoryBudget / 4 * 3 / perJob, 1);
        jobs = static_cast<unsigned>(
            std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs), held));
    }
    publish.jobs = jobs;
    velmfeed::SignifySecretKey signingKey;
    if (!signKeyPath.empty()) {
        // A key file is two short lines: what is past 4 KiB is no key.
        std::ifstream in(signKeyPath, std::ios::binary);
        std::string keyText(4096, '\0');
        in.read(&keyText[0], static_cast<std::streamsize>(keyText.size()));
        keyText.resize(static_cast<size_t>(in.gcount()));
        if (!in.eof() && !in) {
            say.error("cannot read " + signKeyPath + ": " + strerror(errno));
            return 1;
        }
        if (velmfeed::signifyKind(keyText) == velmfeed::SignifyKind::publicKey) {
            say.error(signKeyPath + " is a public key; give the secret key (.sec)");
            return 1;
        }
        try {
            signingKey = velmfeed::readSignifySecretKey(keyText);
        } catch (const std::exception& e) {
            say.error(signKeyPath + ": " + e.what());
            return 1;
        }
        publish.signingKey = &signingKey;
    }
    if (!servicesPath.empty()) {
        publish.sidePath = servicesPath;
        publish.sideText = feed::serviceListText(services);
    }
    feed::PublishResult published;
    if (!feed::publishEdition(files, publish, published, &error))
        return failed(error);
    made.keep = true;
    if (quiet)
        return 0;
    for (const feed::PublishedFile& f : published.files)
        printf("%s: %zu events, md5 %s%s\n", f.record.name.c_str(), f.events, f.record.md5.c_str(),
               f.written ? "" : " (unchanged)");
    printf("%s: %zu files\n", indexName.c_str(), published.files.size());
    if (published.signatureRemoved)
        printf("%s.sig: removed, the edition is unsigned\n", indexName.c_str());
    for (const std::string& name : published.removed)
        printf("%s: removed, unlisted longer than %g hours\n", name.c_str(), keepUnlistedHours);
    spilled += events.spilledBytes();
    if (spilled)
        printf("%.1f MB of programmes waited in temporary files: each wait holds an eighth of --memory-budget=%s\n",
               static_cast<double>(spilled) / (1 << 20), budgetText.c_str());
    if (!published.keptUnlisted.empty())
        printf("%zu unlisted files kept for receivers still holding an earlier index\n", published.keptUnlisted.size());
    return 0;
}
