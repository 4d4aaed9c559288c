// The service mapper sits on the host's hot path: every guide lookup passes
// through it. A lookup it does not redirect costs one read lock of the
// configuration and a walk over the service maps.
#include "epg/remap_plugin.h"

#include "epg/epg_config.h"
#include "host/epgcache.h"

namespace {
// Data word 4 of every reference the mapper builds: a lookup is redirected once.
const int kRedirected = -1;
}  // namespace

eString eVelmEPGRemapPlugin::GetPluginName() { return "Service mapper for Velmora EPG"; }

int eVelmEPGRemapPlugin::GetPluginCap() { return VELM_CAP_EXTERNAL_EPG; }

void* eVelmEPGRemapPlugin::GetInterface(unsigned bit)
{
    if (bit & VELM_CAP_EXTERNAL_EPG)
        return static_cast<eVelmExternalEPGPlugin*>(this);
    return nullptr;
}

const ServiceMap* eVelmEPGRemapPlugin::findServiceMap(const eServiceReferenceDVB& service)
{
    eVelmEPGConfig* config = eVelmEPGConfig::getInstance();
    if (!config)
        return nullptr;
    for (const ServiceMap& map : config->serviceMaps)
        if (map.match(service))
            return &map;
    return nullptr;
}

bool eVelmEPGRemapPlugin::redirect(const eServiceReferenceDVB& service, eServiceReferenceDVB& target)
{
    if (service.data[4] == kRedirected)
        return false;
    eVelmEPGConfig* config = eVelmEPGConfig::getInstance();
    if (!config)
        return false;
    // The lock is held only while the maps are read: the cache is asked again
    // below, and that lookup passes through this mapper once more.
    auto lock = config->readLock();
    const ServiceMap* map = findServiceMap(service);
    if (!map)
        return false;
    target = eServiceReferenceDVB();
    target.type = eServiceReference::idDVB;
    target.data[0] = service.data[0];
    target.data[1] = map->newsid != -1 ? map->newsid : service.getServiceID();
    target.data[2] = map->newtsid != -1 ? map->newtsid : service.getTransportStreamID();
    target.data[3] = map->newonid != -1 ? map->newonid : service.getOriginalNetworkID();
    target.data[4] = kRedirected;
    return true;
}

eventMap* eVelmEPGRemapPlugin::onGetEventMap(const eServiceReferenceDVB& service, eventMap* current)
{
    eServiceReferenceDVB target;
    if (!redirect(service, target))
        return current;
    return eEPGCache::getInstance()->getEventMap(target);
}

timeMap* eVelmEPGRemapPlugin::onGetTimeMap(const eServiceReferenceDVB& service, timeMap* current)
{
    eServiceReferenceDVB target;
    if (!redirect(service, target))
        return current;
    return eEPGCache::getInstance()->getTimeMap(target);
}

updatedMap* eVelmEPGRemapPlugin::onGetUpdatedMap(updatedMap* current) { return current; }

EITEvent* eVelmEPGRemapPlugin::onLookupEvent(const eServiceReferenceDVB& service, int eventId, bool plain,
                                             EITEvent* current)
{
    eServiceReferenceDVB target;
    if (!redirect(service, target))
        return current;
    return eEPGCache::getInstance()->lookupEvent(target, eventId, plain);
}

EITEvent* eVelmEPGRemapPlugin::onLookupEvent(const eServiceReferenceDVB& service, long time, bool plain,
                                             EITEvent* current)
{
    eServiceReferenceDVB target;
    if (!redirect(service, target))
        return current;
    return eEPGCache::getInstance()->lookupEvent(target, time, plain);
}
