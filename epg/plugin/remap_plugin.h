// The service mapper: answers the host's guide lookups for a mapped service with
// the guide of its target service.
#ifndef EPG_REMAP_PLUGIN_H
#define EPG_REMAP_PLUGIN_H

#include "host/velm_plugin.h"

struct ServiceMap;

class eVelmEPGRemapPlugin : public eVelmPluginInterface, public eVelmExternalEPGPlugin {
public:
    virtual eString GetPluginName();
    virtual int GetPluginCap();
    virtual void* GetInterface(unsigned bit);

    virtual eventMap* onGetEventMap(const eServiceReferenceDVB& service, eventMap* current);
    virtual timeMap* onGetTimeMap(const eServiceReferenceDVB& service, timeMap* current);
    virtual updatedMap* onGetUpdatedMap(updatedMap* current);
    virtual EITEvent* onLookupEvent(const eServiceReferenceDVB& service, int eventId, bool plain, EITEvent* current);
    virtual EITEvent* onLookupEvent(const eServiceReferenceDVB& service, long time, bool plain, EITEvent* current);

    // The first configured map in file order that applies to the service, or
    // null. Takes none of the configuration's locks. The pointer points into the
    // configuration's current maps and stays valid until the next reload: use it
    // on the main thread (which reloads), or hold the configuration's read lock
    // while calling and using it.
    const ServiceMap* findServiceMap(const eServiceReferenceDVB& service);

private:
    // The reference a lookup for 'service' is redirected to; false when none is.
    bool redirect(const eServiceReferenceDVB& service, eServiceReferenceDVB& target);
};

#endif
