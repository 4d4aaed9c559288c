// The host's plug-in manager and the interfaces a plug-in can offer it.
#ifndef HOST_VELM_PLUGIN_H
#define HOST_VELM_PLUGIN_H

#include "host/eit.h"
#include "host/epgcache.h"
#include "host/eservice.h"
#include "host/estring.h"

class eSetupWindow;

enum {
    VELM_CAP_MENU_INJECTION = 1,
    VELM_CAP_EXTERNAL_EPG = 2,
    VELM_CAP_EIT_EVENT_DECORATE = 4
};

class eVelmPluginInterface {
public:
    virtual eString GetPluginName() = 0;
    virtual int GetPluginCap() = 0;
    // The object's sub-object for that capability bit, or null.
    virtual void* GetInterface(unsigned bit) = 0;

protected:
    ~eVelmPluginInterface() {}
};

// Bit 1: adds entries to the host's setup window.
class eVelmMenuInjectionPlugin {
public:
    virtual void injectMenu(eSetupWindow* window, int& entryNumber) = 0;

protected:
    ~eVelmMenuInjectionPlugin() {}
};

// Bit 2: sees every guide lookup; each operation returns what the host is to
// use, and returning the argument declines.
class eVelmExternalEPGPlugin {
public:
    virtual eventMap* onGetEventMap(const eServiceReferenceDVB& service, eventMap* current) = 0;
    virtual timeMap* onGetTimeMap(const eServiceReferenceDVB& service, timeMap* current) = 0;
    virtual updatedMap* onGetUpdatedMap(updatedMap* current) = 0;
    virtual EITEvent* onLookupEvent(const eServiceReferenceDVB& service, int eventId, bool plain,
                                    EITEvent* current) = 0;
    virtual EITEvent* onLookupEvent(const eServiceReferenceDVB& service, long time, bool plain,
                                    EITEvent* current) = 0;

protected:
    ~eVelmExternalEPGPlugin() {}
};

// Bit 4: amends each event as the host builds it. 'origin' holds the original
// network id in its low 16 bits and the transport stream id in its high 16 bits.
class eVelmEITEventDecoratePlugin {
public:
    virtual void onInitEITEvent(EITEvent* event, int origin) = 0;

protected:
    ~eVelmEITEventDecoratePlugin() {}
};

class eVelmPluginManager {
public:
    static eVelmPluginManager* getInstance();
    // Results are informational: 1 when the list changed.
    int registerPlugin(eVelmPluginInterface* plugin);
    // Accepts a pointer that was never registered and calls nothing on it. When it
    // returns, no call of the host into that plug-in is still running.
    int unregisterPlugin(eVelmPluginInterface* plugin);

    eVelmPluginManager();
    ~eVelmPluginManager();

private:
    eVelmPluginManager(const eVelmPluginManager&);
    eVelmPluginManager& operator=(const eVelmPluginManager&);

    friend class eVelmPluginWalk;
    struct Registry;
    Registry* registry_;
};

#endif
