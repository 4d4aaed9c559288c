// The worker thread's schedule: update attempts over the URL groups, retries of
// the groups that failed, a new cycle once the interval has passed, and the
// user's download-now and clear-and-redownload requests.
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdint.h>

#include <algorithm>

#include "epg/epg_plugin.h"
#include "host/econfig.h"

namespace {

const char* const kAutoDownloadKey = "/velmora/epg/enableAutoDownload";
const int kWaitSteps = 6;
const unsigned kWaitStep = 5;

int64_t nowSeconds()
{
    struct timeval tv;
    gettimeofday(&tv, 0);
    return static_cast<int64_t>(tv.tv_sec);
}

void readAutoDownload(int& value)
{
    if (eConfig* store = eConfig::instance)
        store->getKey(kAutoDownloadKey, value);
}

}  // namespace

bool eVelmEPGPlugin::requestPending() const { return downloadNowRequested || redownloadRequested; }

bool eVelmEPGPlugin::commandEndedOrRedownload() const { return !downloading || redownloadRequested; }

bool eVelmEPGPlugin::cacheUpdated() const { return !waitingEPGUpdate; }

bool eVelmEPGPlugin::noNews() const { return false; }

bool eVelmEPGPlugin::pause(unsigned seconds)
{
    waitFor(seconds, &eVelmEPGPlugin::noNews);
    return !stopRequested;
}

bool eVelmEPGPlugin::waitFor(unsigned seconds, News news)
{
    struct timeval left;
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_usec = 0;
    for (;;) {
        if (stopRequested || (this->*news)())
            return false;
        // A wake is taken up here and the news looked at again above; the time
        // it did not wait is still to come.
        if (!wake_.wait(left))
            return !stopRequested && !(this->*news)();
    }
}

void eVelmEPGPlugin::thread()
{
    // The worker is never cancelled: the destructor asks it to stop and it leaves
    // at its next wait, with nothing left half done.
    int oldState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    loadEPGCache();

    std::list<unsigned int> completedGroups;
    int attemptsLeft = 0;  // -1: no retry series runs
    bool oneShot = false;
    int autoEnabled = 0;
    int64_t attemptStart = nowSeconds();  // before any attempt: when the worker started

    for (;;) {
        // Attempt.
        if (stopRequested)
            return;
        readAutoDownload(autoEnabled);
        if (autoEnabled != 0 || oneShot) {
            attemptStart = nowSeconds();
            // A copy: a reload on the main thread cannot change the list walked here.
            std::list<EPGInfoURLGroup> groups = config.urlGroups();
            for (std::list<EPGInfoURLGroup>::iterator group = groups.begin(); group != groups.end(); ++group) {
                if (redownloadRequested || stopRequested)
                    break;
                if (std::find(completedGroups.begin(), completedGroups.end(), group->groupID) != completedGroups.end())
                    continue;
                if (loadEPGFileInfos(&*group)) {
                    saveEPGFileInfosCache(group->groupID);
                    if (updateEPG(group->groupID))
                        completedGroups.push_back(group->groupID);
                }
            }
            if (completedGroups.size() == groups.size()) {
                completedGroups.clear();
                attemptsLeft = -1;
            } else {
                if (attemptsLeft == -1)
                    attemptsLeft = config.settings().retryTimes;
                --attemptsLeft;
            }
            oneShot = false;
        }

        // Waiting, until a request, a pending retry or the interval starts an attempt.
        for (;;) {
            if (stopRequested)
                return;
            if (redownloadRequested) {
                clearEPG();
                redownloadRequested = false;
                downloadNowRequested = true;
            }
            if (downloadNowRequested) {
                downloadNowRequested = false;
                readAutoDownload(autoEnabled);
                if (autoEnabled == 0)
                    oneShot = true;
                completedGroups.clear();
                break;
            }
            // A request ends the wait at once; without one it keeps its length.
            for (int step = 0; step < kWaitSteps; ++step)
                if (!waitFor(kWaitStep, &eVelmEPGPlugin::requestPending)) {
                    if (stopRequested)
                        return;
                    break;
                }
            if (attemptsLeft > 0)
                break;  // a retry: only the groups not yet done
            completedGroups.clear();
            // 64-bit, so that no configured interval overflows.
            if (nowSeconds() - attemptStart > static_cast<int64_t>(config.settings().epgUpdateInterval) * 60) {
                attemptsLeft = -1;
                break;  // a new cycle
            }
            attemptsLeft = -1;
        }
    }
}
