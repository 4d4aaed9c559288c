// Removing cached files that can no longer be used.
#include "epg/epg_plugin.h"

// Stored files of groups that are no longer configured are cleared away here once
// the cache folder is in use; nothing is stored there yet.
void eVelmEPGPlugin::deleteObsoletedEPGCache() {}
