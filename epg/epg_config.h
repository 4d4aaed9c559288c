// The plug-in's configuration: URL groups, schedule settings, the cache folder
// and service maps, read from an XML file.
#ifndef EPG_EPG_CONFIG_H
#define EPG_EPG_CONFIG_H

#include <atomic>
#include <cstdint>
#include <list>
#include <shared_mutex>
#include <vector>

#include "epg/service_map_publication.h"
#include "host/eservice.h"
#include "host/estring.h"

class XMLTreeNode;

enum EPGInfoURLGroupType {
    EPGInfoURLGroupRandom = 0,
    EPGInfoURLGroupSequence = 1,
};

struct EPGInfoURLGroup {
    uint32_t groupID = 0;
    std::vector<eString> urls;
    EPGInfoURLGroupType type = EPGInfoURLGroupRandom;

    // groupID = CRC-32 over all urls, in order, with nothing between them.
    void generateGroupID();
};

struct ServiceMap {
    eString name;
    int tsid = -1;
    int onid = -1;
    int sid = -1;
    int newtsid = -1;
    int newonid = -1;
    int newsid = -1;

    void init();
    bool match(const eServiceReferenceDVB& ref) const;
};

// The settings other than the lists, copied out in one piece.
struct EPGSettings {
    int epgUpdateInterval = 120;
    int retryTimes = 10;
    int epgCacheHours = 24;
    eString epgCacheFolder = "/tmp";
    bool cacheEPGFiles = false;
};

// How a reload stays safe while other threads read: parse() and clear() run on
// the host's main thread only. parse() reads the file into a separate object,
// with no lock held (it may show message boxes), and then moves the result into
// this object under an exclusive lock that is held only for the moves. Every
// reader on another thread (the worker, the service mapper) holds a shared lock
// for as long as it looks at the members, and copies out what it needs to keep:
// use settings(), urlGroups(), or readLock() around a short walk. Code on the main
// thread may read the members directly, since only the main thread writes them.
// The service mapper, on the host's hot path, takes no lock: each change of
// serviceMaps also publishes an immutable snapshot of the maps with their index
// (serviceMapPublication()), which lookups read instead of the list.
class eVelmEPGConfig {
public:
    std::list<EPGInfoURLGroup> epgInfoURLGroups;
    int epgUpdateInterval;
    int retryTimes;
    int epgCacheHours;
    eString epgCacheFolder;
    bool cacheEPGFiles;
    std::list<ServiceMap> serviceMaps;

    eVelmEPGConfig();
    ~eVelmEPGConfig();
    eVelmEPGConfig(const eVelmEPGConfig&) = delete;
    eVelmEPGConfig& operator=(const eVelmEPGConfig&) = delete;

    static eVelmEPGConfig* getInstance();

    // Back to the defaults, lists empty.
    void clear();
    // Replaces the whole configuration by the file's; 1 on success, 0 on failure
    // (the defaults are then in force). Shows an error box for a file that cannot
    // be parsed or has the wrong root element.
    int parse(eString path);

    // The prefix of url up to and including its last "/", or "".
    static eString getBaseURL(eString url);

    // Copies taken under the shared lock, for readers on other threads.
    EPGSettings settings() const;
    std::list<EPGInfoURLGroup> urlGroups() const;
    std::shared_lock<std::shared_mutex> readLock() const { return std::shared_lock<std::shared_mutex>(mutex_); }

    // The service maps as lookups read them, on any thread, without a lock. A
    // snapshot is freed only after the reload that replaced it has released the
    // exclusive lock, so a pointer into it stays valid while the read lock is held.
    const ServiceMapPublication& serviceMapPublication() const { return serviceMapPublication_; }
    // Main thread: replaces serviceMaps and publishes them, as a reload would.
    void setServiceMaps(std::list<ServiceMap> maps);

private:
    // A scratch object for parse(): the defaults, and it never claims 'instance'.
    struct Scratch {};
    explicit eVelmEPGConfig(Scratch);

    void setDefaults();
    void takeFrom(eVelmEPGConfig& fresh);  // takes the exclusive lock itself
    // Reads 'path' into this (scratch) object; 1 on success, 0 on failure.
    int readFile(const eString& path);
    void readURLGroup(XMLTreeNode* node);
    void readServiceMaps(XMLTreeNode* node);
    void logSettings() const;

    static std::atomic<eVelmEPGConfig*> instance;
    mutable std::shared_mutex mutex_;
    ServiceMapPublication serviceMapPublication_;
};

#endif
