// What the owner sees of the downloads: for each URL group, when it last
// updated, from which address, what became of its data files, how far its
// guide reaches and what failed last; while an update runs, how far it has
// come; when the next one is due. The worker writes it, the setup menu reads
// it on the main thread: every access takes the record's lock, and the menu
// reads a copy.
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
    failureExpired = 15,           // its edition has expired
    failureOlderEdition = 16,      // older than the edition the group took last
    failureKinds = 17
};

// A failure: its kind, what it was about (a file's name or an address, as an
// index wrote it: hostile text, made safe only for display), a number of
// seconds where the kind has one, and when it happened.
struct GuideFailureRecord {
    GuideFailure kind;
    std::string subject;
    unsigned seconds;
    int64_t at;

    GuideFailureRecord() : kind(failureNone), seconds(0), at(0) {}
};

struct GuideGroupStatus {
    uint32_t groupID;
    int64_t lastUpdate;    // when the last complete update ended; 0: never
    std::string address;   // the index address of the last update that read one
    int loaded;            // data files downloaded and loaded in the last update
    int alreadyLoaded;     // files the EPG cache held already
    int fromStoredCopies;  // files loaded from the cache folder's stored copies
    int failed;            // files that failed in the last update's last pass
    int64_t guideUntil;    // the latest end of the files the EPG cache holds; 0: none
    int64_t published;     // a keyed group: the publication time of the last index it took; 0: none
    GuideFailureRecord lastFailure;

    GuideGroupStatus()
        : groupID(0), lastUpdate(0), loaded(0), alreadyLoaded(0), fromStoredCopies(0), failed(0), guideUntil(0),
          published(0)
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

struct GuideStatusView {
    std::vector<GuideGroupStatus> groups;
    bool updating;
    uint32_t updatingGroup;  // while updating: the group's id
    int fileNumber;          // while updating a group's files: the file, from 1; 0 before
    int fileCount;           //   of this many
    int64_t nextUpdate;      // when the worker next starts an attempt by itself; 0: unknown
    WgetAbility wget;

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
    void restore(const std::vector<GuideGroupStatus>& groups);
    // The groups' records, for the status file.
    std::vector<GuideGroupStatus> groups() const;

    // The worker's reports.
    void groupStarted(uint32_t groupID);
    void indexRead(uint32_t groupID, const std::string& address);
    // The group's cached index read at start: its address stays the one it came from.
    void cachedIndexRead(uint32_t groupID);
    void failed(uint32_t groupID, GuideFailure kind, const std::string& subject, unsigned seconds, int64_t at);
    void filesStarted(int count);    // a pass over the group's files, 'count' to fetch
    void fileStarted(int number);    // from 1
    void fileAlreadyLoaded(uint32_t groupID);
    void fileLoaded(uint32_t groupID, bool fromStoredCopy);
    void passEnded(uint32_t groupID, int failedFiles);
    // The group's turn in an attempt ended; when it read an index, that was its
    // update, at 'at', and its guide now reaches 'guideUntil'.
    void groupEnded(uint32_t groupID, bool indexWasRead, int64_t guideUntil, int64_t at);
    void updateEnded(int64_t nextUpdate);
    void guideCleared();
    void setWget(WgetAbility ability);
    // A keyed group's signed editions: the publication time of the last one it
    // took (0 before any), and a new one taken.
    int64_t lastPublished(uint32_t groupID);
    void editionTaken(uint32_t groupID, int64_t published);

private:
    GuideGroupStatus& record(uint32_t groupID);  // with the lock held

    mutable pthread_mutex_t lock_;
    GuideStatusView state_;

    GuideStatus(const GuideStatus&);
    GuideStatus& operator=(const GuideStatus&);
};

#endif
