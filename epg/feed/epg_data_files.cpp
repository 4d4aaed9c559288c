// EPG data files: each file of a group's list that reaches into the time window
// and is not loaded yet is taken from the cache folder or downloaded, unpacked,
// checked against its MD5 sum and loaded into the host's EPG cache.
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>

#include "epg/plugin/epg_plugin.h"
#include "epg/shared/local_file.h"
#include "epg/feed/time_window.h"
#include "host/econfig.h"
#include "host/epgcache.h"
#include "host/md5.h"

namespace {

const int kPasses = 3;
const int kLoadWaitSeconds = 10;
// The MD5 sum of no bytes at all.
const char kEmptyFileMD5[] = "d41d8cd98f00b204e9800998ecf8427e";

eString cacheFileName(const eString& folder, const EPGFileInfo& info, unsigned int groupID)
{
    const char* suffix = info.compress == compressBzip2 ? ".bz2" : info.compress == compressGzip ? ".gz" : "";
    eString name;
    name.sprintf("%s/%s.%08x.velmepg%s", folder.c_str(), info.md5.c_str(), groupID, suffix);
    return name;
}

void sendToEPGCache(int type)
{
    eEPGCache* cache = eEPGCache::getInstance();
    if (!cache)
        return;
    eEPGCache::Message msg;
    memset(&msg, 0, sizeof msg);  // word 5, unused by these types, goes out as 0
    msg.type = type;
    msg.sid = msg.onid = msg.tsid = -1;
    cache->messages.send(&msg, sizeof msg);
}

}  // namespace

eString epgDataFileName()
{
    char* base = 0;
    eString baseName = "epg.dat";
    if (eConfig::instance && eConfig::instance->getKey("/extras/epgfile", base) == 0 && base)
        baseName = base;
    free(base);
    return baseName;
}

eString getMD5String(unsigned char* digest)
{
    eString text;
    text.sprintf("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", digest[0], digest[1],
                 digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9], digest[10],
                 digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

void eVelmEPGPlugin::noteCommandEnd(unsigned int groupID, CommandEnd::Kind end, const CommandTime& time,
                                    const eString& what)
{
    GuideFailure kind = failureNone;
    unsigned number = 0;
    switch (end) {
    case CommandEnd::stalled:
        kind = failureStalled;
        number = time.stall;
        break;
    case CommandEnd::tooSlow:
        kind = failureTooSlow;
        number = static_cast<unsigned>(time.minRate);
        break;
    case CommandEnd::timedOut:
        kind = failureTimedOut;
        number = time.total;
        break;
    case CommandEnd::tooLarge:
        kind = failureTooLarge;
        break;
    case CommandEnd::noRoom:
        kind = failureNoRoom;
        break;
    case CommandEnd::notCreated:
        kind = failureNotWritten;
        break;
    default:
        return;  // finished, or stopped by the plug-in's end or the owner's request
    }
    status_.failed(groupID, kind, what, number, static_cast<int64_t>(::time(0)));
}

int eVelmEPGPlugin::updateEPG(unsigned int groupID)
{
    // A keyed group's last complete edition keeps its stored copies until the
    // edition now taken is complete: a mirror that serves a new index before
    // its files never costs the guide the group could load again.
    std::map<unsigned int, std::list<EPGFileInfo> >::const_iterator complete = completeFiles_.find(groupID);
    if (complete != completeFiles_.end() && takenEditions_.count(groupID)) {
        std::list<EPGFileInfo> kept = epgFileInfos;
        kept.insert(kept.end(), complete->second.begin(), complete->second.end());
        deleteObsoletedEPGFiles(groupID, kept);
    } else {
        deleteObsoletedEPGFiles(groupID, epgFileInfos);
    }
    // What the EPG cache held of this index before the update.
    const EPGTimeWindow window = EPGTimeWindow::around(time(0), config.settings().epgCacheHours);
    for (std::list<EPGFileInfo>::iterator it = epgFileInfos.begin(); it != epgFileInfos.end(); ++it)
        if (window.holds(*it) && epgFileProcessed(*it))
            status_.fileAlreadyLoaded(groupID);
    for (int pass = 0; pass < kPasses; ++pass) {
        if (redownloadRequested || stopRequested)
            return 0;
        if (processEPGFiles(groupID, epgFileInfos))
            return 1;
    }
    return 0;
}

int eVelmEPGPlugin::processEPGFiles(unsigned int groupID, std::list<EPGFileInfo>& infos)
{
    const EPGTimeWindow window = EPGTimeWindow::around(time(0), config.settings().epgCacheHours);
    int toFetch = 0;
    for (std::list<EPGFileInfo>::iterator it = infos.begin(); it != infos.end(); ++it)
        if (window.holds(*it) && !epgFileProcessed(*it))
            ++toFetch;
    status_.filesStarted(toFetch);
    int result = 1;
    int number = 0;
    int failed = 0;
    for (std::list<EPGFileInfo>::iterator it = infos.begin(); it != infos.end(); ++it) {
        EPGFileInfo& info = *it;
        if (redownloadRequested || stopRequested)
            break;
        if (!window.holds(info) || epgFileProcessed(info))
            continue;
        status_.fileStarted(++number);
        if (processEPGFile(groupID, info)) {
            markProcessed(info);
        } else {
            result = 0;
            ++failed;
        }
    }
    if (!redownloadRequested && !stopRequested)
        status_.passEnded(groupID, failed);
    return result;
}

void eVelmEPGPlugin::syncProcessedIndex()
{
    if (processedMD5s_.size() == processedEPGFiles.size())
        return;
    processedMD5s_.clear();
    processedEarliestEnd_ = kNoEnd;
    for (std::list<EPGFileInfo>::const_iterator done = processedEPGFiles.begin(); done != processedEPGFiles.end();
         ++done) {
        processedMD5s_.insert(done->md5);
        processedEarliestEnd_ = std::min(processedEarliestEnd_, static_cast<int64_t>(done->endTime));
    }
}

int eVelmEPGPlugin::epgFileProcessed(EPGFileInfo& info)
{
    syncProcessedIndex();
    return processedMD5s_.contains(info.md5) ? 1 : 0;
}

void eVelmEPGPlugin::markProcessed(EPGFileInfo& info)
{
    syncProcessedIndex();
    const int64_t expired = static_cast<int64_t>(time(0)) - 3600;
    if (processedEarliestEnd_ < expired) {
        processedEarliestEnd_ = kNoEnd;
        for (std::list<EPGFileInfo>::iterator done = processedEPGFiles.begin(); done != processedEPGFiles.end();) {
            const int64_t end = static_cast<int64_t>(done->endTime);
            if (end < expired) {
                processedMD5s_.eraseOne(done->md5);
                done = processedEPGFiles.erase(done);
            } else {
                processedEarliestEnd_ = std::min(processedEarliestEnd_, end);
                ++done;
            }
        }
    }
    processedEPGFiles.push_back(info);
    processedMD5s_.insert(info.md5);
    processedEarliestEnd_ = std::min(processedEarliestEnd_, static_cast<int64_t>(info.endTime));
}

void eVelmEPGPlugin::getLocalFileNames(EPGFileInfo& info, eString& dataFile, eString& digestFile,
                                       eString& downloadFile)
{
    const eString baseName = epgDataFileName();
    const eString folder = config.settings().epgCacheFolder;
    downloadFile = folder + "/" + baseName;
    if (info.compress == compressBzip2)
        downloadFile += ".bz2";
    else if (info.compress == compressGzip)
        downloadFile += ".gz";
    if (info.compress == compressBzip2 || info.compress == compressGzip)
        dataFile = "/tmp/" + baseName;
    else
        dataFile = downloadFile;
    digestFile = dataFile + ".md5";
}

int eVelmEPGPlugin::processEPGFile(unsigned int groupID, EPGFileInfo& info)
{
    eString dataFile, digestFile, downloadFile;
    getLocalFileNames(info, dataFile, digestFile, downloadFile);
    eDebug("[VelmEPG] downloading %s...", info.url.c_str());
    if (!isMD5Text(info.md5)) {
        // The md5 text names the stored copy; anything else could name a path
        // outside the cache folder.
        eDebug("[VelmEPG] epg file %s has no valid md5 sum (%s), not loaded", info.url.c_str(), info.md5.c_str());
        status_.failed(groupID, failureNoChecksum, info.url, 0, static_cast<int64_t>(time(0)));
        return 0;
    }
    const EPGSettings settings = config.settings();

    // A stored copy, in the first form found: it becomes this load's file. Found
    // by its name, it is used only when trustedFile accepts it; from then on it
    // is ours, like what is downloaded and unpacked below through new files of
    // our own, whatever owner the folder's file system shows for them.
    // A stored copy that cannot be renamed into place (a folder has the name,
    // say) stays where it is, whole: the file is downloaded as if it were not
    // there, in the record's own form.
    bool downloadOurs = false;
    bool fromStoredCopy = false;
    bool failureNoted = false;  // the status box has this file's failure already
    const EPGFileCompression listed = info.compress;
    static const EPGFileCompression forms[] = {compressNone, compressBzip2, compressGzip};
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        const EPGFileCompression form = forms[i];
        EPGFileInfo stored = info;
        stored.compress = form;
        const eString cached = cacheFileName(settings.epgCacheFolder, stored, groupID);
        if (!usableFile(cached))
            continue;
        eDebug("[VelmEPG] local cache file found, download canceled...");
        info.compress = form;
        getLocalFileNames(info, dataFile, digestFile, downloadFile);
        const eString target = form == compressNone ? dataFile : downloadFile;
        downloadOurs = replaceWith(cached, target);
        fromStoredCopy = downloadOurs;
        if (!downloadOurs) {
            eDebug("[VelmEPG] cannot replace %s, error code: %d", target.c_str(), errno);
            info.compress = listed;
            getLocalFileNames(info, dataFile, digestFile, downloadFile);
        }
        break;
    }
    const bool packed = info.compress == compressBzip2 || info.compress == compressGzip;

    // Fetched into a new file of our own, renamed to the download name once
    // wget has ended; an interrupted or refused download leaves nothing. A
    // download left from an earlier attempt is used when it is trusted: the
    // MD5 test judges its content.
    if (!downloadOurs)
        downloadOurs = usableFile(downloadFile);
    if (!downloadOurs) {
        const eString url = trimmedAddress(info.url);
        eString fetched;
        const CommandEnd::Kind end = runInto(downloadFile, settings.epgCacheFolder, kDataFileSizeCap,
                                             kDataFileTime, url, fetchPlan(url, kDataFileNetworkTimeout), fetched);
        if (end == CommandEnd::finished) {
            downloadOurs = moveInto(fetched, downloadFile);
        } else {
            noteCommandEnd(groupID, end, kDataFileTime, url);
            failureNoted = true;
            if (end != CommandEnd::notCreated) {
                if (endedByBound(end))
                    eDebug("[VelmEPG] failed to download epg file!");
                return 0;
            }
        }
    }

    // wget makes its output file before anything arrives: a file that never
    // came (a status 404, a redirect loop, a refused connection) leaves it
    // empty. That is a failed download, not data with a wrong sum (unless the
    // index lists an empty file: then it is the file).
    if (downloadOurs && fileSize(downloadFile) <= 0 && info.md5 != kEmptyFileMD5) {
        eDebug("[VelmEPG] failed to download epg file!");
        status_.failed(groupID, failureNotArrived, info.url, 0, static_cast<int64_t>(time(0)));
        unlink(downloadFile.c_str());
        return 0;
    }

    if (!pause(1))
        return 0;
    bool dataOurs = !packed && downloadOurs;
    if (packed && downloadOurs) {
        // Unpacked into a new file of our own too, bounded and stoppable like a
        // download; what the unpacker returns plays no part: the MD5 test judges.
        const char* tool = info.compress == compressBzip2 ? "bunzip2" : "gunzip";
        eString unpacked;
        const CommandEnd::Kind end = runInto(dataFile, "/tmp", kDataFileSizeCap, kUnpackTime,
                                             "unpacked " + info.url, unpackPlan(tool, downloadFile), unpacked);
        if (end == CommandEnd::finished) {
            dataOurs = moveInto(unpacked, dataFile);
        } else {
            noteCommandEnd(groupID, end, kUnpackTime, info.url);
            failureNoted = true;
        }
        if (end != CommandEnd::finished && end != CommandEnd::notCreated) {
            // Data that unpacks past the limit is refused like data with a wrong sum.
            if (end == CommandEnd::tooLarge)
                unlink(downloadFile.c_str());
            if (endedByBound(end))
                eDebug("[VelmEPG] failed to download epg file!");
            return 0;
        }
    }
    if (!dataOurs && !usableFile(dataFile)) {
        eDebug("[VelmEPG] failed to download epg file!");
        if (!failureNoted)
            status_.failed(groupID, failureNotArrived, info.url, 0, static_cast<int64_t>(time(0)));
        return 0;
    }

    eDebug("[VelmEPG] checking md5...");
    unsigned char digest[16];
    if (md5_file(dataFile.c_str(), 1, digest) != 0 || getMD5String(digest) != info.md5) {
        eDebug("[VelmEPG] md5 error!");
        status_.failed(groupID, failureChecksum, info.url, 0, static_cast<int64_t>(time(0)));
        unlink(dataFile.c_str());
        unlink(downloadFile.c_str());
        return 0;
    }
    const eString digestWritten = newFileBeside(digestFile);
    if (FILE* f = digestWritten.empty() ? 0 : fopen(digestWritten.c_str(), "w")) {
        const bool complete = fwrite(digest, 1, sizeof digest, f) == sizeof digest;
        if (fclose(f) == 0 && complete)
            replaceWith(digestWritten, digestFile);
    }
    if (!digestWritten.empty())
        unlink(digestWritten.c_str());  // finds nothing once it has been renamed

    eDebug("[VelmEPG] loading epg data...");
    eConfig* store = eConfig::instance;
    char* saved = 0;
    if (store)
        store->getKey("/extras/epgcachepath", saved);
    const eString restore = (saved && *saved) ? eString(saved) : eString("/hdd");
    free(saved);
    const eString loadFolder = info.compress == compressNone ? settings.epgCacheFolder : eString("/tmp");
    if (store)
        store->setKey("/extras/epgcachepath", loadFolder.c_str());

    sendToEPGCache(eEPGCache::startLoad);
    pause(1);
    waitingEPGUpdate = true;
    sendToEPGCache(eEPGCache::load);
    // Up to ten one-second checks; the update signal wakes the wait at once.
    for (int i = 0; i < kLoadWaitSeconds && waitingEPGUpdate && !stopRequested; ++i)
        waitFor(1, &eVelmEPGPlugin::cacheUpdated);
    waitingEPGUpdate = false;
    sendToEPGCache(eEPGCache::finishLoad);
    if (store)
        store->setKey("/extras/epgcachepath", restore.c_str());
    if (stopRequested) {
        unlink(digestFile.c_str());
        return 0;
    }

    if (settings.cacheEPGFiles) {
        // The download is complete and checked: renamed into place, the stored
        // copy is whole or not there at all.
        const eString storedName = cacheFileName(settings.epgCacheFolder, info, groupID);
        if (!replaceWith(downloadFile, storedName))
            eDebug("[VelmEPG] failed to store epg file %s. error code: %d", storedName.c_str(), errno);
        unlink(dataFile.c_str());
    } else {
        unlink(downloadFile.c_str());
        if (dataFile != downloadFile)
            unlink(dataFile.c_str());
    }
    unlink(digestFile.c_str());
    eDebug("[VelmEPG] epg data loaded.");
    status_.fileLoaded(groupID, fromStoredCopy, static_cast<int64_t>(info.endTime));
    return 1;
}
