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

#include "tools/event_ids.h"
#include "tools/feed_builder.h"
#include "tools/feed_checker.h"
#include "tools/schedule_file.h"
#include "tools/xmltv_schedule.h"

namespace {

int usage()
{
    fputs("usage: velmfeed --schedule FILE --out DIR [--hours-per-file N]\n"
          "                [--compress none|bzip2|gzip|cycle] [--table utf8|gb2312|default]\n"
          "                [--url-prefix URL] [--index NAME] [--services FILE]\n"
          "       velmfeed --xmltv FILE|- --channels FILE [--languages LIST]\n"
          "                [--swap-shape FIRST,SECOND] [--rating-country CODE] --out DIR ...\n"
          "Writes the schedule's (or XMLTV listing's) events into data files, each holding N hours (default 6),\n"
          "packed as asked (cycle: plain, bzip2, gzip by slot), and an index (default\n"
          "index.xml) that names them relative to itself, or by URL with --url-prefix.\n",
          stderr);
    return 2;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "check") == 0)
        return feed::checkCommand(argc - 1, argv + 1);
    std::string schedulePath, outDir, compressArg = "cycle", tableArg = "utf8", urlPrefix, indexName = "index.xml",
                                      servicesPath, xmltvPath, channelsPath, languagesArg, swapArg,
                                      ratingCountry;
    int hoursPerFile = 6;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--schedule")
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

    feed::Schedule schedule;
    std::string error;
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
        const bool read = feed::loadXmltvSchedule(xmltvPath, channelsPath, options, schedule, warnings, &error);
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
        if (!feed::readSchedule(text.str(), static_cast<int64_t>(time(nullptr)), schedule, &error)) {
            fprintf(stderr, "velmfeed: %s: %s\n", schedulePath.c_str(), error.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        fprintf(stderr, "velmfeed: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }

    // Ids from each programme's service and start: the same in every edition.
    if (!feed::assignEventIds(schedule.programmes, &error)) {
        fprintf(stderr, "velmfeed: %s: %s\n", schedulePath.c_str(), error.c_str());
        return 1;
    }

    // Events go into the file of the UTC time slot their start falls in: slots
    // are fixed (from 1970 on), so that a change to one programme changes only
    // the file that holds it.
    const int64_t span = static_cast<int64_t>(hoursPerFile) * 3600;
    std::map<int64_t, std::vector<feed::Programme>> bySpan;
    for (feed::Programme p : schedule.programmes) {
        p.table = tables.at(tableArg);
        int64_t slot = p.start >= 0 ? p.start / span : (p.start - span + 1) / span;
        bySpan[slot].push_back(p);
    }
    std::vector<feed::Record> records;
    for (auto& [slot, programmes] : bySpan) {
        feed::DataFile file;
        const std::string from = feed::utcText(slot * span);  // YYYY-MM-DDTHH:MM:SSZ
        file.name = "epg-" + from.substr(0, 4) + from.substr(5, 2) + from.substr(8, 2) + "-" + from.substr(11, 2) + ".dat";
        file.compress = compressArg == "none"    ? feed::none
                        : compressArg == "bzip2" ? feed::bzip2
                        : compressArg == "gzip"  ? feed::gzip
                                                 : static_cast<feed::Compression>(((slot % 3) + 3) % 3);
        file.programmes = programmes;
        feed::Record record;
        if (!feed::writeDataFile(outDir, file, record, &error)) {
            fprintf(stderr, "velmfeed: %s\n", error.c_str());
            return 1;
        }
        printf("%s: %zu events, md5 %s\n", record.name.c_str(), programmes.size(), record.md5.c_str());
        records.push_back(record);
    }
    if (!writeText(outDir + "/" + indexName, feed::indexDocument(records, urlPrefix))) {
        fprintf(stderr, "velmfeed: cannot write %s/%s\n", outDir.c_str(), indexName.c_str());
        return 1;
    }
    printf("%s: %zu files\n", indexName.c_str(), records.size());
    if (!servicesPath.empty() && !writeText(servicesPath, feed::serviceListText(schedule.services))) {
        fprintf(stderr, "velmfeed: cannot write %s\n", servicesPath.c_str());
        return 1;
    }
    return 0;
}
