// A service map: back to mapping nothing, and which services it applies to.
#include "epg/service_map/service_map.h"
#include "host/edvb.h"

// Sets every field back to -1 and the name to empty, as the constructor does, so the map applies
// to every service and keeps all of its ids.
void ServiceMap::init()
{
    name.clear();
    tsid = -1;
    onid = -1;
    sid = -1;
    newtsid = -1;
    newonid = -1;
    newsid = -1;
}

// The three id tests run before the name because the name needs a transponder list search, while
// each id test is one comparison.
bool ServiceMap::match(const eServiceReferenceDVB& ref) const
{
    if (tsid != -1 && tsid != ref.getTransportStreamID())
        return false;
    if (onid != -1 && onid != ref.getOriginalNetworkID())
        return false;
    if (sid != -1 && sid != ref.getServiceID())
        return false;
    // An empty name matches any service, so the lookup below is skipped.
    if (name.empty())
        return true;
    eDVB* dvb = eDVB::instance;
    eTransponderList* list = dvb ? dvb->getTransponders() : 0;
    eService* service = list ? list->searchService(ref) : 0;
    return service && service->service_name == name;
}
