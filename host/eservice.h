// Service references and services of the host.
#ifndef HOST_ESERVICE_H
#define HOST_ESERVICE_H

#include "host/estring.h"

class eServiceReference {
public:
    enum { idInvalid = -1, idStructure = 0, idDVB = 1, idFile = 2 };

    eServiceReference() = default;
    eServiceReference(int t, int f, int d0, int d1, int d2, int d3, int d4)
        : type(t), flags(f), data{d0, d1, d2, d3, d4, 0, 0, 0}
    {
    }

    int type = idInvalid;
    int flags = 0;
    int data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    eString path;
    eString descr;

    bool operator==(const eServiceReference& o) const
    {
        if (type != o.type)
            return false;
        for (int i = 0; i < 8; ++i)
            if (data[i] != o.data[i])
                return false;
        return path == o.path;
    }
};

// A DVB service: data word 0 the service type, 1 the service id, 2 the transport
// stream id, 3 the original network id, 4 the DVB namespace.
class eServiceReferenceDVB : public eServiceReference {
public:
    eServiceReferenceDVB() { type = idDVB; }
    eServiceReferenceDVB(int dvbNamespace, int tsid, int onid, int sid, int serviceType)
        : eServiceReference(idDVB, 0, serviceType, sid, tsid, onid, dvbNamespace)
    {
    }

    int getServiceType() const { return data[0]; }
    int getServiceID() const { return data[1]; }
    int getTransportStreamID() const { return data[2]; }
    int getOriginalNetworkID() const { return data[3]; }
    int getDVBNamespace() const { return data[4]; }
};

class eService {
public:
    eService() = default;
    explicit eService(const eString& name) : service_name(name) {}
    eString service_name;
};

#endif
