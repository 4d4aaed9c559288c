// Removing cached files that can no longer be used: stored data files and cached
// indexes of groups that are no longer configured, a group's stored data files
// that its index no longer lists inside the time window, and what writes that
// were cut off left behind.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "epg/plugin/epg_plugin.h"
#include "epg/status/guide_status_file.h"
#include "epg/shared/local_file.h"
#include "epg/feed/signed_editions.h"
#include "epg/feed/time_window.h"

namespace {

// Stored data file: "<md5>.<group id>.velmepg[.bz2|.gz]"; cached index:
// "velmepgfileinfo.<group id>.xml". Where the group id starts in each.
const size_t kStoredFileIdAt = 33;
const size_t kCachedIndexIdAt = 16;
const size_t kIdLength = 8;

// The group id a name written by the plug-in carries; false for other names,
// for a cached index's left-over "<name>.velmtmp.XXXXXX", and for names too
// short to hold an id where it is read (nothing past the name's end is read).
bool groupIdOfCachedName(const char* name, unsigned long& id)
{
    size_t at;
    if (strstr(name, ".velmepg"))
        at = kStoredFileIdAt;
    else if (strstr(name, "velmepgfileinfo") && strstr(name, ".xml") &&
             !isLeftoverOf(name, "velmepgfileinfo.%08x.xml"))
        at = kCachedIndexIdAt;
    else
        return false;
    size_t length = strlen(name);
    if (length < at)
        return false;
    char text[kIdLength + 1];
    size_t n = std::min(kIdLength, length - at);
    memcpy(text, name + at, n);
    text[n] = '\0';
    id = strtoul(text, 0, 16);
    return true;
}

// What a power cut or a kill between creating and renaming a file leaves
// ("<name>.velmtmp.XXXXXX"), beside each name the plug-in writes through a new
// file: in the cache folder the download, the data file of a plain download and
// its digest, the cached indexes and the status file; in /tmp the unpacked data
// file, its digest, the downloaded indexes and their signatures and wget's help
// text, whatever the cache folder is; beside the signed editions file under
// /var. Only the mark makes a left-over: an owner's "epg.dat.backup" or
// "epg.dat.200101" beside those names stays.
void removeOurLeftovers(const eString& cacheFolder)
{
    const eString base = epgDataFileName();
    if (base.empty() || base.find('/') != eString::npos || base.find('%') != eString::npos)
        return;
    const eString inCache[] = {base, base + ".bz2", base + ".gz", base + ".md5", "velmepgfileinfo.%08x.xml",
                               kGuideStatusFileName};
    for (size_t i = 0; i < sizeof inCache / sizeof inCache[0]; ++i)
        removeLeftovers(cacheFolder, inCache[i].c_str());
    const eString inTmp[] = {base, base + ".md5", "velmepgfileinfo.%08x.xml", "velmepgfileinfo.%08x.xml.sig",
                             "velmepgwget.txt"};
    for (size_t i = 0; i < sizeof inTmp / sizeof inTmp[0]; ++i)
        removeLeftovers("/tmp", inTmp[i].c_str());
    const eString editions = kSignedEditionsFile;
    const size_t slash = editions.rfind('/');
    removeLeftovers(editions.substr(0, slash), editions.substr(slash + 1).c_str());
}

}  // namespace

void eVelmEPGPlugin::deleteObsoletedEPGCache()
{
    // Runs on the main thread before the worker exists, so the members are read
    // directly, and nothing of ours is being written.
    removeOurLeftovers(config.epgCacheFolder);
    DIR* dir = opendir(config.epgCacheFolder.c_str());
    if (!dir)
        return;  // no cache folder: nothing to clean
    while (dirent* entry = readdir(dir)) {
        unsigned long id;
        if (!groupIdOfCachedName(entry->d_name, id))
            continue;
        bool configured = false;
        for (std::list<EPGInfoURLGroup>::const_iterator group = config.epgInfoURLGroups.begin();
             group != config.epgInfoURLGroups.end(); ++group)
            if (group->groupID == id) {
                configured = true;
                break;
            }
        if (!configured) {
            eString path = config.epgCacheFolder + "/" + entry->d_name;
            unlink(path.c_str());
        }
    }
    closedir(dir);
}

void eVelmEPGPlugin::deleteObsoletedEPGFiles(unsigned int groupID, std::list<EPGFileInfo>& infos)
{
    const EPGSettings settings = config.settings();
    const EPGTimeWindow window = EPGTimeWindow::around(time(0), settings.epgCacheHours);
    DIR* dir = opendir(settings.epgCacheFolder.c_str());
    if (!dir)
        return;
    eString pattern;
    pattern.sprintf("%08x.velmepg", groupID);
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!strstr(name, pattern.c_str()))
            continue;
        const size_t md5Length = std::min<size_t>(strlen(name), 32);
        bool saved = false;
        for (std::list<EPGFileInfo>::const_iterator info = infos.begin(); info != infos.end(); ++info)
            if (info->md5.size() == md5Length && info->md5.compare(0, md5Length, name, md5Length) == 0 &&
                window.holds(*info)) {
                saved = true;
                break;
            }
        if (!saved) {
            eString path = settings.epgCacheFolder + "/" + name;
            unlink(path.c_str());
        }
    }
    closedir(dir);
}
