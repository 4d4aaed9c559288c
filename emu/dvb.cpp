// The DVB core, in the part the plug-ins use: the list of known services.
#include <cstdint>
#include <map>

#include "host/edvb.h"

namespace {
eDVB* theDVB = nullptr;
}

struct eTransponderList::Services {
    std::map<uint64_t, eService> byKey;
};

eTransponderList::eTransponderList() : services_(new Services) {}
eTransponderList::~eTransponderList() { delete services_; }

eDVB* eDVB::getInstance() { return theDVB; }
eTransponderList* eDVB::getTransponders() { return transponders_; }

eDVB::eDVB() : transponders_(new eTransponderList)
{
    if (!theDVB)
        theDVB = this;
}

eDVB::~eDVB()
{
    if (theDVB == this)
        theDVB = nullptr;
    delete transponders_;
}
