// The EPG downloader's one object: it owns the configuration, the service mapper,
// the worker thread and the lists of EPG files, and takes the user's commands.
#ifndef EPG_EPG_PLUGIN_H
#define EPG_EPG_PLUGIN_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "epg/download_command.h"
#include "epg/epg_config.h"
#include "epg/epg_file_info.h"
#include "epg/remap_plugin.h"
#include "epg/worker_wake.h"
#include "host/einit.h"
#include "host/ethread.h"
#include "host/sigc.h"
#include "host/xmltree.h"

class eSetupWindow;

class eVelmEPGPlugin : public SigC::Object, public eThread {
public:
    eVelmEPGPlugin();
    ~eVelmEPGPlugin() override;

    // Commands of the setup menu, on the host's main thread.
    void downloadEPGNow(bool showMessage);
    void redownloadEPG();
    void reloadConfigFile();

    // Slots: the EPG cache's update signal and the end of a download command.
    void EPGUpdated();
    void epgDownloadFinished(int status);

    // The worker.
    void thread() override;
    void clearEPG();

    // EPG index and its cache.
    int parseEPGFileInfos(XMLTreeParser* parser, eString baseURL);
    unsigned int getEPGFileInfosCRC(std::list<EPGFileInfo>& infos);
    void saveEPGFileInfosCache(unsigned int groupID);
    void loadEPGCache();

    // Index download.
    int loadEPGFileInfos(EPGInfoURLGroup* group);
    void fillEPGInfoURLQueue(std::vector<int>& queue, int count, EPGInfoURLGroupType type);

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

    eVelmEPGConfig config;
    eVelmEPGRemapPlugin remapPlugin;
    std::atomic<bool> downloading{false};
    std::list<EPGFileInfo> processedEPGFiles;
    std::list<EPGFileInfo> epgFileInfos;
    std::atomic<bool> waitingEPGUpdate{false};
    std::atomic<bool> downloadNowRequested{false};
    std::atomic<bool> redownloadRequested{false};
    std::map<unsigned int, unsigned int> fileInfosCRCs;

    // Set by the destructor: every wait of the worker ends and the worker returns.
    std::atomic<bool> stopRequested{false};

private:
    // The md5 texts of processedEPGFiles, one for each entry, and the earliest
    // endTime among the entries: the "already processed" test without a walk of
    // the list, and markProcessed walks it only when an entry has expired. Kept
    // with the list by markProcessed; when the list's length differs (clearEPG
    // empties it), both are made anew from the list.
    std::unordered_multiset<std::string> processedMD5s_;
    int64_t processedEarliestEnd_ = INT64_MAX;
    void syncProcessedIndex();

    // Sleeps 'seconds' of receiver time; false when the plug-in is being
    // destroyed (the wait then ends at once). Nothing else shortens it.
    bool pause(unsigned seconds);
    // Sleeps up to 'seconds' of receiver time, less when 'news' holds: before
    // the sleep, or at once when another thread wakes the worker after making it
    // hold. True when the whole time passed without news and without a stop.
    bool waitFor(unsigned seconds, const std::function<bool()>& news);
    // What wakes the worker: the slots that clear 'downloading' and
    // 'waitingEPGUpdate', and the menu's requests.
    WorkerWake wake_;
    // Runs the command that 'command' builds for a new file of our own beside
    // 'target' (named in 'written') and the file's size limit: 'cap' bytes, less
    // when 'folder' has less room. Waits for its end, polling once a second; the
    // plug-in's end, a clear-and-redownload request, the limit or 'deadline'
    // seconds kill it. An end other than 'finished' is logged about 'what', and
    // then nothing of the new file is left.
    CommandEnd runInto(const eString& target, const eString& folder, int64_t cap, unsigned deadline,
                       const eString& what, const std::function<eString(const eString&, int64_t)>& command,
                       eString& written);
    CommandEnd runCommand(const eString& command, const eString& output, int64_t limit, unsigned deadline);
};

extern eAutoInitP0<eVelmEPGPlugin> init_evelmepgplugin;

// The 16 digest bytes as 32 lower-case hexadecimal digits.
eString getMD5String(unsigned char* digest);

#endif
