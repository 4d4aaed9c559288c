// The worker thread's schedule: update attempts over the URL groups, retries of
// the groups that failed, a new cycle once the interval has passed, and the
// user's download-now and clear-and-redownload requests.
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdint.h>

#include <algorithm>

#include "epg/plugin/epg_plugin.h"
#include "epg/status/guide_status_file.h"
#include "host/econfig.h"

namespace {

const char* const kAutoDownloadKey = "/velmora/epg/enableAutoDownload";
const int kWaitSteps = 6;
const unsigned kWaitStep = 5;
const int64_t kRetryPause = kWaitSteps * kWaitStep;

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

int64_t nextAttemptAt(int autoEnabled, int attemptsLeft, int64_t attemptStart, int intervalMinutes)
{
    if (autoEnabled == 0)
        return 0;
    if (attemptsLeft > 0)
        return nowSeconds() + kRetryPause;
    return attemptStart + static_cast<int64_t>(intervalMinutes) * 60;
}

std::vector<uint32_t> groupIDsOf(const std::list<EPGInfoURLGroup>& groups)
{
    std::vector<uint32_t> ids;
    for (std::list<EPGInfoURLGroup>::const_iterator group = groups.begin(); group != groups.end(); ++group)
        ids.push_back(group->groupID);
    return ids;
}

}  // namespace

void eVelmEPGPlugin::saveStatus()
{
    // Only the groups configured now: records of groups edited away never
    // crowd out those of the groups in use.
    status_.prune(groupIDsOf(config.urlGroups()));
    const std::vector<GuideGroupStatus> groups = status_.groups();
    const std::string text = guideStatusFileText(groups);
    if (text != statusWritten_ && saveGuideStatus(config.settings().epgCacheFolder, groups))
        statusWritten_ = text;
}

void eVelmEPGPlugin::logGroupStatus(unsigned int groupID, bool indexRead)
{
    // The turn's own counts: an attempt that loaded nothing is no update, and
    // the box keeps the last update's.
    const GuideStatusView view = status_.view();
    if (!indexRead || view.turn.groupID != groupID)
        eDebug("[VelmEPG] group %08x: no index read", groupID);
    else
        eDebug("[VelmEPG] group %08x: %d loaded, %d already loaded, %d from stored copies, %d failed", groupID,
               view.turn.loaded, view.turn.alreadyLoaded, view.turn.fromStoredCopies, view.turn.failed);
}

void eVelmEPGPlugin::logStartLoad(unsigned int groupID)
{
    const GuideStatusView view = status_.view();
    if (const GuideGroupStatus* group = view.group(groupID))
        eDebug("[VelmEPG] group %08x: loaded at start, %d from stored copies, %d downloaded, %d failed", groupID,
               group->startFromStored, group->startDownloaded, group->startFailed);
}

void eVelmEPGPlugin::showSigning(const EPGInfoURLGroup& group)
{
    const GroupEditions editions = editions_.of(group);
    status_.signing(group.groupID, group.keyed, editions.complete, editions.expires);
}

void eVelmEPGPlugin::editionCompleted(const EPGInfoURLGroup& group)
{
    std::map<unsigned int, SignedIndexEdition>::iterator taken = takenEditions_.find(group.groupID);
    if (taken == takenEditions_.end())
        return;
    const SignedIndexEdition edition = taken->second;
    takenEditions_.erase(taken);
    // The edition first, then its index as the group's cached one: after a
    // power cut between the two the older cached edition is still one the
    // group takes.
    editions_.completed(group, edition.published, edition.expires);
    editions_.save(config.urlGroups());
    saveEPGFileInfosCache(group.groupID, &edition);
    completeFiles_[group.groupID] = epgFileInfos;
    showSigning(group);
}

bool eVelmEPGPlugin::requestPending() const { return downloadNowRequested || redownloadRequested || keysChanged; }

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
    editions_.load();
    loadEPGCache();
    bool wgetChecked = false;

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
            // Before the first download: whether wget can do them at all.
            if (!wgetChecked) {
                checkWget();
                wgetChecked = true;
            }
            // A copy: a reload on the main thread cannot change the list walked here.
            std::list<EPGInfoURLGroup> groups = config.urlGroups();
            for (std::list<EPGInfoURLGroup>::iterator group = groups.begin(); group != groups.end(); ++group) {
                if (redownloadRequested || stopRequested || keysChanged)
                    break;
                if (std::find(completedGroups.begin(), completedGroups.end(), group->groupID) != completedGroups.end())
                    continue;
                status_.groupStarted(group->groupID);
                takenEditions_.erase(group->groupID);
                const bool indexRead = loadEPGFileInfos(&*group) != 0;
                if (indexRead) {
                    // A keyed group's index is cached once its edition is
                    // complete (its edition is kept already); any other
                    // group's as soon as it is read.
                    if (!group->keyed)
                        saveEPGFileInfosCache(group->groupID);
                    if (updateEPG(group->groupID)) {
                        completedGroups.push_back(group->groupID);
                        if (group->keyed)
                            editionCompleted(*group);
                    }
                }
                status_.groupEnded(group->groupID, indexRead, nowSeconds());
                // The attempt's last turn: the box tells when the worker tries
                // next before the turn's log line, so that a box opened as the
                // turn ends shows it.
                bool lastTurn = true;
                std::list<EPGInfoURLGroup>::iterator next = group;
                for (++next; next != groups.end() && lastTurn; ++next)
                    lastTurn = std::find(completedGroups.begin(), completedGroups.end(), next->groupID) !=
                               completedGroups.end();
                if (lastTurn) {
                    const bool allDone = completedGroups.size() == groups.size();
                    const int left = allDone ? -1 : (attemptsLeft == -1 ? config.settings().retryTimes : attemptsLeft) - 1;
                    status_.nextUpdateKnown(nextAttemptAt(autoEnabled, left, attemptStart,
                                                          config.settings().epgUpdateInterval));
                }
                logGroupStatus(group->groupID, indexRead);
                saveStatus();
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
            // What the status box tells of the next attempt the worker starts by itself.
            readAutoDownload(autoEnabled);
            status_.updateEnded(
                nextAttemptAt(autoEnabled, attemptsLeft, attemptStart, config.settings().epgUpdateInterval));
            if (keysChanged) {
                // A group's keys changed: what they no longer accept leaves the
                // guide at once, and the rest comes back from the cache folder.
                keysChanged = false;
                clearEPG();
                loadEPGCache();
                downloadNowRequested = true;
            }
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
