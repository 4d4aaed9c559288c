// The host's DVB core, in the part the plug-ins use: its list of known services.
#ifndef HOST_EDVB_H
#define HOST_EDVB_H

#include "host/eservice.h"

class eTransponderList {
public:
    // The service with this reference, or null when it is not known.
    eService* searchService(const eServiceReference& ref);

    eTransponderList();
    ~eTransponderList();

private:
    eTransponderList(const eTransponderList&);
    eTransponderList& operator=(const eTransponderList&);

    friend class eTransponderListAccess;
    struct Services;
    Services* services_;
};

class eDVB {
public:
    // The one DVB core, set while it exists (null before and after).
    static eDVB* instance;
    // The list of known services it holds.
    eTransponderList* getTransponders();

    eDVB();
    ~eDVB();

private:
    eDVB(const eDVB&);
    eDVB& operator=(const eDVB&);

    eTransponderList* transponders_;
};

#endif
