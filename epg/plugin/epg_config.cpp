// The configuration file "VelmoraEPG": URL groups, schedule settings, the cache
// folder and service maps. A reload reads into a scratch object and swaps the
// result in under the exclusive lock, so readers on other threads never see a
// half-built list.

#include "epg/plugin/epg_config.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "epg/shared/crc32.h"
#include "epg/shared/number_text.h"
#include "epg/service_map/service_map_index.h"
#include "epg/shared/user_message.h"
#include "epg/shared/xml_file.h"
#include "host/xmltree.h"

// Null until the first ordinary constructor claims it; the destructor of that same object gives it
// back.
eVelmEPGConfig* eVelmEPGConfig::instance = 0;

namespace {

const char* const rootName = "VelmoraEPG";

// A node without data reads as empty text, so callers such as decimalNumber and the string
// assignments never receive a null pointer.
const char* textOf(const XMLTreeNode* node)
{
    const char* text = node->GetData();
    return text ? text : "";
}

// The host takes an attribute's name as writable text; the literals are copied.
template <size_t N>
const char* attributeOf(XMLTreeNode* node, const char (&name)[N])
{
    // N counts the literal's terminator, so the copy is a complete C string.
    char writable[N];
    memcpy(writable, name, N);
    return node->GetAttributeValue(writable);
}

bool named(const XMLTreeNode* node, const char* name)
{
    // A node with no type never matches any name.
    const char* type = node->GetType();
    return type && strcmp(type, name) == 0;
}

// "true" in any mix of letter case; compared by hand so that the locale plays no part.
bool isTrue(const char* text)
{
    static const char word[] = "true";
    // The loop stops at the first mismatch, so a shorter text is never read past its terminator:
    // "tru" fails at its fourth character, '\0' against 'e'.
    for (size_t i = 0; i < sizeof word - 1; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    // Only an exact length matches: "TRUE" passes, while "truex" fails here because its fifth
    // character is not the terminator.
    return text[sizeof word - 1] == '\0';
}

}  // namespace

void EPGInfoURLGroup::generateGroupID()
{
    uint32_t reg = crc32Begin();
    for (std::vector<eString>::const_iterator url = urls.begin(); url != urls.end(); ++url)
        reg = crc32Update(reg, url->data(), url->size());
    groupID = crc32End(reg);
}

eVelmEPGConfig::eVelmEPGConfig()
{
    // The mutex must exist before clear(), since clear() goes through takeFrom, which locks it.
    pthread_mutex_init(&mutex_, 0);
    if (!instance)
        instance = this;
    clear();
}

eVelmEPGConfig::eVelmEPGConfig(Scratch)
{
    pthread_mutex_init(&mutex_, 0);
    // A scratch object never claims 'instance' and sets its fields directly, without the lock,
    // since no other thread can see it.
    setDefaults();
}

eVelmEPGConfig::~eVelmEPGConfig()
{
    if (instance == this)
        instance = 0;
    pthread_mutex_destroy(&mutex_);
}

eVelmEPGConfig* eVelmEPGConfig::getInstance()
{
    return instance;
}

eVelmEPGConfig::ReadLock::ReadLock(const eVelmEPGConfig& config) : mutex_(&config.mutex_)
{
    pthread_mutex_lock(mutex_);
}

eVelmEPGConfig::ReadLock::~ReadLock() { unlock(); }

// Nulling the pointer makes the destructor after an explicit unlock() do nothing, so the mutex is
// never unlocked twice.
void eVelmEPGConfig::ReadLock::unlock()
{
    if (mutex_)
        pthread_mutex_unlock(mutex_);
    mutex_ = 0;
}

void eVelmEPGConfig::setDefaults()
{
    epgInfoURLGroups.clear();
    // Minutes, as logSettings reports it; the cache size below is in hours.
    epgUpdateInterval = 120;
    retryTimes = 10;
    epgCacheHours = 24;
    epgCacheFolder = "/tmp";
    cacheEPGFiles = false;
    serviceMaps.clear();
}

void eVelmEPGConfig::clear()
{
    // The old lists are moved out and freed after the lock is released.
    eVelmEPGConfig defaults((Scratch()));
    takeFrom(defaults);
}

int eVelmEPGConfig::parse(eString path)
{
    // 'fresh' starts from the defaults, and readFile fills it with no lock held, so message boxes
    // shown while reading never block readers on other threads.
    eVelmEPGConfig fresh((Scratch()));
    int result = fresh.readFile(path);
    // Settings are logged only when the file was read; a failure leaves nothing to log beyond the
    // defaults.
    if (result)
        fresh.logSettings();
    // On failure 'fresh' still holds the defaults, and they take over.
    takeFrom(fresh);
    return result;
}

const ServiceMapSnapshot* eVelmEPGConfig::swapServiceMaps(std::list<ServiceMap>& maps,
                                                          const ServiceMapSnapshot* snapshot)
{
    // After the swap 'maps' holds the previous list, which the caller destroys once the lock is
    // released.
    serviceMaps.swap(maps);
    // Once the publication has the new snapshot, no lookup sees the old one.
    return serviceMapPublication_.exchange(snapshot);
}

void eVelmEPGConfig::takeFrom(eVelmEPGConfig& fresh)
{
    // The new maps' snapshot is built before the lock is taken.
    const ServiceMapSnapshot* maps = new ServiceMapSnapshot(fresh.serviceMaps);
    const ServiceMapSnapshot* oldMaps;
    {
        ReadLock lock(*this);
        // Swapped rather than copied, so that the old content dies with 'fresh',
        // outside the lock.
        epgInfoURLGroups.swap(fresh.epgInfoURLGroups);
        epgUpdateInterval = fresh.epgUpdateInterval;
        retryTimes = fresh.retryTimes;
        epgCacheHours = fresh.epgCacheHours;
        epgCacheFolder.swap(fresh.epgCacheFolder);
        cacheEPGFiles = fresh.cacheEPGFiles;
        // The previous snapshot comes back here and is deleted only below, outside the scope of
        // the lock.
        oldMaps = swapServiceMaps(fresh.serviceMaps, maps);
    }
    // 'fresh', which now holds the previous lists and cache folder, is destroyed by the caller
    // when it goes out of scope, also with the lock released.
    delete oldMaps;
}

// 'maps' is taken by value: after the swap it holds the previous list, which dies when this
// returns, after the lock scope has ended.
void eVelmEPGConfig::setServiceMaps(std::list<ServiceMap> maps)
{
    const ServiceMapSnapshot* snapshot = new ServiceMapSnapshot(maps);
    const ServiceMapSnapshot* oldMaps;
    {
        ReadLock lock(*this);
        oldMaps = swapServiceMaps(maps, snapshot);
    }
    delete oldMaps;
}

int eVelmEPGConfig::readFile(const eString& path)
{
    // A file that cannot be opened fails quietly; parse_xml_flie does not tell
    // that apart from a parser error, so look first.
    FILE* probe = fopen(path.c_str(), "rt");
    if (!probe)
        return 0;
    fclose(probe);

    XMLTreeParser* parser = parse_xml_flie(path.c_str());
    if (!parser) {
        velmShowMessage("Configuration file parse error", velmErrorFlags);
        return 0;
    }
    const XMLTreeNode* root = parser->RootNode();
    if (!root) {
        delete parser;
        velmShowMessage("Configuration file parse error", velmErrorFlags);
        return 0;
    }
    // A well-formed file whose root element has another name is refused as a whole, so none of its
    // settings take effect.
    if (!named(root, rootName)) {
        delete parser;
        velmShowMessage("Invalid configuration file!", velmErrorFlags);
        return 0;
    }

    // Unknown elements are skipped. A repeated setting overwrites the earlier one, so the last
    // wins, while each group element and each service-map element adds to its list.
    for (XMLTreeNode* node = root->GetChild(); node; node = node->GetNext()) {
        if (named(node, "EPGInfoURLGroup")) {
            readURLGroup(node);
        } else if (named(node, "EPGUpdateInterval")) {
            epgUpdateInterval = decimalNumber(textOf(node));
        } else if (named(node, "RetryTimes")) {
            retryTimes = decimalNumber(textOf(node));
        } else if (named(node, "EPGCacheHours")) {
            epgCacheHours = decimalNumber(textOf(node));
        } else if (named(node, "EPGCacheFolder")) {
            epgCacheFolder = textOf(node);
            // A single trailing slash is trimmed: "/media/hdd/" becomes "/media/hdd", "/x//"
            // becomes "/x/", and "/" becomes empty.
            if (!epgCacheFolder.empty() && epgCacheFolder[epgCacheFolder.size() - 1] == '/')
                epgCacheFolder.erase(epgCacheFolder.size() - 1);
        } else if (named(node, "CacheEPGFiles")) {
            // Anything other than a case-insensitive "true", a missing text included, leaves
            // caching off.
            cacheEPGFiles = isTrue(textOf(node));
        } else if (named(node, "ServiceMaps")) {
            readServiceMaps(node);
        }
    }
    delete parser;
    return 1;
}

void eVelmEPGConfig::readURLGroup(XMLTreeNode* node)
{
    EPGInfoURLGroup group;
    const char* type = attributeOf(node, "type");
    // Only an exact "sequence" selects sequential order; a missing attribute or any other value
    // means random.
    group.type = (type && strcmp(type, "sequence") == 0) ? EPGInfoURLGroupSequence
                                                              : EPGInfoURLGroupRandom;
    // Every PublicKey element counts, unreadable ones too, so a third key is refused even when an
    // earlier one could not be read.
    size_t keysNamed = 0;
    for (const XMLTreeNode* child = node->GetChild(); child; child = child->GetNext()) {
        if (named(child, "EPGInfoURL")) {
            group.urls.push_back(textOf(child));
        } else if (named(child, "PublicKey")) {
            // Set before the key is checked, so a group whose keys are all unreadable or surplus
            // is still keyed, with an empty key list.
            group.keyed = true;
            const char* text = textOf(child);
            SignifyPublicKey key;
            if (++keysNamed > kMaxGroupKeys)
                eDebug("[VelmEPG] a group names more than %u public keys: the key %s is not used",
                       static_cast<unsigned>(kMaxGroupKeys), text);
            else if (!readSignifyPublicKey(text, strlen(text), key))
                eDebug("[VelmEPG] the public key %s cannot be read: the group takes no index it would verify", text);
            else
                group.keys.push_back(key);
        }
    }
    // Computed once all URLs of the group are collected; it depends on nothing else.
    group.generateGroupID();
    epgInfoURLGroups.push_back(group);
}

void eVelmEPGConfig::readServiceMaps(XMLTreeNode* node)
{
    for (XMLTreeNode* service = node->GetChild(); service; service = service->GetNext()) {
        if (!named(service, "Service"))
            continue;
        ServiceMap map;
        // init() runs first, so an attribute or child element that is absent keeps the value
        // init() gives it.
        map.init();
        if (const char* name = attributeOf(service, "name"))
            map.name = name;
        if (const char* tsid = attributeOf(service, "tsid"))
            map.tsid = anyBaseNumber(tsid);
        if (const char* onid = attributeOf(service, "onid"))
            map.onid = anyBaseNumber(onid);
        if (const char* sid = attributeOf(service, "sid"))
            map.sid = anyBaseNumber(sid);
        // A repeated child of the same name overwrites the earlier one: the last wins.
        for (const XMLTreeNode* child = service->GetChild(); child; child = child->GetNext()) {
            if (named(child, "newtsid"))
                map.newtsid = anyBaseNumber(textOf(child));
            else if (named(child, "newonid"))
                map.newonid = anyBaseNumber(textOf(child));
            else if (named(child, "newsid"))
                map.newsid = anyBaseNumber(textOf(child));
        }
        serviceMaps.push_back(map);
    }
}

void eVelmEPGConfig::logSettings() const
{
    for (std::list<EPGInfoURLGroup>::const_iterator group = epgInfoURLGroups.begin();
         group != epgInfoURLGroups.end(); ++group) {
        eDebug("[VelmEPG] epg info url group(type %s):",
               group->type == EPGInfoURLGroupSequence ? "sequence" : "random");
        for (std::vector<eString>::const_iterator url = group->urls.begin(); url != group->urls.end(); ++url)
            eDebug("[VelmEPG] epg info url: %s", url->c_str());
    }
    // The retry count and whether files are cached are not logged.
    eDebug("[VelmEPG] update interval: %d minutes", epgUpdateInterval);
    eDebug("[VelmEPG] cache size: %d hours", epgCacheHours);
    eDebug("[VelmEPG] cache folder: %s", epgCacheFolder.c_str());
    for (std::list<ServiceMap>::const_iterator map = serviceMaps.begin(); map != serviceMaps.end(); ++map)
        eDebug("[VelmEPG] map service name=%s tsid=%d onid=%d sid=%d to tsid=%d onid=%d sid=%d",
               map->name.c_str(), map->tsid, map->onid, map->sid, map->newtsid, map->newonid, map->newsid);
}

eString eVelmEPGConfig::getBaseURL(eString url)
{
    eString::size_type slash = url.rfind('/');
    if (slash == eString::npos)
        return eString();
    return eString(url.substr(0, slash + 1));
}

EPGSettings eVelmEPGConfig::settings() const
{
    ReadLock lock(*this);
    EPGSettings s;
    s.epgUpdateInterval = epgUpdateInterval;
    s.retryTimes = retryTimes;
    s.epgCacheHours = epgCacheHours;
    s.epgCacheFolder = epgCacheFolder;
    s.cacheEPGFiles = cacheEPGFiles;
    // The returned copy is made before 'lock' is destroyed, so the mutex is held for the whole
    // copy.
    return s;
}

std::list<EPGInfoURLGroup> eVelmEPGConfig::urlGroups() const
{
    ReadLock lock(*this);
    // The list is copied into the return value while the lock is still held, so the caller never
    // shares nodes with the live list.
    return epgInfoURLGroups;
}
