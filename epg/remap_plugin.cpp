#include "epg/remap_plugin.h"

eString eVelmEPGRemapPlugin::GetPluginName() { return "Service mapper for Velmora EPG"; }

int eVelmEPGRemapPlugin::GetPluginCap() { return VELM_CAP_EXTERNAL_EPG; }

void* eVelmEPGRemapPlugin::GetInterface(unsigned bit)
{
    if (bit & VELM_CAP_EXTERNAL_EPG)
        return static_cast<eVelmExternalEPGPlugin*>(this);
    return nullptr;
}

// Redirection by the configured service maps comes with the mapper's lookups;
// until then every lookup is declined.
eventMap* eVelmEPGRemapPlugin::onGetEventMap(const eServiceReferenceDVB&, eventMap* current) { return current; }
timeMap* eVelmEPGRemapPlugin::onGetTimeMap(const eServiceReferenceDVB&, timeMap* current) { return current; }
updatedMap* eVelmEPGRemapPlugin::onGetUpdatedMap(updatedMap* current) { return current; }
EITEvent* eVelmEPGRemapPlugin::onLookupEvent(const eServiceReferenceDVB&, int, bool, EITEvent* current)
{
    return current;
}
EITEvent* eVelmEPGRemapPlugin::onLookupEvent(const eServiceReferenceDVB&, long, bool, EITEvent* current)
{
    return current;
}
