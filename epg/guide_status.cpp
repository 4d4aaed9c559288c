/*
 * Keeps the download status that the worker writes and the menu reads: one mutex guards a
 * GuideStatusView, every public method holds it through a scoped Locked for its whole body, and
 * reads return copies, so no caller keeps a reference into shared state. Reports name a group by
 * id and create its record when it has none. indexRead and cachedIndexRead zero a group's counts,
 * the file reports add to them, and groupEnded and updateEnded clear the progress fields.
 */
#include "epg/guide_status.h"

namespace {

// Unlocks when the scope ends, early returns included; copying is private and never defined, so no
// copy can unlock one lock twice.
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

// lock_ is mutable, so this const method can take it; the whole state, groups included, is copied
// while it is held.
GuideStatusView GuideStatus::view() const
{
    Locked hold(lock_);
    return state_;
}

void GuideStatus::restore(const std::vector<GuideGroupStatus>& groups)
{
    Locked hold(lock_);
    state_.groups = groups;
}

std::vector<GuideGroupStatus> GuideStatus::groups() const
{
    Locked hold(lock_);
    return state_.groups;
}

// The caller holds the lock. An unknown id appends a zeroed record, so a report for a group never
// seen still lands; use the reference before another append can move the elements.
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

void GuideStatus::groupStarted(uint32_t groupID)
{
    Locked hold(lock_);
    // Called for its side effect, so the group has a record from its first report on.
    record(groupID);
    state_.updating = true;
    state_.updatingGroup = groupID;
    state_.fileNumber = 0;
    state_.fileCount = 0;
}

void GuideStatus::indexRead(uint32_t groupID, const std::string& address)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    // The counts are those of the update that read this index.
    group.address = address;
    // A new index restarts every count, failed included, so the counts belong to one update.
    group.loaded = group.alreadyLoaded = group.fromStoredCopies = group.failed = 0;
}

void GuideStatus::cachedIndexRead(uint32_t groupID)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    group.loaded = group.alreadyLoaded = group.fromStoredCopies = group.failed = 0;
}

void GuideStatus::failed(uint32_t groupID, GuideFailure kind, const std::string& subject, unsigned seconds,
                         int64_t at)
{
    Locked hold(lock_);
    // Only the latest failure is kept; all four fields are overwritten together, so an old subject
    // never stays with a newer kind.
    GuideFailureRecord& failure = record(groupID).lastFailure;
    failure.kind = kind;
    failure.subject = subject;
    failure.seconds = seconds;
    failure.at = at;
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
    ++record(groupID).alreadyLoaded;
}

void GuideStatus::fileLoaded(uint32_t groupID, bool fromStoredCopy)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    ++(fromStoredCopy ? group.fromStoredCopies : group.loaded);
}

void GuideStatus::passEnded(uint32_t groupID, int failedFiles)
{
    Locked hold(lock_);
    // A file that failed in one pass and loaded in the next is no failure.
    record(groupID).failed = failedFiles;
}

void GuideStatus::groupEnded(uint32_t groupID, bool indexWasRead, int64_t guideUntil, int64_t at)
{
    Locked hold(lock_);
    GuideGroupStatus& group = record(groupID);
    // A turn that read no index keeps the last real update's time and reach; the progress fields
    // are cleared either way.
    if (indexWasRead) {
        group.lastUpdate = at;
        group.guideUntil = guideUntil;
    }
    // Until the next group starts, nothing runs: the group's log line, written
    // after this, never comes before the box can show its end.
    state_.updating = false;
    state_.updatingGroup = 0;
    state_.fileNumber = state_.fileCount = 0;
}

void GuideStatus::updateEnded(int64_t nextUpdate)
{
    Locked hold(lock_);
    state_.updating = false;
    state_.updatingGroup = 0;
    state_.fileNumber = state_.fileCount = 0;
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

// Not const, because record may create the record; an unknown group then reads 0, meaning no
// edition taken.
int64_t GuideStatus::lastPublished(uint32_t groupID)
{
    Locked hold(lock_);
    return record(groupID).published;
}

void GuideStatus::editionTaken(uint32_t groupID, int64_t published)
{
    Locked hold(lock_);
    record(groupID).published = published;
}
