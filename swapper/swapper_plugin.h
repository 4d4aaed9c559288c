// The language swapper: for the events of one provider's network it exchanges
// the English and Chinese guide texts as the host builds the events, when the
// user has switched it on with its check box in the host's setup menu.
#ifndef SWAPPER_SWAPPER_PLUGIN_H
#define SWAPPER_SWAPPER_PLUGIN_H

#include "host/eit.h"
#include "host/estring.h"
#include "host/setup.h"
#include "host/sigc.h"
#include "host/velm_plugin.h"

#define QVR_TEXT_DOMAIN "qvrepgswapper"
#define QVR_LOCALE_DIR "/var/tuxbox/config/enigma/locale"
// On or off (0 or missing: off); bound to the check box, read for each event.
#define QVR_SWAP_KEY "/velmora/epg/swapqvrepg"
// The provider's original network id, in the low 16 bits of an event's origin.
#define QVR_ORIGINAL_NETWORK_ID 0xA045

class eQVREPGSwapperPlugin : public SigC::Object,
                             public eVelmPluginInterface,
                             public eVelmMenuInjectionPlugin,
                             public eVelmEITEventDecoratePlugin {
public:
    // Binds the text domain.
    eQVREPGSwapperPlugin();
    virtual ~eQVREPGSwapperPlugin();
    virtual eString GetPluginName();
    virtual int GetPluginCap();
    virtual void* GetInterface(unsigned bit);
    // For the provider's events, while the key is on: the last short event
    // descriptor's event name and the last extended event descriptor's text
    // change places.
    virtual void onInitEITEvent(EITEvent* event, int origin);
    // Adds the check box, numbered with the next value of the counter.
    virtual void injectMenu(eSetupWindow* window, int& entryNumber);
    // Saves the host's configuration store; the argument is the box's new state.
    void flushConfig(bool);
};

// The library's one plug-in object, registered while the library is loaded.
extern eQVREPGSwapperPlugin plugin;

void test_init();
void test_fini();

#endif
