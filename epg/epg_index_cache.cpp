// The cached index of each URL group in the cache folder: written when a
// downloaded index lists other files than before, read back when the worker
// starts so that the guide loads from local copies before anything is fetched.
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include "epg/epg_plugin.h"
#include "epg/local_file.h"
#include "epg/xml_file.h"
#include "epg/xml_text.h"
#include "epg/xsd_datetime.h"

namespace {

eString cachedIndexPath(const eString& folder, unsigned int groupID)
{
    eString path;
    path.sprintf("%s/velmepgfileinfo.%08x.xml", folder.c_str(), groupID);
    return path;
}

const char* compressText(EPGFileCompression c)
{
    switch (c) {
    case compressBzip2: return "bzip2";
    case compressGzip: return "gzip";
    default: return "none";
    }
}

eString timeText(time_t t)
{
    char buf[32];
    long value = static_cast<long>(t);
    if (format_xsd_datetime_gmt(&value, buf, sizeof buf) == 0)
        buf[0] = '\0';
    return buf;
}

}  // namespace

void eVelmEPGPlugin::saveEPGFileInfosCache(unsigned int groupID)
{
    const unsigned int crc = getEPGFileInfosCRC(epgFileInfos);
    if (crc == 0)
        return;
    unsigned int& known = fileInfosCRCs[groupID];
    if (known == crc)
        return;
    eDebug("[VelmEPG] saving epg file info cache...");
    const eString path = cachedIndexPath(config.settings().epgCacheFolder, groupID);
    // Written whole into a new file, then renamed over the old one: a full disk
    // or a power cut leaves the index cached before, never a cut one, and a link
    // planted at the name is replaced, not followed.
    const eString written = newFileBeside(path);
    FILE* f = written.empty() ? 0 : fopen(written.c_str(), "w");
    if (!f) {
        eDebug("[VelmEPG] failed to save epg file info cache. error code: %d", errno);
        if (!written.empty())
            unlink(written.c_str());
        return;
    }
    // Addresses and md5 texts are escaped, so that an address with "&" reads
    // back as it was written.
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Velmora>\n\t<EPG>\n\t\t<Version>1</Version>\n\t\t<EPGFiles>\n", f);
    for (std::list<EPGFileInfo>::const_iterator it = epgFileInfos.begin(); it != epgFileInfos.end(); ++it) {
        const EPGFileInfo& info = *it;
        fputs("\t\t\t<EPGFile>\n", f);
        fprintf(f, "\t\t\t\t<URL>%s</URL>\n", xmlEscape(info.url).c_str());
        fprintf(f, "\t\t\t\t<Size>%d</Size>\n", info.size);
        fprintf(f, "\t\t\t\t<MD5>%s</MD5>\n", xmlEscape(info.md5).c_str());
        fprintf(f, "\t\t\t\t<Compress>%s</Compress>\n", compressText(info.compress));
        fprintf(f, "\t\t\t\t<StartTime>%s</StartTime>\n", timeText(info.startTime).c_str());
        fprintf(f, "\t\t\t\t<EndTime>%s</EndTime>\n", timeText(info.endTime).c_str());
        fputs("\t\t\t</EPGFile>\n", f);
    }
    fputs("\t\t</EPGFiles>\n\t</EPG>\n</Velmora>\n", f);
    // A write error sticks to the stream; the flush and the sync make the disk
    // say whether everything is on it.
    bool complete = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
    int error = errno;
    if (fclose(f) != 0 && complete) {
        complete = false;
        error = errno;
    }
    if (complete && !replaceWith(written, path)) {
        complete = false;
        error = errno;
    }
    if (!complete) {
        unlink(written.c_str());
        eDebug("[VelmEPG] failed to save epg file info cache. error code: %d", error);
        return;
    }
    known = crc;
    eDebug("[VelmEPG] epg file info cache saved.");
}

void eVelmEPGPlugin::loadEPGCache()
{
    const eString folder = config.settings().epgCacheFolder;
    const std::list<EPGInfoURLGroup> groups = config.urlGroups();
    for (std::list<EPGInfoURLGroup>::const_iterator it = groups.begin(); it != groups.end(); ++it) {
        const EPGInfoURLGroup& group = *it;
        if (stopRequested)
            return;
        const eString path = cachedIndexPath(folder, group.groupID);
        eDebug("[VelmEPG] loading cached epg data...");
        // Anyone may write into a shared cache folder (/tmp is the default): only
        // an index this receiver wrote itself names files to fetch and load.
        XMLTreeParser* parser = usableFile(path) ? parse_xml_flie(path.c_str()) : 0;
        if (!parser) {
            eDebug("[VelmEPG] failed to load cached epg data.");
            continue;
        }
        epgFileInfos.clear();
        if (parseEPGFileInfos(parser, eString())) {
            fileInfosCRCs[group.groupID] = getEPGFileInfosCRC(epgFileInfos);
            // The guide loaded again at start is the group's update for the
            // status box, from the index it read last.
            status_.groupStarted(group.groupID);
            status_.cachedIndexRead(group.groupID);
            processEPGFiles(group.groupID, epgFileInfos);
            status_.groupEnded(group.groupID, true, guideReach(), static_cast<int64_t>(time(0)));
            logGroupStatus(group.groupID, true);
            saveStatus();
        }
        delete parser;
    }
}
