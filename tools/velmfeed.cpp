// velmfeed: builds an EPG feed from a schedule file, as a publisher serves it:
// data files of EIT sections and the index that lists them.
//
//   velmfeed (--schedule FILE | --xmltv FILE --channels FILE [--languages LIST]
//            [--swap-shape FIRST,SECOND] [--rating-country CODE]) --out DIR
//            [--hours-per-file N] [--compress none|bzip2|gzip|cycle]
//            [--table utf8|gb2312|default] [--url-prefix URL] [--index NAME]
//            [--services FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/publish/edition_guard.h"
#include "tools/publish/event_store.h"
#include "tools/publish/feed_builder.h"
#include "tools/check/feed_checker.h"
#include "tools/publish/feed_publisher.h"
#include "tools/listing/schedule_file.h"
#include "tools/listing/xmltv_schedule.h"

namespace {

// The usage: on standard output, exit 0, when asked for with --help; else on
// standard error, exit 2.
int usage(FILE* to = stderr)
{
    fputs("usage: velmfeed --schedule FILE --out DIR [--hours-per-file N]\n"
          "                [--compress none|bzip2|gzip|cycle] [--table utf8|gb2312|default]\n"
          "                [--url-prefix URL] [--index NAME] [--services FILE]\n"
          "                [--keep-unlisted HOURS] [--allow-empty]\n"
          "       velmfeed --xmltv FILE|- --channels FILE [--languages LIST]\n"
          "                [--swap-shape FIRST,SECOND] [--rating-country CODE] --out DIR ...\n"
          "       velmfeed check URL|FOLDER|INDEX-FILE\n"
          "       velmfeed --help | --version\n"
          "Writes the schedule's (or XMLTV listing's) events into data files, each holding N hours (default 6),\n"
          "packed as asked (default bzip2; cycle: plain, bzip2, gzip by slot), and an index (default\n"
          "index.xml) that names them relative to itself, or by URL with --url-prefix.\n"
          "An XMLTV listing may be plain or packed with gzip, bzip2 or xz (told by its first bytes).\n"
          "Every file is written whole and renamed into place, the index last; a data file's name\n"
          "carries its MD5, so receivers fetching during a run get whole, matching files. Files no\n"
          "index lists are removed after --keep-unlisted hours (default 6). An edition with no events,\n"
          "or one that drops every programme of a mapped channel, is refused unless --allow-empty.\n",
          to);
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "check") == 0)
        return feed::checkCommand(argc - 1, argv + 1);
    std::string schedulePath, outDir, compressArg = "bzip2", tableArg = "utf8", urlPrefix, indexName = "index.xml",
                                      servicesPath, xmltvPath, channelsPath, languagesArg, swapArg,
                                      ratingCountry;
    int hoursPerFile = 6;
    bool allowEmpty = false;
    double keepUnlistedHours = 6;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help")
            return usage(stdout);
        if (a == "--version") {
            printf("velmfeed %s\n", VELMFEED_VERSION);
            return 0;
        }
        if (a == "--allow-empty") {
            allowEmpty = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--keep-unlisted") {
            char* end = nullptr;
            keepUnlistedHours = strtod(v.c_str(), &end);
            if (v.empty() || *end || !(keepUnlistedHours >= 0) || keepUnlistedHours > 24 * 365)
                return usage();
        } else if (a == "--schedule")
            schedulePath = v;
        else if (a == "--out")
            outDir = v;
        else if (a == "--hours-per-file")
            hoursPerFile = atoi(v.c_str());
        else if (a == "--compress")
            compressArg = v;
        else if (a == "--table")
            tableArg = v;
        else if (a == "--url-prefix")
            urlPrefix = v;
        else if (a == "--index")
            indexName = v;
        else if (a == "--services")
            servicesPath = v;
        else if (a == "--xmltv")
            xmltvPath = v;
        else if (a == "--channels")
            channelsPath = v;
        else if (a == "--languages")
            languagesArg = v;
        else if (a == "--swap-shape")
            swapArg = v;
        else if (a == "--rating-country")
            ratingCountry = v;
        else
            return usage();
    }
    if (schedulePath.empty() == xmltvPath.empty() || outDir.empty() || hoursPerFile <= 0 ||
        xmltvPath.empty() != channelsPath.empty() ||
        (xmltvPath.empty() && (!languagesArg.empty() || !swapArg.empty() || !ratingCountry.empty())))
        return usage();
    const std::map<std::string, uint8_t> tables = {{"utf8", 0x15}, {"gb2312", 0x13}, {"default", 0}};
    if (!tables.count(tableArg) || (compressArg != "none" && compressArg != "bzip2" && compressArg != "gzip" &&
                                    compressArg != "cycle"))
        return usage();

    // The edition's services and events, held compactly until each data file
    // is built; 'source' names the input in messages.
    std::vector<feed::Service> services;
    feed::EventStore events;
    std::string error, source;
    if (!xmltvPath.empty()) {
        feed::XmltvOptions options;
        options.table = tables.at(tableArg);
        options.ratingCountry = ratingCountry;
        std::vector<std::string> swap;
        if ((!languagesArg.empty() && !feed::languageList(languagesArg, options.languages, &error)) ||
            (!swapArg.empty() && !feed::languageList(swapArg, swap, &error))) {
            fprintf(stderr, "velmfeed: %s\n", error.c_str());
            return 2;
        }
        if (!swapArg.empty()) {
            if (swap.size() != 2 || swap[0] == swap[1]) {
                fprintf(stderr, "velmfeed: --swap-shape takes two different languages, as eng,chi\n");
                return 2;
            }
            options.swapFirst = swap[0];
            options.swapSecond = swap[1];
        }
        if (!ratingCountry.empty() &&
            (ratingCountry.size() != 3 || ratingCountry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
                                              std::string::npos)) {
            fprintf(stderr, "velmfeed: --rating-country takes three capital letters (ISO 3166), as GBR\n");
            return 2;
        }
        std::vector<std::string> warnings;
        source = xmltvPath == "-" ? "(standard input)" : xmltvPath;
        const bool read = feed::loadXmltvEvents(xmltvPath, channelsPath, options, services, events, warnings, &error);
        for (const std::string& w : warnings)
            fprintf(stderr, "velmfeed: warning: %s\n", w.c_str());
        if (!read) {
            fprintf(stderr, "velmfeed: %s\n", error.c_str());
            return 1;
        }
    } else {
        std::ifstream in(schedulePath);
        if (!in) {
            fprintf(stderr, "velmfeed: cannot read %s\n", schedulePath.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        feed::Schedule schedule;
        if (!feed::readSchedule(text.str(), static_cast<int64_t>(time(nullptr)), schedule, &error)) {
            fprintf(stderr, "velmfeed: %s: %s\n", schedulePath.c_str(), error.c_str());
            return 1;
        }
        source = schedulePath;
        services = schedule.services;
        for (feed::Programme& p : schedule.programmes) {
            p.origin = schedulePath + ": " + p.origin;
            events.add(p);
        }
    }
    // Nothing goes out that would empty receivers' guides.
    const feed::EditionFaults faults = feed::checkEdition(services, events.services(), !events.empty(),
                                                          feed::publishedServices(outDir, indexName, urlPrefix));
    for (const std::string& w : faults.warnings)
        fprintf(stderr, "velmfeed: warning: %s\n", w.c_str());
    for (const std::string& w : faults.wipes)
        fprintf(stderr, allowEmpty ? "velmfeed: warning: %s (--allow-empty)\n" : "velmfeed: %s\n", w.c_str());
    if (!faults.wipes.empty() && !allowEmpty) {
        fprintf(stderr, "velmfeed: nothing written; --allow-empty publishes such an edition\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        fprintf(stderr, "velmfeed: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }

    // Ids from each programme's service and start: the same in every edition.
    if (!events.assignEventIds(&error)) {
        fprintf(stderr, "velmfeed: %s: %s\n", source.c_str(), error.c_str());
        return 1;
    }

    // Events go into the file of the UTC time slot their start falls in: slots
    // are fixed (from 1970 on), so that a change to one programme changes only
    // the file that holds it. Each file's programmes are unpacked when it is built.
    const int64_t span = static_cast<int64_t>(hoursPerFile) * 3600;
    std::map<int64_t, std::vector<uint32_t>> bySpan;
    for (size_t i = 0; i < events.size(); ++i) {
        const int64_t start = events.start(i);
        bySpan[start >= 0 ? start / span : (start - span + 1) / span].push_back(static_cast<uint32_t>(i));
    }
    std::vector<std::pair<int64_t, const std::vector<uint32_t>*>> slots;
    for (const auto& [slot, indexes] : bySpan)
        slots.push_back({slot, &indexes});
    const uint8_t table = tables.at(tableArg);
    const auto fileAt = [&](size_t n, feed::DataFile& file, std::string& what, std::string*) {
        const int64_t slot = slots[n].first;
        const std::string from = feed::utcText(slot * span);  // YYYY-MM-DDTHH:MM:SSZ
        file.name = "epg-" + from.substr(0, 4) + from.substr(5, 2) + from.substr(8, 2) + "-" + from.substr(11, 2) + ".dat";
        file.compress = compressArg == "none"    ? feed::none
                        : compressArg == "bzip2" ? feed::bzip2
                        : compressArg == "gzip"  ? feed::gzip
                                                 : static_cast<feed::Compression>(((slot % 3) + 3) % 3);
        file.programmes.clear();
        file.programmes.reserve(slots[n].second->size());
        for (uint32_t i : *slots[n].second) {
            file.programmes.push_back(events.at(i));
            file.programmes.back().table = table;
        }
        what = file.name + ", the slot from " + from + " (" + std::to_string(hoursPerFile) + " hours)";
        return true;
    };
    // The whole edition (and the service list) goes out at once, or nothing.
    feed::PublishOptions publish;
    publish.folder = outDir;
    publish.indexName = indexName;
    publish.urlPrefix = urlPrefix;
    publish.keepUnlisted = static_cast<int64_t>(keepUnlistedHours * 3600);
    if (!servicesPath.empty()) {
        publish.sidePath = servicesPath;
        publish.sideText = feed::serviceListText(services);
    }
    feed::PublishResult published;
    if (!feed::publishEdition(slots.size(), fileAt, publish, published, &error)) {
        fprintf(stderr, "velmfeed: %s\n", error.c_str());
        return 1;
    }
    for (const feed::PublishedFile& f : published.files)
        printf("%s: %zu events, md5 %s%s\n", f.record.name.c_str(), f.events, f.record.md5.c_str(),
               f.written ? "" : " (unchanged)");
    printf("%s: %zu files\n", indexName.c_str(), published.files.size());
    for (const std::string& name : published.removed)
        printf("%s: removed, unlisted longer than %g hours\n", name.c_str(), keepUnlistedHours);
    if (!published.keptUnlisted.empty())
        printf("%zu unlisted files kept for receivers still holding an earlier index\n", published.keptUnlisted.size());
    return 0;
}
