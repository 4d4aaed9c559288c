// Creation, destruction and the user's commands.
#include <libintl.h>
#include <sched.h>

#include <string.h>

#include <clocale>

#include "epg/plugin/epg_plugin.h"
#include "epg/status/guide_status_file.h"
#include "epg/shared/user_message.h"
#include "host/epgcache.h"
#include "host/estring.h"
#include "host/setup.h"
#include "host/velm_plugin.h"

namespace {
const char* const kConfigFile = "/etc/VelmEPG.xml";
const char* const kFallbackConfigFile = "/var/etc/VelmEPG.xml";

// Each group's keys, as one text: whether it names any, and the keys read.
std::map<uint32_t, std::string> keysOfGroups(const std::list<EPGInfoURLGroup>& groups)
{
    std::map<uint32_t, std::string> keys;
    for (std::list<EPGInfoURLGroup>::const_iterator group = groups.begin(); group != groups.end(); ++group) {
        std::string& text = keys[group->groupID];
        text = group->keyed ? "keyed" : "";
        for (size_t i = 0; i < group->keys.size(); ++i) {
            text.append(reinterpret_cast<const char*>(group->keys[i].keyNumber), sizeof group->keys[i].keyNumber);
            text.append(reinterpret_cast<const char*>(group->keys[i].key), sizeof group->keys[i].key);
        }
    }
    return keys;
}

std::vector<uint32_t> configuredIDs(const std::list<EPGInfoURLGroup>& groups)
{
    std::vector<uint32_t> ids;
    for (std::list<EPGInfoURLGroup>::const_iterator group = groups.begin(); group != groups.end(); ++group)
        ids.push_back(group->groupID);
    return ids;
}
}  // namespace

eAutoInitP0<eVelmEPGPlugin> init_evelmepgplugin(74, "VelmEPGPlugin");

eVelmEPGPlugin::eVelmEPGPlugin()
    : downloading(false),
      waitingEPGUpdate(false),
      downloadNowRequested(false),
      redownloadRequested(false),
      stopRequested(false),
      keysChanged(false),
      processedEarliestEnd_(kNoEnd)
{
    eDebug("[VelmEPG] initializing...");
    bindtextdomain(VELM_TEXT_DOMAIN, VELM_LOCALE_DIR);
    bind_textdomain_codeset(VELM_TEXT_DOMAIN, "UTF8");

    if (!config.parse(kConfigFile) && !config.parse(kFallbackConfigFile)) {
        velmShowMessage("Failed to load configuration file!", velmErrorFlags);
        return;  // inert until deleted
    }

    deleteObsoletedEPGCache();
    // What the owner saw before a restart or a power cut.
    status_.restore(loadGuideStatus(config.epgCacheFolder));
    status_.prune(configuredIDs(config.epgInfoURLGroups));
    statusWritten_ = guideStatusFileText(status_.groups());
    eVelmPluginManager::getInstance()->registerPlugin(&remapPlugin);
    eSetupWindow::setupHook.connect(SigC::slot(*this, &eVelmEPGPlugin::setupOpened));
    if (eEPGCache* cache = eEPGCache::getInstance())
        cache->EPGUpdated.connect(SigC::slot(*this, &eVelmEPGPlugin::EPGUpdated));
    else
        eDebug("[VelmEPG] the receiver has no EPG cache, guide updates will not be confirmed");
    run(sched_get_priority_min(SCHED_FIFO), 0);
}

eVelmEPGPlugin::~eVelmEPGPlugin()
{
    eVelmPluginManager::getInstance()->unregisterPlugin(&remapPlugin);
    // The worker tests stopRequested around each of its waits, and the wake ends
    // the one it is in; kill(true) returns once it has ended.
    stopRequested = true;
    wake_.wake();
    kill(true);
}

void eVelmEPGPlugin::downloadEPGNow(bool showMessage)
{
    eDebug("[VelmEPG] start download epg now...");
    downloadNowRequested = true;
    wake_.wake();
    if (showMessage)
        velmShowMessage("Download will start in 5 seconds.", velmNoticeFlags);
}

void eVelmEPGPlugin::redownloadEPG()
{
    eDebug("[VelmEPG] start clear and redownload epg now...");
    redownloadRequested = true;
    wake_.wake();
    velmShowMessage("All epg data will be clear and download will start in 5 seconds.", velmNoticeFlags);
}

void eVelmEPGPlugin::reloadConfigFile()
{
    eDebug("[VelmEPG] reloading configuration file...");
    const std::map<uint32_t, std::string> before = keysOfGroups(config.epgInfoURLGroups);
    if (config.parse(kConfigFile) || config.parse(kFallbackConfigFile))
        velmShowMessage("Configuration file reloaded.", velmNoticeFlags);
    else
        velmShowMessage("Failed to load configuration file!", velmErrorFlags);
    // A key added, replaced or removed takes effect at once: the events a
    // group's keys no longer accept must not stay in the guide. A keyed group
    // that is new (a mirror added with the key changes its id) counts too.
    const std::map<uint32_t, std::string> after = keysOfGroups(config.epgInfoURLGroups);
    for (std::map<uint32_t, std::string>::const_iterator group = after.begin(); group != after.end(); ++group) {
        std::map<uint32_t, std::string>::const_iterator old = before.find(group->first);
        if (old == before.end() ? !group->second.empty() : old->second != group->second) {
            eDebug("[VelmEPG] the keys of group %08x changed: the guide is loaded again", group->first);
            keysChanged = true;
            wake_.wake();
            break;
        }
    }
}

void eVelmEPGPlugin::EPGUpdated()
{
    if (waitingEPGUpdate) {
        eDebug("[VelmEPG] got EPGUpdated signal...");
        waitingEPGUpdate = false;
        wake_.wake();
    }
}

void eVelmEPGPlugin::epgDownloadFinished(int)
{
    downloading = false;
    wake_.wake();
}

void eVelmEPGPlugin::clearEPG()
{
    // Type 0 tells the cache to drop everything. The record is zeroed first, so
    // that its last word, which this type does not use, carries no stray bytes.
    eEPGCache::Message msg;
    memset(&msg, 0, sizeof msg);
    msg.type = eEPGCache::flush;
    msg.sid = msg.onid = msg.tsid = -1;
    if (eEPGCache* cache = eEPGCache::getInstance())
        cache->messages.send(&msg, sizeof msg);
    processedEPGFiles.clear();
    status_.guideCleared();
    pause(3);
}
