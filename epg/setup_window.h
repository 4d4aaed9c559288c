// The plug-in's own setup window: automatic downloads on or off, a download
// now, clear and download again, reload the configuration file, About.
#ifndef EPG_SETUP_WINDOW_H
#define EPG_SETUP_WINDOW_H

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

private:
    eVelmEPGPlugin* epgPlugin;
};

#endif
