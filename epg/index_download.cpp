// Downloading a group's index: its addresses are tried in the configured or a
// random order until one yields a valid index.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <utility>

#include "epg/epg_plugin.h"
#include "epg/shell_quote.h"
#include "epg/xml_file.h"

#include <sys/stat.h>

namespace {
bool fileIsEmpty(const eString& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size == 0;
}
}  // namespace

void eVelmEPGPlugin::fillEPGInfoURLQueue(std::vector<int>& queue, int count, EPGInfoURLGroupType type)
{
    queue.clear();
    for (int i = 0; i < count; ++i)
        queue.push_back(i);
    if (type != EPGInfoURLGroupRandom)
        return;
    srand(static_cast<unsigned>(time(nullptr)));
    // 2 x count exchanges of two positions drawn as count x rand() / 2^31.
    for (int i = 0; i < 2 * count; ++i) {
        const int a = static_cast<int>(count * (rand() / 2147483648.0));
        const int b = static_cast<int>(count * (rand() / 2147483648.0));
        if (a != b)
            std::swap(queue[static_cast<size_t>(a)], queue[static_cast<size_t>(b)]);
    }
}

int eVelmEPGPlugin::loadEPGFileInfos(EPGInfoURLGroup* group)
{
    eDebug("[VelmEPG] updating epg info...");
    epgFileInfos.clear();
    eString file;
    file.sprintf("/tmp/velmepgfileinfo.%08x.xml", group->groupID);
    std::vector<int> queue;
    fillEPGInfoURLQueue(queue, static_cast<int>(group->urls.size()), group->type);
    for (int entry : queue) {
        if (redownloadRequested || stopRequested)
            break;
        const eString& url = group->urls[static_cast<size_t>(entry)];
        eDebug("[VelmEPG] downloading epg info, url=%s...", url.c_str());
        if (!runDownload("wget " + shellQuote(url) + " -O " + shellQuote(file) + " -T 15", false))
            return 0;
        // wget leaves an empty file behind when it fetched nothing: that is a
        // failed download, not a document that failed to parse.
        if (access(file.c_str(), R_OK) != 0 || fileIsEmpty(file)) {
            eDebug("[VelmEPG] failed to download velmora epg info file!");
            continue;
        }
        eDebug("[VelmEPG] epg info downloaded, parsing...");
        XMLTreeParser* parser = parse_xml_flie(file.c_str());
        if (!parser) {
            eDebug("[VelmEPG] failed to parse epg info file!");
            continue;
        }
        const int ok = parseEPGFileInfos(parser, eVelmEPGConfig::getBaseURL(url));
        delete parser;
        if (ok)
            return 1;
    }
    return 0;
}
