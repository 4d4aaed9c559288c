// What the owner sees of the downloads: for each URL group, its last update
// (when, from which address, what became of its data files), what the start-up
// load did, the signed edition it holds, how far its guide reaches and what
// failed last; while an update runs, how far it has come; when the next one is
// due. The worker writes it, the setup menu reads it on the main thread: every
// access takes the record's lock, and the menu reads a copy.
#ifndef EPG_GUIDE_STATUS_H
#define EPG_GUIDE_STATUS_H

#include <pthread.h>
#include <stdint.h>

#include <string>
#include <vector>

// Why a group's update, or one of its files, failed: language-neutral, so that
// a status kept across a restart is shown in the language of the day.
enum GuideFailure {
    failureNone = 0,
    failureNoAddressAnswered = 1,  // no address of the group sent its index
    failureNoValidIndex = 2,       // addresses answered, none with an index that could be read
    failureNotArrived = 3,         // a data file did not arrive
    failureChecksum = 4,           // a data file's checksum did not match
    failureStalled = 5,            // the mirror sent nothing for 'seconds'
    failureTooSlow = 6,            // the mirror sent less than 'seconds' bytes a second
    failureTimedOut = 7,           // the file did not arrive within 'seconds'
    failureTooLarge = 8,           // the file passed the size limit
    failureNoRoom = 9,             // no room left in the receiver's folder
    failureNotWritten = 10,        // a file of the receiver's could not be created
    failureNoChecksum = 11,        // the index gives a data file no valid checksum
    // A keyed group's index refused ('subject' is its address):
    failureNoSignature = 12,       // no signature could be fetched or read
    failureWrongSignature = 13,    // not signed with one of the group's keys
    failureUndated = 14,           // signed, but carrying no publication time
    failureExpired = 15,           // its edition expired at 'when'
    failureOlderEdition = 16,      // older than the edition the group took last
    failureKinds = 17
};

// A failure: its kind, what it was about (a file's name or an address, as an
// index wrote it: hostile text, made safe only for display), a number of
// seconds where the kind has one, when it happened by the receiver's clock,
// and a second time where the kind has one (an expired edition: its expiry).
struct GuideFailureRecord {
    GuideFailure kind;
    std::string subject;
    unsigned seconds;
    int64_t at;
    int64_t when;  // 0: none

    GuideFailureRecord() : kind(failureNone), seconds(0), at(0), when(0) {}
};

struct GuideGroupStatus {
    uint32_t groupID;
    // The last update: an attempt that read an index and loaded at least one
    // file, or found that nothing failed (the guide was current). An attempt
    // that loaded nothing and had files fail leaves it as it was.
    int64_t lastUpdate;    // when it ended; 0: never
    std::string address;   // the address of the index it read
    int loaded;            // data files it downloaded and loaded
    int alreadyLoaded;     // files the EPG cache held already
    int fromStoredCopies;  // files it loaded from the cache folder's stored copies
    int failed;            // files that failed in its last pass
    // How far the files of this group that the EPG cache took in this run
    // reach, whichever index named them; 0: none.
    int64_t guideUntil;
    GuideFailureRecord lastFailure;
    // True while the last failure belongs to the group's latest attempt; false
    // once a later attempt read an index and no file failed.
    bool failureCurrent;
    // The start-up load from the cached index, in this run only (not kept in
    // the status file).
    int64_t startLoadAt;  // when it ended; 0: none
    int startFromStored;
    int startDownloaded;
    int startFailed;
    // A group that names its publisher's keys, and the signed edition it took
    // (both times 0 before any): set by the worker, not kept in the status file.
    bool keyed;
    int64_t signedPublished;
    int64_t signedExpires;

    GuideGroupStatus()
        : groupID(0), lastUpdate(0), loaded(0), alreadyLoaded(0), fromStoredCopies(0), failed(0), guideUntil(0),
          failureCurrent(false), startLoadAt(0), startFromStored(0), startDownloaded(0), startFailed(0),
          keyed(false), signedPublished(0), signedExpires(0)
    {
    }
};

// What the box's wget can do for the downloads.
enum WgetAbility {
    wgetUnknown = 0,    // not looked at yet
    wgetUsable = 1,     // takes -T
    wgetNoTimeout = 2,  // answers, but without -T (a busybox wget built without it)
    wgetMissing = 3     // no wget on the receiver's path
};

// A group's turn: an update attempt, or the start-up load from its cached
// index. Its counts are its own; they stay after its end until the next turn
// starts, for the worker's log line.
struct GuideTurn {
    uint32_t groupID;
    bool running;
    bool startLoad;       // the start-up load, not an attempt
    std::string address;  // an attempt: the index address it read; empty before
    int loaded;
    int alreadyLoaded;
    int fromStoredCopies;
    int failed;           // in its last pass
    bool passEnded;       // a pass over its files ended (not cut short by a stop)

    GuideTurn()
        : groupID(0), running(false), startLoad(false), loaded(0), alreadyLoaded(0), fromStoredCopies(0), failed(0),
          passEnded(false)
    {
    }
};

struct GuideStatusView {
    std::vector<GuideGroupStatus> groups;
    bool updating;
    uint32_t updatingGroup;  // while updating: the group's id
    int fileNumber;          // while updating a group's files: the file, from 1; 0 before
    int fileCount;           //   of this many
    int64_t nextUpdate;      // when the worker next starts an attempt by itself; 0: unknown
    WgetAbility wget;
    GuideTurn turn;          // the group's turn that runs, or ran last

    GuideStatusView() : updating(false), updatingGroup(0), fileNumber(0), fileCount(0), nextUpdate(0), wget(wgetUnknown)
    {
    }
    // The group's record, or null.
    const GuideGroupStatus* group(uint32_t groupID) const;
};

class GuideStatus {
public:
    GuideStatus();
    ~GuideStatus();

    // A copy of everything, for the menu.
    GuideStatusView view() const;
    // Replaces the groups' records (read back from the status file at start).
    // The EPG cache holds nothing of ours yet: no guide, no start-up load, no
    // signing until the worker tells it.
    void restore(const std::vector<GuideGroupStatus>& groups);
    // The groups' records, for the status file.
    std::vector<GuideGroupStatus> groups() const;
    // Drops the records of groups not in 'configured'.
    void prune(const std::vector<uint32_t>& configured);

    // The worker's reports.
    // An update attempt of the group starts; the box keeps showing its last
    // update until the attempt ends as one.
    void groupStarted(uint32_t groupID);
    void indexRead(uint32_t groupID, const std::string& address);
    // The start-up load from the group's cached index starts, and ends at 'at'.
    void startLoadStarted(uint32_t groupID);
    void startLoadEnded(uint32_t groupID, int64_t at);
    void failed(uint32_t groupID, GuideFailure kind, const std::string& subject, unsigned seconds, int64_t at,
                int64_t when = 0);
    void filesStarted(int count);    // a pass over the group's files, 'count' to fetch
    void fileStarted(int number);    // from 1
    void fileAlreadyLoaded(uint32_t groupID);
    // A file of the group loaded into the EPG cache; its programmes end at 'endTime'.
    void fileLoaded(uint32_t groupID, bool fromStoredCopy, int64_t endTime);
    void passEnded(uint32_t groupID, int failedFiles);
    // The group's attempt ended at 'at'; 'indexWasRead' when it read an index.
    void groupEnded(uint32_t groupID, bool indexWasRead, int64_t at);
    // The worker waits for its next attempt, due at 'nextUpdate' (0: none).
    void updateEnded(int64_t nextUpdate);
    // The next attempt's time, known before the turn's end is.
    void nextUpdateKnown(int64_t nextUpdate);
    // The EPG cache was emptied.
    void guideCleared();
    void setWget(WgetAbility ability);
    // Whether the group names keys, and the publication and expiry times of the
    // signed edition it holds (0: none yet).
    void signing(uint32_t groupID, bool keyed, int64_t published, int64_t expires);

private:
    GuideGroupStatus& record(uint32_t groupID);  // with the lock held
    GuideTurn* turnOf(uint32_t groupID);         // the running turn when it is the group's, or null
    void startTurn(uint32_t groupID, bool startLoad);
    void endTurn();

    mutable pthread_mutex_t lock_;
    GuideStatusView state_;

    GuideStatus(const GuideStatus&);
    GuideStatus& operator=(const GuideStatus&);
};

#endif
