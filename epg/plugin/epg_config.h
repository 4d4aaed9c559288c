// The plug-in's configuration: URL groups, schedule settings, the cache folder
// and service maps, read from an XML file.
#ifndef EPG_EPG_CONFIG_H
#define EPG_EPG_CONFIG_H

#include <pthread.h>
#include <stdint.h>

#include <list>
#include <vector>

#include "epg/service_map/service_map.h"
#include "epg/service_map/service_map_publication.h"
#include "epg/signature/signature.h"
#include "host/eservice.h"
#include "host/estring.h"

class XMLTreeNode;

enum EPGInfoURLGroupType {
    EPGInfoURLGroupRandom = 0,
    EPGInfoURLGroupSequence = 1
};

// A group may name one or two publishers' keys (two while a publisher rolls its
// key): it then takes only an index signed by one of them. A group that names
// a key which cannot be read takes no index at all, rather than an unsigned one.
const size_t kMaxGroupKeys = 2;

struct EPGInfoURLGroup {
    EPGInfoURLGroup() : groupID(0), type(EPGInfoURLGroupRandom), keyed(false) {}
    uint32_t groupID;
    std::vector<eString> urls;
    EPGInfoURLGroupType type;
    bool keyed;                           // the group names at least one key
    std::vector<SignifyPublicKey> keys;   // those that could be read, at most two

    // groupID = CRC-32 over all urls, in order, with nothing between them.
    void generateGroupID();
};

// The settings other than the lists, copied out in one piece.
struct EPGSettings {
    EPGSettings() : epgUpdateInterval(120), retryTimes(10), epgCacheHours(24), epgCacheFolder("/tmp"),
                    cacheEPGFiles(false) {}
    int epgUpdateInterval;
    int retryTimes;
    int epgCacheHours;
    eString epgCacheFolder;
    bool cacheEPGFiles;
};

// How a reload stays safe while other threads read: parse() and clear() run on
// the host's main thread only. parse() reads the file into a separate object,
// with no lock held (it may show message boxes), and then moves the result into
// this object under the lock, which is held only for the moves. Every reader on
// another thread (the worker) holds the lock for as long as it looks at the
// members, and copies out what it needs to keep: use settings(), urlGroups(), or
// a ReadLock around a short walk. Code on the main thread may read the members
// directly, since only the main thread writes them. The readers are few and
// brief (the worker, a few times an update), so one plain mutex serves.
// The service mapper, on the host's hot path, takes none of these locks: each
// change of serviceMaps also publishes an immutable snapshot of the maps with
// their index (serviceMapPublication()), which lookups read instead of the list.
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

    static eVelmEPGConfig* getInstance();

    // Back to the defaults, lists empty.
    void clear();
    // Replaces the whole configuration by the file's; 1 on success, 0 on failure
    // (the defaults are then in force). Shows an error box for a file that cannot
    // be parsed or has the wrong root element.
    int parse(eString path);

    // The prefix of url up to and including its last "/", or "".
    static eString getBaseURL(eString url);

    // Copies taken under the lock, for readers on other threads.
    EPGSettings settings() const;
    std::list<EPGInfoURLGroup> urlGroups() const;

    // The lock, held from construction until unlock() or the end of the scope.
    class ReadLock {
    public:
        explicit ReadLock(const eVelmEPGConfig& config);
        ~ReadLock();
        void unlock();

    private:
        pthread_mutex_t* mutex_;  // null once unlocked
        ReadLock(const ReadLock&);
        ReadLock& operator=(const ReadLock&);
    };

    // The service maps as lookups read them, on any thread, without this
    // object's lock. A snapshot is freed only after the reload that replaced it
    // has released the lock, so a pointer into it stays valid while a ReadLock
    // is held.
    const ServiceMapPublication& serviceMapPublication() const { return serviceMapPublication_; }
    // Main thread: replaces serviceMaps and publishes them, as a reload would.
    void setServiceMaps(std::list<ServiceMap> maps);

private:
    // A scratch object for parse(): the defaults, and it never claims 'instance'.
    struct Scratch {};
    explicit eVelmEPGConfig(Scratch);

    void setDefaults();
    void takeFrom(eVelmEPGConfig& fresh);  // takes the lock itself
    // Swaps in 'maps' and their snapshot (owned from now on); the lock is held.
    // Returns the previous snapshot, for the caller to delete once the lock is
    // released.
    const ServiceMapSnapshot* swapServiceMaps(std::list<ServiceMap>& maps, const ServiceMapSnapshot* snapshot);
    // Reads 'path' into this (scratch) object; 1 on success, 0 on failure.
    int readFile(const eString& path);
    void readURLGroup(XMLTreeNode* node);
    void readServiceMaps(XMLTreeNode* node);
    void logSettings() const;

    // The first object made that is not a scratch one; set and cleared on the
    // main thread, before the mapper is registered and after it is gone.
    static eVelmEPGConfig* instance;
    mutable pthread_mutex_t mutex_;
    ServiceMapPublication serviceMapPublication_;

    eVelmEPGConfig(const eVelmEPGConfig&);
    eVelmEPGConfig& operator=(const eVelmEPGConfig&);
};

#endif
