// Which services a service map applies to.
#include "epg/epg_config.h"
#include "host/edvb.h"

// Applies when each set id (-1 is unset) equals the service's and, with a name given, the
// transponder list's name equals it; id tests come first, sparing the host call.
bool ServiceMap::match(const eServiceReferenceDVB& ref) const
{
    if (tsid != -1 && tsid != ref.getTransportStreamID())
        return false;
    if (onid != -1 && onid != ref.getOriginalNetworkID())
        return false;
    if (sid != -1 && sid != ref.getServiceID())
        return false;
    if (name.empty())
        return true;
    // With no DVB instance, transponder list or listed service, a named map never applies.
    eDVB* dvb = eDVB::instance;
    eTransponderList* list = dvb ? dvb->getTransponders() : 0;
    eService* service = list ? list->searchService(ref) : 0;
    return service && service->service_name == name;
}
