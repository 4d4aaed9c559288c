// Running one download command: the host's runner reports its end through
// epgDownloadFinished, and the worker polls for that once a second.
#include "epg/epg_plugin.h"
#include "host/econsole.h"

bool eVelmEPGPlugin::runDownload(const eString& command, bool redownloadStops)
{
    downloading = true;
    auto* runner = new eConsoleAppContainer(command);
    runner->appClosed.connect(SigC::slot(*this, &eVelmEPGPlugin::epgDownloadFinished));
    while (downloading) {
        if (stopRequested || (redownloadStops && redownloadRequested)) {
            runner->kill();
            delete runner;
            downloading = false;
            return false;
        }
        pause(1);
    }
    delete runner;
    return true;
}
