// A service map: the guide of the services it applies to (by their ids, -1
// for any, and the name the transponder list gives them, empty for any) is
// looked up under the ids it maps to (-1 keeps the service's own).
#ifndef EPG_SERVICE_MAP_H
#define EPG_SERVICE_MAP_H

#include "host/eservice.h"
#include "host/estring.h"

struct ServiceMap {
    ServiceMap() : tsid(-1), onid(-1), sid(-1), newtsid(-1), newonid(-1), newsid(-1) {}
    eString name;
    int tsid;
    int onid;
    int sid;
    int newtsid;
    int newonid;
    int newsid;

    void init();
    bool match(const eServiceReferenceDVB& ref) const;
};

#endif
