// The plug-in's own setup window: automatic downloads on or off, a download
// now, clear and download again, reload the configuration file, About, and
// what the last updates did.
#ifndef EPG_SETUP_WINDOW_H
#define EPG_SETUP_WINDOW_H

#include "host/estring.h"
#include "host/setup.h"

class eVelmEPGPlugin;

class eVelmEPGSetup : public eSetupWindow {
public:
    // Builds the window with its entries for 'plugin' (not owned).
    explicit eVelmEPGSetup(eVelmEPGPlugin* plugin);
    virtual ~eVelmEPGSetup();

    // Handlers, one per entry.
    void enableAutoDownload(bool enable);
    void downloadEPGNow();
    void redownloadEPG();
    void reloadConfigFile();
    void showAbout();
    void showStatus();

private:
    // Shows 'text' in a notice box over the hidden window, then the window again.
    void showBox(const eString& text);

    eVelmEPGPlugin* epgPlugin;
};

#endif
