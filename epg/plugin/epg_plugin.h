// The EPG downloader's one object: it owns the configuration, the service mapper,
// the worker thread and the lists of EPG files, and takes the user's commands.
#ifndef EPG_EPG_PLUGIN_H
#define EPG_EPG_PLUGIN_H

#include <stdint.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "epg/shared/atomic_flag.h"
#include "epg/download/download_command.h"
#include "epg/plugin/epg_config.h"
#include "epg/feed/epg_file_info.h"
#include "epg/status/guide_status.h"
#include "epg/feed/md5_text_set.h"
#include "epg/plugin/remap_plugin.h"
#include "epg/feed/signed_editions.h"
#include "epg/plugin/worker_wake.h"
#include "host/einit.h"
#include "host/ethread.h"
#include "host/sigc.h"
#include "host/xmltree.h"

class eSetupWindow;

class eVelmEPGPlugin : public SigC::Object, public eThread {
public:
    eVelmEPGPlugin();
    ~eVelmEPGPlugin();

    // Commands of the setup menu, on the host's main thread.
    void downloadEPGNow(bool showMessage);
    void redownloadEPG();
    void reloadConfigFile();

    // Slots: the EPG cache's update signal and the end of a download command.
    void EPGUpdated();
    void epgDownloadFinished(int status);

    // The worker.
    void thread();
    void clearEPG();

    // EPG index and its cache.
    int parseEPGFileInfos(XMLTreeParser* parser, eString baseURL);
    unsigned int getEPGFileInfosCRC(std::list<EPGFileInfo>& infos);
    // A keyed group's cached index also names the edition and the key it was
    // signed with ('edition'); it is written once the edition is complete.
    void saveEPGFileInfosCache(unsigned int groupID, const SignedIndexEdition* edition = 0);
    void loadEPGCache();

    // Index download.
    int loadEPGFileInfos(EPGInfoURLGroup* group);
    void fillEPGInfoURLQueue(std::vector<int>& queue, int count, EPGInfoURLGroupType type);
    // A keyed group: whether the index fetched from 'url' into 'index' (read
    // by 'parser') is its publisher's, fresh, an edition the group may take:
    // failureNone when it is, why it is refused otherwise; each refusal is
    // logged. 'edition' gets what the check read of it.
    GuideFailure indexSignatureRefusal(const EPGInfoURLGroup& group, const eString& url, const eString& index,
                                       XMLTreeParser* parser, SignedIndexEdition& edition);

    // Data files.
    int updateEPG(unsigned int groupID);
    int processEPGFiles(unsigned int groupID, std::list<EPGFileInfo>& infos);
    int processEPGFile(unsigned int groupID, EPGFileInfo& info);
    void getLocalFileNames(EPGFileInfo& info, eString& dataFile, eString& digestFile, eString& downloadFile);
    void markProcessed(EPGFileInfo& info);
    int epgFileProcessed(EPGFileInfo& info);

    // Cache housekeeping.
    void deleteObsoletedEPGCache();
    void deleteObsoletedEPGFiles(unsigned int groupID, std::list<EPGFileInfo>& infos);

    // Setup menu.
    void setupOpened(eSetupWindow* window, int* entryNumber);
    void openSetupWindow();
    // The status box's text: what the downloads did, in the owner's language.
    std::string guideStatusText() const;

    // On the worker, before its first download: whether the receiver's wget can do the
    // downloads (the status box says when it cannot).
    void checkWget();

    eVelmEPGConfig config;
    eVelmEPGRemapPlugin remapPlugin;
    AtomicFlag downloading;
    std::list<EPGFileInfo> processedEPGFiles;
    std::list<EPGFileInfo> epgFileInfos;
    AtomicFlag waitingEPGUpdate;
    AtomicFlag downloadNowRequested;
    AtomicFlag redownloadRequested;
    std::map<unsigned int, unsigned int> fileInfosCRCs;

    // Set by the destructor: every wait of the worker ends and the worker returns.
    AtomicFlag stopRequested;
    // Set by a reload that changed a group's keys: the worker clears the guide
    // and loads it again from what the keys now in force accept.
    AtomicFlag keysChanged;

private:
    // What the owner sees in the status box, kept in the cache folder; the
    // status file's text as last written, so that an unchanged status is not
    // written again.
    GuideStatus status_;
    std::string statusWritten_;
    void saveStatus();
    // One log line of what a group's turn did.
    void logGroupStatus(unsigned int groupID, bool indexRead);
    // The same for the load from the group's cached index at start.
    void logStartLoad(unsigned int groupID);
    // The keyed groups' signed editions (the worker's alone), the edition each
    // took in the attempt that runs, and the files of each one's last complete
    // edition, whose stored copies stay until the next edition is complete.
    SignedEditions editions_;
    std::map<unsigned int, SignedIndexEdition> takenEditions_;
    std::map<unsigned int, std::list<EPGFileInfo> > completeFiles_;
    // The publication time of the edition each keyed group's cached index holds.
    std::map<unsigned int, int64_t> cachedEditions_;
    // A keyed group's edition is complete: kept, cached and shown.
    void editionCompleted(const EPGInfoURLGroup& group);
    // Tells the status box of each group's signing.
    void showSigning(const EPGInfoURLGroup& group);
    // Whether a keyed group's cached index (read by 'parser') was signed with
    // one of its keys, and the edition it names.
    bool cachedIndexAccepted(const EPGInfoURLGroup& group, XMLTreeParser* parser, SignedIndexEdition& edition);
    // A failure of 'groupID''s update for the status box, by a command's end.
    void noteCommandEnd(unsigned int groupID, CommandEnd::Kind end, const CommandTime& time, const eString& what);

    // The md5 texts of processedEPGFiles, one for each entry, and the earliest
    // endTime among the entries: the "already processed" test without a walk of
    // the list, and markProcessed walks it only when an entry has expired. Kept
    // with the list by markProcessed; when the list's length differs (clearEPG
    // empties it), both are made anew from the list.
    MD5TextSet processedMD5s_;
    int64_t processedEarliestEnd_;
    static const int64_t kNoEnd = 0x7fffffffffffffffLL;  // with no entry: later than any end
    void syncProcessedIndex();

    // What a wait of the worker looks for: each is news for one kind of wait.
    typedef bool (eVelmEPGPlugin::*News)() const;
    bool requestPending() const;            // a download-now or clear-and-redownload request
    bool commandEndedOrRedownload() const;  // the command's end, or a clear-and-redownload request
    bool cacheUpdated() const;              // the EPG cache's update signal
    bool noNews() const;                    // nothing: a fixed sleep

    // Sleeps 'seconds' of receiver time; false when the plug-in is being
    // destroyed (the wait then ends at once). Nothing else shortens it.
    bool pause(unsigned seconds);
    // Sleeps up to 'seconds' of receiver time, less when 'news' holds: before
    // the sleep, or at once when another thread wakes the worker after making it
    // hold. A wake without news neither ends the wait nor shortens it. True
    // when the whole time passed without news and without a stop.
    bool waitFor(unsigned seconds, News news);
    // What wakes the worker: the slots that clear 'downloading' and
    // 'waitingEPGUpdate', the menu's requests and the destructor.
    WorkerWake wake_;
    // Runs the command that 'command' builds for a new file of our own beside
    // 'target' (named in 'written') and the file's size limit: 'cap' bytes, less
    // when 'folder' has less room. Waits for its end, polling once a second; the
    // plug-in's end, a clear-and-redownload request, the limit or a bound of
    // 'time' kill it. An end other than 'finished' is logged about 'what', and
    // then nothing of the new file is left.
    CommandEnd::Kind runInto(const eString& target, const eString& folder, int64_t cap, const CommandTime& time,
                             const eString& what, const CommandPlan& command, eString& written);
    // The same for a command line that writes 'output'; 'waited' is set to the
    // seconds it ran.
    CommandEnd::Kind runCommand(const eString& command, const eString& output, int64_t limit,
                                const CommandTime& time, unsigned& waited);
};

extern eAutoInitP0<eVelmEPGPlugin> init_evelmepgplugin;

// The 16 digest bytes as 32 lower-case hexadecimal digits.
eString getMD5String(unsigned char* digest);
// The name of the data file the EPG cache loads ("/extras/epgfile", "epg.dat"
// when unset); downloads are written beside it under the same name.
eString epgDataFileName();

#endif
