#include "epg/status/guide_status.h"

namespace {

class Locked {
public:
    explicit Locked(pthread_mutex_t& lock) : lock_(lock) { pthread_mutex_lock(&lock_); }
    ~Locked() { pthread_mutex_unlock(&lock_); }

private:
    pthread_mutex_t& lock_;
    Locked(const Locked&);
    Locked& operator=(const Locked&);
};

}  // namespace

const GuideGroupStatus* GuideStatusView::group(uint32_t groupID) const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].groupID == groupID)
            return &groups[i];
    return 0;
}

GuideStatus::GuideStatus() { pthread_mutex_init(&lock_, 0); }

GuideStatus::~GuideStatus() { pthread_mutex_destroy(&lock_); }

GuideStatusView GuideStatus::view() const
{
    Locked hold(lock_);
    return state_;
}

void GuideStatus::restore(const std::vector<GuideGroupStatus>& groups)
{
    Locked hold(lock_);
    state_.groups = groups;
    for (size_t i = 0; i < state_.groups.size(); ++i) {
        GuideGroupStatus& group = state_.groups[i];
        group.guideUntil = 0;
        group.startLoadAt = 0;
        group.startFromStored = group.startDownloaded = group.startFailed = 0;
        group.keyed = false;
        group.signedPublished = group.signedExpires = 0;
    }
}

std::vector<GuideGroupStatus> GuideStatus::groups() const
{
    Locked hold(lock_);
    return state_.groups;
}

void GuideStatus::prune(const std::vector<uint32_t>& configured)
{
    Locked hold(lock_);
    std::vector<GuideGroupStatus> kept;
    for (size_t i = 0; i < state_.groups.size(); ++i)
        for (size_t j = 0; j < configured.size(); ++j)
            if (state_.groups[i].groupID == configured[j]) {
                kept.push_back(state_.groups[i]);
                break;
            }
    state_.groups.swap(kept);
}

GuideGroupStatus& GuideStatus::record(uint32_t groupID)
{
    for (size_t i = 0; i < state_.groups.size(); ++i)
        if (state_.groups[i].groupID == groupID)
            return state_.groups[i];
    GuideGroupStatus fresh;
    fresh.groupID = groupID;
    state_.groups.push_back(fresh);
    return state_.groups.back();
}

GuideTurn* GuideStatus::turnOf(uint32_t groupID)
{
    GuideTurn& turn = state_.turn;
    return turn.running && turn.groupID == groupID ? &turn : 0;
}

void GuideStatus::startTurn(uint32_t groupID, bool startLoad)
{
    record(groupID);
    state_.turn = GuideTurn();
    state_.turn.groupID = groupID;
    state_.turn.running = true;
    state_.turn.startLoad = startLoad;
    state_.updating = true;
    state_.updatingGroup = groupID;
    state_.fileNumber = 0;
    state_.fileCount = 0;
}

void GuideStatus::endTurn()
{
    // Until the next group starts, nothing runs: the group's log line, written
    // after this, never comes before the box can show its end.
    state_.turn.running = false;
    state_.updating = false;
    state_.updatingGroup = 0;
    state_.fileNumber = state_.fileCount = 0;
}

void GuideStatus::groupStarted(uint32_t groupID)
{
    Locked hold(lock_);
    startTurn(groupID, false);
}

void GuideStatus::indexRead(uint32_t groupID, const std::string& address)
{
    Locked hold(lock_);
    if (GuideTurn* turn = turnOf(groupID))
        turn->address = address;
}

void GuideStatus::startLoadStarted(uint32_t groupID)
{
    Locked hold(lock_);
    startTurn(groupID, true);
    record(groupID).startLoadAt = 0;
}

void GuideStatus::startLoadEnded(uint32_t groupID, int64_t at)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    if (const GuideTurn* turn = turnOf(groupID)) {
        group.startFromStored = turn->fromStoredCopies;
        group.startDownloaded = turn->loaded;
        group.startFailed = turn->failed;
    } else {
        group.startFromStored = group.startDownloaded = group.startFailed = 0;
    }
    group.startLoadAt = at;
    endTurn();
}

void GuideStatus::failed(uint32_t groupID, GuideFailure kind, const std::string& subject, unsigned seconds,
                         int64_t at, int64_t when)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    GuideFailureRecord& failure = group.lastFailure;
    failure.kind = kind;
    failure.subject = subject;
    failure.seconds = seconds;
    failure.at = at;
    failure.when = when;
    group.failureCurrent = true;
}

void GuideStatus::filesStarted(int count)
{
    Locked hold(lock_);
    state_.fileNumber = 0;
    state_.fileCount = count;
}

void GuideStatus::fileStarted(int number)
{
    Locked hold(lock_);
    state_.fileNumber = number;
}

void GuideStatus::fileAlreadyLoaded(uint32_t groupID)
{
    Locked hold(lock_);
    GuideTurn* turn = turnOf(groupID);
    // The start-up load begins with an empty EPG cache: nothing is there already.
    if (turn && !turn->startLoad)
        ++turn->alreadyLoaded;
}

void GuideStatus::fileLoaded(uint32_t groupID, bool fromStoredCopy, int64_t endTime)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    if (endTime > group.guideUntil)
        group.guideUntil = endTime;
    if (GuideTurn* turn = turnOf(groupID))
        ++(fromStoredCopy ? turn->fromStoredCopies : turn->loaded);
}

void GuideStatus::passEnded(uint32_t groupID, int failedFiles)
{
    Locked hold(lock_);
    // A file that failed in one pass and loaded in the next is no failure.
    if (GuideTurn* turn = turnOf(groupID)) {
        turn->failed = failedFiles;
        turn->passEnded = true;
    }
}

void GuideStatus::groupEnded(uint32_t groupID, bool indexWasRead, int64_t at)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    const GuideTurn* running = turnOf(groupID);
    const GuideTurn turn = running ? *running : GuideTurn();
    // An attempt that loaded nothing and had files fail did not update the
    // guide: the box goes on showing the update before it, and the failure.
    // Nothing failing says the guide is current only when a pass over the
    // files ended: one cut short by a stop looked at some of them only.
    const bool loadedSome = turn.loaded > 0 || turn.fromStoredCopies > 0;
    const bool clean = turn.passEnded && turn.failed == 0;
    if (indexWasRead && (loadedSome || clean)) {
        group.lastUpdate = at;
        group.address = turn.address;
        group.loaded = turn.loaded;
        group.alreadyLoaded = turn.alreadyLoaded;
        group.fromStoredCopies = turn.fromStoredCopies;
        group.failed = turn.failed;
        // The load at start is told until an update comes after it: told by
        // the order of events, not by the clock, which a receiver may set
        // back at boot.
        group.startLoadAt = 0;
    }
    if (indexWasRead && clean)
        group.failureCurrent = false;
    endTurn();
}

void GuideStatus::updateEnded(int64_t nextUpdate)
{
    Locked hold(lock_);
    state_.updating = false;
    state_.updatingGroup = 0;
    state_.fileNumber = state_.fileCount = 0;
    state_.nextUpdate = nextUpdate;
}

void GuideStatus::nextUpdateKnown(int64_t nextUpdate)
{
    Locked hold(lock_);
    state_.nextUpdate = nextUpdate;
}

void GuideStatus::guideCleared()
{
    Locked hold(lock_);
    for (size_t i = 0; i < state_.groups.size(); ++i)
        state_.groups[i].guideUntil = 0;
}

void GuideStatus::setWget(WgetAbility ability)
{
    Locked hold(lock_);
    state_.wget = ability;
}

void GuideStatus::signing(uint32_t groupID, bool keyed, int64_t published, int64_t expires)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    group.keyed = keyed;
    group.signedPublished = published;
    group.signedExpires = expires;
}
