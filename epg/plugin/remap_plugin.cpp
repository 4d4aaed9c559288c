// The service mapper sits on the host's hot path: every guide lookup passes
// through it. A lookup takes none of the configuration's locks: it reads the
// current snapshot of the service maps in a short read section
// (epg/service_map/service_map_publication.h), and the snapshot's index finds the first
// matching map with a few hash probes however many maps there are
// (epg/service_map/service_map_index.h).
#include "epg/plugin/remap_plugin.h"

#include "epg/plugin/epg_config.h"
#include "epg/service_map/service_map_index.h"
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
    return 0;
}

const ServiceMap* eVelmEPGRemapPlugin::findServiceMap(const eServiceReferenceDVB& service)
{
    eVelmEPGConfig* config = eVelmEPGConfig::getInstance();
    if (!config || config->serviceMapPublication().empty())
        return 0;
    ServiceMapPublication::Reader maps(config->serviceMapPublication());
    return maps.snapshot() ? maps.snapshot()->find(service) : 0;
}

bool eVelmEPGRemapPlugin::redirect(const eServiceReferenceDVB& service, eServiceReferenceDVB& target)
{
    if (service.data[4] == kRedirected)
        return false;
    eVelmEPGConfig* config = eVelmEPGConfig::getInstance();
    if (!config || config->serviceMapPublication().empty())
        return false;
    int newsid, newtsid, newonid;
    {
        // The read section ends before the cache is asked again below: that
        // lookup passes through this mapper once more.
        ServiceMapPublication::Reader maps(config->serviceMapPublication());
        const ServiceMap* map = maps.snapshot() ? maps.snapshot()->find(service) : 0;
        if (!map)
            return false;
        newsid = map->newsid;
        newtsid = map->newtsid;
        newonid = map->newonid;
    }
    target = eServiceReferenceDVB();
    target.type = eServiceReference::idDVB;
    target.data[0] = service.data[0];
    target.data[1] = newsid != -1 ? newsid : service.getServiceID();
    target.data[2] = newtsid != -1 ? newtsid : service.getTransportStreamID();
    target.data[3] = newonid != -1 ? newonid : service.getOriginalNetworkID();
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
