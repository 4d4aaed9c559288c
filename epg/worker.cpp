// The worker thread's schedule.
#include <pthread.h>
#include <unistd.h>

#include "epg/epg_plugin.h"

bool eVelmEPGPlugin::pause(unsigned seconds)
{
    unsigned left = seconds;
    while (left > 0 && !stopRequested)
        left = sleep(left);
    return !stopRequested;
}

void eVelmEPGPlugin::thread()
{
    // The worker is never cancelled: the destructor asks it to stop and it leaves
    // at its next wait, with nothing left half done.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // What the cache folder holds is in the guide before anything is fetched.
    loadEPGCache();
    // Scheduled downloads come with the update cycle; until then the worker
    // waits for the plug-in's end.
    while (pause(5)) {
    }
}
