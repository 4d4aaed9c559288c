// The plug-in's entry in the host's setup menu.
#include "epg/epg_plugin.h"
#include "host/setup.h"

// The entry itself is added once the receiver's setup window offers entries.
void eVelmEPGPlugin::setupOpened(eSetupWindow*, int*) {}
