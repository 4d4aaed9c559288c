// Service references and services of the host.
#ifndef HOST_ESERVICE_H
#define HOST_ESERVICE_H

#include "host/estring.h"

class eServiceReference {
public:
    enum { idInvalid = -1, idStructure = 0, idDVB = 1, idFile = 2 };

    eServiceReference() : type(idInvalid), flags(0)
    {
        for (int i = 0; i < 8; ++i)
            data[i] = 0;
    }
    eServiceReference(int t, int f, int d0, int d1, int d2, int d3, int d4) : type(t), flags(f)
    {
        data[0] = d0;
        data[1] = d1;
        data[2] = d2;
        data[3] = d3;
        data[4] = d4;
        data[5] = data[6] = data[7] = 0;
    }

    int type;
    int flags;
    int data[8];
    eString path;
    eString descr;

    // Equality compares the type, all eight data words and the path; flags and descr are ignored,
    // so two references that differ only in their description are equal.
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
    // All data words stay zero, so a uniqueEPGKey made from this reference is (0, 0, 0), not the
    // (-1, -1, -1) of its own default constructor.
    eServiceReferenceDVB() { type = idDVB; }
    // The arguments run in the reverse order of the data words: (ns, tsid, onid, sid, type) stores
    // type in data[0], sid in data[1], tsid in data[2], onid in data[3] and ns in data[4].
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
    eService() {}
    explicit eService(const eString& name) : service_name(name) {}
    eString service_name;
};

#endif
