// The receiver's service list: the services the transponder list knows by name.
#ifndef EMU_SERVICE_LIST_H
#define EMU_SERVICE_LIST_H

#include <string>
#include <vector>

#include "host/epgcache.h"

class eTransponderList;

namespace emu {
const char* const kServiceListFile = "/var/tuxbox/config/enigma/services";
}

class eTransponderListAccess {
public:
    // Replaces the list's services by the file's; the number read (0 when the
    // file is missing). Malformed lines are logged and skipped.
    static int load(eTransponderList& list, const std::string& path);
    // Every service the list knows.
    static std::vector<uniqueEPGKey> keys(eTransponderList& list);
};

#endif
