// The owner's status: what the worker's reports make of a group's record (which
// attempt is an update, when a failure is past, how far the guide reaches, the
// start-up load), the file that keeps it across a restart (read back as written,
// the earlier forms read, the writer's worst case within what the reader takes,
// anything damaged or foreign refused whole, never written through a planted
// link), the box's text (hostile index texts made safe, times in the receiver's
// zone, every part in place), and the judgement of the box's wget from what the
// real programs print.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/log.h"
#include "epg/status/guide_status_file.h"
#include "epg/status/guide_status_text.h"
#include "epg/download/wget_ability.h"
#include "tests/support/test_paths.h"
#include "tests/support/time_zone.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// A record with every field the box shows set and a checksum failure marked current; tests change
// single fields of it, and its counts 3, 10, 2 and 1 are the numbers matched in the file and box
// texts.
GuideGroupStatus sampleGroup(uint32_t id)
{
    GuideGroupStatus g;
    g.groupID = id;
    g.lastUpdate = 1765630000;
    g.address = "http://mirror.example/epg/index.xml";
    g.loaded = 3;
    g.alreadyLoaded = 10;
    g.fromStoredCopies = 2;
    g.failed = 1;
    g.guideUntil = 1765800000;
    g.lastFailure.kind = failureChecksum;
    g.lastFailure.subject = "http://mirror.example/epg/epg-3.dat.bz2";
    g.lastFailure.at = 1765630100;
    g.failureCurrent = true;
    return g;
}

// True when any log line holds the text anywhere; callers clear the log first, so lines of earlier
// steps cannot match.
bool logHas(const std::string& text)
{
    for (const std::string& line : emu::logLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The same in everything the status file keeps.
bool sameGroups(const std::vector<GuideGroupStatus>& a, const std::vector<GuideGroupStatus>& b)
{
    // Records are compared position by position; guideUntil and the start-up load and signing
    // fields are left out, so a test can check those apart from the rest.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].groupID != b[i].groupID || a[i].lastUpdate != b[i].lastUpdate || a[i].address != b[i].address ||
            a[i].loaded != b[i].loaded || a[i].alreadyLoaded != b[i].alreadyLoaded ||
            a[i].fromStoredCopies != b[i].fromStoredCopies || a[i].failed != b[i].failed ||
            a[i].lastFailure.kind != b[i].lastFailure.kind || a[i].lastFailure.subject != b[i].lastFailure.subject ||
            a[i].lastFailure.seconds != b[i].lastFailure.seconds || a[i].lastFailure.at != b[i].lastFailure.at ||
            a[i].lastFailure.when != b[i].lastFailure.when || a[i].failureCurrent != b[i].failureCurrent)
            return false;
    return true;
}

// One attempt of a group, as the worker reports it: a failure first (a file of
// its first pass, or no address answering), the index read, the files the EPG
// cache held already, those loaded, then its passes' ends, the last one's count
// last. All at the second 'at'.
struct Attempt {
    const char* what;
    bool indexRead;
    // Files downloaded in this attempt.
    int downloaded;
    // Files loaded from stored copies.
    int stored;
    // Files the EPG cache held already.
    int already;
    int failed;  // in the last pass
    int passes;  // the passes that ended (0: cut short by a stop)
    // Whether the attempt must count as an update.
    bool update;
    // Whether its failure must stay current.
    bool failureCurrent;
};

// Replays the worker's reports in the order given above; the group must already have a record,
// because before dereferences its view.
void runAttempt(GuideStatus& status, uint32_t id, const Attempt& a, int64_t at, bool checkMeanwhile = false)
{
    const GuideGroupStatus before = *status.view().group(id);
    status.groupStarted(id);
    // Every attempt begins with a failure at 'at': a checksum failure when the index is read,
    // otherwise no address answered.
    status.failed(id, a.indexRead ? failureChecksum : failureNoAddressAnswered, "http://new/e.dat", 0, at);
    if (a.indexRead)
        status.indexRead(id, "http://new/index.xml");
    for (int i = 0; i < a.already; ++i)
        status.fileAlreadyLoaded(id);
    // The second argument is true for the stored copies, which come after the downloaded files;
    // each file's guide reaches an hour past at.
    for (int i = 0; i < a.downloaded + a.stored; ++i)
        status.fileLoaded(id, i >= a.downloaded, at + 3600);
    // Passes before the last report a.failed + 2 and the last exactly a.failed, so the record must
    // keep the last pass's count, not a sum or the largest; two passes with 0 failed report 2,
    // then 0.
    for (int pass = 1; pass <= a.passes; ++pass)
        status.passEnded(id, pass == a.passes ? a.failed : a.failed + 2);
    if (checkMeanwhile) {
        // Until the attempt ends, the box shows the update before it.
        const GuideGroupStatus meanwhile = *status.view().group(id);
        EXPECT_EQ(meanwhile.lastUpdate, before.lastUpdate);
        EXPECT_EQ(meanwhile.address, before.address);
        EXPECT_EQ(meanwhile.loaded, before.loaded);
        EXPECT_EQ(meanwhile.alreadyLoaded, before.alreadyLoaded);
        EXPECT_EQ(meanwhile.fromStoredCopies, before.fromStoredCopies);
        EXPECT_EQ(meanwhile.failed, before.failed);
    }
    status.groupEnded(id, a.indexRead, at);
}

// By the cases, an attempt with its index read and a pass ended is an update when it loaded a
// file, or loaded none while its last pass failed none; 4 already loaded with 3 failed is none,
// nor is an attempt with no index or no pass ended.
TEST(GuideStatusTest, AnAttemptIsAnUpdateWhenItLoadedSomethingOrFoundTheGuideCurrent)
{
    const int64_t earlier = 1765600000, at = 1765630000;
    const Attempt attempts[] = {
        // index read; downloaded, from stored copies, already loaded; failed; passes ended; update; failure current
        {"no index read", false, 0, 0, 0, 0, 0, false, true},
        {"loaded nothing, files failed", true, 0, 0, 4, 3, 1, false, true},
        {"the guide was current", true, 0, 0, 5, 0, 1, true, false},
        {"a file failed in a pass, loaded in the next", true, 1, 0, 4, 0, 2, true, false},
        {"partly loaded", true, 2, 0, 3, 1, 1, true, true},
        {"loaded from stored copies, a file failed", true, 0, 2, 0, 1, 1, true, true},
        {"cut short before a pass ended", true, 0, 0, 0, 0, 0, false, true},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        GuideStatus status;
        GuideGroupStatus old;
        old.groupID = 7;
        old.lastUpdate = earlier;
        old.address = "http://old/index.xml";
        old.loaded = 9;
        old.alreadyLoaded = 8;
        old.fromStoredCopies = 6;
        old.failed = 5;
        old.lastFailure.kind = failureTooLarge;
        old.lastFailure.at = earlier;
        old.failureCurrent = false;  // resolved; the attempt's own failure is current again
        // restore seeds the record that the attempt either replaces or leaves standing.
        status.restore({old});
        runAttempt(status, 7, a, at, true);

        const GuideStatusView view = status.view();
        const GuideGroupStatus& g = *view.group(7);
        if (a.update) {
            EXPECT_EQ(g.lastUpdate, at);
            EXPECT_EQ(g.address, "http://new/index.xml");
            EXPECT_EQ(std::vector<int>({g.loaded, g.alreadyLoaded, g.fromStoredCopies, g.failed}),
                      std::vector<int>({a.downloaded, a.already, a.stored, a.failed}));
        } else {
            EXPECT_EQ(g.lastUpdate, earlier);
            EXPECT_EQ(g.address, "http://old/index.xml");
            EXPECT_EQ(std::vector<int>({g.loaded, g.alreadyLoaded, g.fromStoredCopies, g.failed}),
                      std::vector<int>({9, 8, 6, 5}));
        }
        // Within the second of the failure, only a clean attempt makes it past.
        EXPECT_EQ(g.failureCurrent, a.failureCurrent);
        // The failure time moves to the attempt's second whether or not it was an update.
        EXPECT_EQ(g.lastFailure.at, at);
        // The attempt's own counts stay for the worker's log line.
        EXPECT_FALSE(view.turn.running);
        EXPECT_EQ(view.turn.groupID, 7u);
        EXPECT_EQ(std::vector<int>({view.turn.loaded, view.turn.alreadyLoaded, view.turn.fromStoredCopies,
                                    view.turn.failed}),
                  std::vector<int>({a.downloaded, a.already, a.stored, a.failed}));
        // updating is false once groupEnded has run.
        EXPECT_FALSE(view.updating);
    }
}

TEST(GuideStatusTest, TheGuideReachesAsFarAsTheFilesLoadedSinceTheStart)
{
    const int64_t t = 1765630000;
    GuideStatus status;
    GuideGroupStatus kept = sampleGroup(1);
    kept.guideUntil = t + 9 * 86400;  // whatever a record says, the EPG cache is empty at start
    kept.startLoadAt = t;
    kept.startFromStored = 4;
    kept.keyed = true;
    kept.signedPublished = kept.signedExpires = t;
    // Group 2 is restored as well, since the steps read its record.
    status.restore({kept, sampleGroup(2)});
    GuideGroupStatus g = *status.view().group(1);
    // restore zeroes guideUntil and the start-up load and signing fields, whatever the record
    // held.
    EXPECT_EQ(std::vector<int64_t>({g.guideUntil, g.startLoadAt, g.startFromStored, g.keyed, g.signedPublished,
                                    g.signedExpires}),
              std::vector<int64_t>(6, 0));

    // until1 and until2 are the guideUntil values groups 1 and 2 must show after the step.
    struct Step {
        const char* what;
        uint32_t group;  // 0: the guide cleared
        bool startLoad;
        int64_t fileEnd;
        int64_t until1, until2;
    } steps[] = {
        {"the start-up load", 1, true, t + 86400, t + 86400, 0},
        {"an edition reaching further", 1, false, t + 3 * 86400, t + 3 * 86400, 0},
        {"a later edition reaching less", 1, false, t + 2 * 86400, t + 3 * 86400, 0},
        {"another group's file", 2, false, t + 5 * 86400, t + 3 * 86400, t + 5 * 86400},
        {"cleared", 0, false, 0, 0, 0},
        {"a file after the clearing", 1, false, t + 2 * 86400, t + 2 * 86400, 0},
    };
    // guideUntil only grows with files loaded since the start or the last clearing: an edition
    // ending at t + 2 days after one at t + 3 days leaves t + 3 days, another group's file moves
    // only its own group, and guideCleared sets both to 0.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.group == 0) {
            status.guideCleared();
        } else if (s.startLoad) {
            // A start-up load's files reach the guide as well.
            status.startLoadStarted(s.group);
            status.fileLoaded(s.group, true, s.fileEnd);
            status.passEnded(s.group, 0);
            status.startLoadEnded(s.group, t);
        } else {
            status.groupStarted(s.group);
            status.indexRead(s.group, "http://m/index.xml");
            status.fileLoaded(s.group, false, s.fileEnd);
            status.passEnded(s.group, 0);
            status.groupEnded(s.group, true, t);
        }
        const GuideStatusView view = status.view();
        EXPECT_EQ(view.group(1)->guideUntil, s.until1);
        EXPECT_EQ(view.group(2)->guideUntil, s.until2);
    }
}

TEST(GuideStatusTest, TheStartUpLoadIsNoUpdateAndHasItsOwnCounts)
{
    const int64_t earlier = 1765600000, at = 1765630000;
    GuideStatus status;
    GuideGroupStatus kept = sampleGroup(3);
    kept.lastUpdate = earlier;
    status.restore({kept});

    status.startLoadStarted(3);
    GuideStatusView view = status.view();
    EXPECT_TRUE(view.updating);
    EXPECT_EQ(view.updatingGroup, 3u);
    status.fileAlreadyLoaded(3);  // nothing is there at start: not counted
    for (int i = 0; i < 3; ++i)
        status.fileLoaded(3, true, at + 3600);
    status.fileLoaded(3, false, at + 3600);
    // Two passes: 2 failed, then 1; the start-up counts keep the last pass's 1.
    status.passEnded(3, 2);
    status.passEnded(3, 1);
    EXPECT_EQ(status.view().group(3)->startLoadAt, 0) << "not shown before it ends";
    status.startLoadEnded(3, at);
    // The next update's time is known only once the start-up load has ended.
    status.nextUpdateKnown(at + 600);

    view = status.view();
    const GuideGroupStatus& g = *view.group(3);
    EXPECT_FALSE(view.updating);
    EXPECT_EQ(view.nextUpdate, at + 600);
    EXPECT_EQ(g.startLoadAt, at);
    // 3 from stored copies, 1 downloaded, 1 failed in the last pass.
    EXPECT_EQ(std::vector<int>({g.startFromStored, g.startDownloaded, g.startFailed}), std::vector<int>({3, 1, 1}));
    // The already-loaded report was dropped, so the turn shows none.
    EXPECT_EQ(view.turn.alreadyLoaded, 0);
    // The update and the failure are those of the last attempt, as they were.
    EXPECT_TRUE(sameGroups({g}, {kept}));
    // The guide still reaches as far as the files loaded, an hour past at, though no update is
    // recorded.
    EXPECT_EQ(g.guideUntil, at + 3600);

    // The next attempt counts for itself, none of the start-up load's files.
    status.groupStarted(3);
    // groupStarted sets updating; nextUpdateKnown does not clear it.
    EXPECT_TRUE(status.view().updating);
    status.nextUpdateKnown(at + 1200);
    EXPECT_TRUE(status.view().updating) << "the next time known is no end of the update";
    status.indexRead(3, "http://m/index.xml");
    status.fileAlreadyLoaded(3);
    status.passEnded(3, 0);
    status.groupEnded(3, true, at + 60);
    const GuideGroupStatus after = *status.view().group(3);
    // One already loaded and nothing else: none of the start-up load's four files.
    EXPECT_EQ(std::vector<int>({after.loaded, after.alreadyLoaded, after.fromStoredCopies, after.failed}),
              std::vector<int>({0, 1, 0, 0}));
    EXPECT_EQ(after.startLoadAt, 0) << "an update came after the start-up load";
}

TEST(GuideStatusTest, RecordsOfGroupsNoLongerConfiguredArePruned)
{
    GuideStatus status;
    status.restore({sampleGroup(1), sampleGroup(2), sampleGroup(3)});
    status.signing(4, true, 1765629000, 1765715400);  // a report for a group edited away
    // Records of groups not listed go, and an id listed without a record, as 9 is, adds none.
    status.prune({3, 1, 9});
    const std::vector<GuideGroupStatus> kept = status.groups();
    ASSERT_EQ(kept.size(), 2u);
    // Group 1 comes first although the list names 3 first.
    EXPECT_EQ(kept[0].groupID, 1u);
    EXPECT_EQ(kept[1].groupID, 3u);
}

TEST(GuideStatusFileTest, ReadsBackWhatItWroteHostileTextsIncluded)
{
    GuideGroupStatus hostile = sampleGroup(0x9f0b12c4);
    // Blanks, a tab, a newline, a percent sign, DEL, a control byte and multibyte UTF-8: each must
    // survive the escaping and read back as written.
    hostile.address = "http://m/a b\tc\nd%41\x7f\x01 \xe4\xb8\xad";
    hostile.lastFailure.kind = failureStalled;
    hostile.lastFailure.seconds = 120;
    hostile.lastFailure.subject = std::string(kGuideStatusMaxText, 'x');  // the longest kept whole
    hostile.failureCurrent = false;
    GuideGroupStatus expired = sampleGroup(3);
    expired.lastFailure.kind = failureExpired;
    expired.lastFailure.when = 1765620000;
    // A default record must read back as well.
    std::vector<GuideGroupStatus> written = {sampleGroup(1), hostile, expired, GuideGroupStatus()};
    const std::string text = guideStatusFileText(written);
    // No tab at all: the writer escapes it in the address too.
    EXPECT_EQ(text.find('\t'), std::string::npos);
    std::vector<GuideGroupStatus> read;
    ASSERT_TRUE(readGuideStatusFileText(text, read)) << text;
    EXPECT_TRUE(sameGroups(read, written)) << text;

    // Longer texts are cut to the bound, and as many groups as it allows are kept.
    std::vector<GuideGroupStatus> many(kGuideStatusMaxGroups + 5, sampleGroup(7));
    many[0].address = std::string(kGuideStatusMaxText + 100, '%');
    ASSERT_TRUE(readGuideStatusFileText(guideStatusFileText(many), read));
    // A text with more groups than the bound is refused whole, as the next test shows, so the
    // writer itself keeps only the first kGuideStatusMaxGroups.
    EXPECT_EQ(read.size(), kGuideStatusMaxGroups);
    EXPECT_EQ(read[0].address, std::string(kGuideStatusMaxText, '%'));
}

TEST(GuideStatusFileTest, RefusesADamagedOrForeignFileWhole)
{
    const std::string good = guideStatusFileText({sampleGroup(1), sampleGroup(2)});
    // A record begins with "group" and the id in eight hexadecimal digits, so this is where the
    // second record starts.
    const size_t secondGroup = good.find("group 00000002");
    // Replaces only the first match, so a pattern such as " 3 10 2 1 " damages the first record
    // alone.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Subject lines of 1000 bytes are added until the text is just past kGuideStatusMaxBytes.
    std::string tooLarge = good;
    while (tooLarge.size() <= kGuideStatusMaxBytes)
        tooLarge += "subject " + std::string(1000, 'x') + "\n";
    // The header line and its newline; each one-group text is cut to the lines between it and "end
    // 1".
    const size_t headerLength = std::string(kGuideStatusHeader).size() + 1;
    std::string tooMany = std::string(kGuideStatusHeader) + "\n";
    // i runs up to and including kGuideStatusMaxGroups, one record more than the bound, and the
    // end count agrees, so only the group bound is broken.
    for (size_t i = 0; i <= kGuideStatusMaxGroups; ++i) {
        const std::string one = guideStatusFileText({sampleGroup(static_cast<uint32_t>(i))});
        tooMany += one.substr(headerLength, one.find("end 1") - headerLength);
    }
    tooMany += "end " + std::to_string(kGuideStatusMaxGroups + 1) + "\n";
    // Each case breaks one rule in an otherwise good text; 1099511627777 is 2^40 + 1, one past the
    // time bound used below, and 4294967296 is 2^32, one past what 32 bits hold.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another program's file", "[settings]\nvolume=3\n"},
        {"a later version", replaced("status 3", "status 4")},
        {"cut off in a line", good.substr(0, good.size() - 5)},
        {"cut off between records", good.substr(0, secondGroup)},
        {"a record missing", good.substr(0, secondGroup) + "end 2\n"},
        {"a group id not hexadecimal", replaced("00000001", "0000000g")},
        {"the second record damaged", replaced("group 00000002", "group 0000000x")},
        {"a negative count", replaced(" 3 10 2 1 ", " -3 10 2 1 ")},
        {"the first form's header", replaced("status 3", "status 1")},
        {"a flag neither 0 nor 1", replaced(" 1765630100 0 1\n", " 1765630100 0 2\n")},
        {"a time past the bound", replaced(" 1765630100 0 1\n", " 1765630100 1099511627777 1\n")},
        {"a count past 32 bits", replaced(" 3 10 2 1 ", " 4294967296 10 2 1 ")},
        {"an unknown failure", replaced(" 4 0 ", " 99 0 ")},
        {"a field missing", replaced(" 3 10 2 1 ", " 3 10 2 ")},
        {"a word too many", replaced(" 3 10 2 1 ", " 3 10 2 1 1 ")},
        {"a subject without a failure", replaced(" 1 4 0 ", " 1 0 0 ")},
        {"a bad escape", replaced("address http", "address %G1http")},
        {"a raw control character", replaced("address http", "address \x01http")},
        {"lines out of order", replaced("address http", "subject http")},
        {"larger than the bound", tooLarge},
        {"more groups than the bound", tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // read starts with one element, so the check shows the reader empties it on refusal.
        std::vector<GuideGroupStatus> read(1);
        EXPECT_FALSE(readGuideStatusFileText(c.text, read));
        EXPECT_TRUE(read.empty());
    }
    std::vector<GuideGroupStatus> read;
    EXPECT_TRUE(readGuideStatusFileText(good, read));
    EXPECT_EQ(read.size(), 2u);
}

TEST(GuideStatusFileTest, ReadsEveryFormItWrote)
{
    // The same group in each form: the first with how far its guide reached,
    // the second with a keyed group's publication time too, the third with the
    // failure's second time and whether a later attempt resolved it.
    const std::string group = "group 000000a1 1765630000 3 10 2 1";
    const std::string tail = "address http://m/index.xml\nsubject http://m/a%20b.dat\nend 1\n";
    // The first two forms carry the guide's end after the counts (and the second a publication
    // time at the end), both dropped on reading; they have no second time or resolved flag, so
    // they read as 0 and current.
    struct Case {
        const char* what;
        std::string text;
        int64_t when;
        bool current;
    } cases[] = {
        {"first", "VelmEPG status 1\n" + group + " 1765800000 15 0 1765630100\n" + tail, 0, true},
        {"second", "VelmEPG status 2\n" + group + " 1765800000 15 0 1765630100 1765629000\n" + tail, 0, true},
        {"third, resolved", "VelmEPG status 3\n" + group + " 15 0 1765630100 1765620000 0\n" + tail, 1765620000,
         false},
        {"third, current", "VelmEPG status 3\n" + group + " 15 0 1765630100 0 1\n" + tail, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GuideGroupStatus> read;
        ASSERT_TRUE(readGuideStatusFileText(c.text, read));
        // sampleGroup's update and failure time, as every form keeps them.
        GuideGroupStatus expected = sampleGroup(0xa1);
        expected.address = "http://m/index.xml";
        expected.guideUntil = 0;
        expected.lastFailure.kind = failureExpired;
        // %20 in the file reads back as a space.
        expected.lastFailure.subject = "http://m/a b.dat";
        expected.lastFailure.at = 1765630100;
        expected.lastFailure.when = c.when;
        expected.failureCurrent = c.current;
        EXPECT_TRUE(sameGroups(read, {expected}));
        EXPECT_EQ(read[0].guideUntil, 0) << "the EPG cache holds nothing of ours after a restart";
    }
}

// The writer's worst case: every number at its widest or past what the reader
// takes, both texts longer than kept and every byte of them escaped, as many
// groups as kept and more.
TEST(GuideStatusFileTest, WhatTheWriterWritesTheReaderTakes)
{
    GuideGroupStatus worst;
    worst.groupID = 0xffffffff;
    worst.lastUpdate = INT64_MAX;
    worst.loaded = worst.alreadyLoaded = worst.fromStoredCopies = worst.failed = INT32_MAX;
    worst.lastFailure.kind = failureOlderEdition;
    worst.lastFailure.seconds = UINT32_MAX;
    worst.lastFailure.at = worst.lastFailure.when = INT64_MAX;
    worst.failureCurrent = true;
    // 10 characters past the bound, so both texts are cut as well as escaped.
    worst.address = std::string(kGuideStatusMaxText + 10, '%');
    worst.lastFailure.subject = std::string(kGuideStatusMaxText + 10, '\x01');
    GuideGroupStatus below;  // negative numbers and a kind the reader does not know
    below.lastUpdate = -1;
    below.loaded = -5;
    below.lastFailure.kind = static_cast<GuideFailure>(99);
    below.lastFailure.subject = "x";
    below.lastFailure.at = INT64_MIN;
    // Exactly the bound and six past it; the text must stay within kGuideStatusMaxBytes either
    // way.
    for (size_t count : {kGuideStatusMaxGroups, kGuideStatusMaxGroups + 6}) {
        SCOPED_TRACE(count);
        std::vector<GuideGroupStatus> groups(count, worst);
        const std::string text = guideStatusFileText(groups);
        EXPECT_LE(text.size(), kGuideStatusMaxBytes);
        // The end line's count is the only part shorter than its bound.
        EXPECT_GE(text.size() + 8, kGuideStatusMaxBytes) << "the test's case is not the worst";
        std::vector<GuideGroupStatus> read;
        ASSERT_TRUE(readGuideStatusFileText(text, read));
        ASSERT_EQ(read.size(), kGuideStatusMaxGroups);
        const GuideGroupStatus& r = read.back();
        // Numbers past what the reader takes come back bounded: times at 2^40, counts and seconds
        // at INT32_MAX, even the seconds written as UINT32_MAX.
        const int64_t timeBound = static_cast<int64_t>(1) << 40;
        EXPECT_EQ(std::vector<int64_t>({r.lastUpdate, r.lastFailure.at, r.lastFailure.when, r.loaded,
                                        r.lastFailure.seconds}),
                  std::vector<int64_t>({timeBound, timeBound, timeBound, INT32_MAX, INT32_MAX}));
        EXPECT_EQ(r.address, std::string(kGuideStatusMaxText, '%'));
    }
    std::vector<GuideGroupStatus> read;
    // A record of negative numbers and an unknown kind still gives a text the reader takes, with 0
    // for the numbers and failureNone for the kind.
    ASSERT_TRUE(readGuideStatusFileText(guideStatusFileText({below}), read));
    EXPECT_EQ(std::vector<int64_t>({read[0].lastUpdate, read[0].loaded, read[0].lastFailure.kind}),
              std::vector<int64_t>({0, 0, failureNone}));
}

TEST(GuideStatusFileTest, IsReplacedNeverWrittenThroughAndADamagedOneIsLoggedAndIgnored)
{
    const std::string folder = velmtest::freshDir("status-file");
    const std::string path = folder + "/" + kGuideStatusFileName;
    EXPECT_TRUE(loadGuideStatus(folder).empty()) << "no file: nothing to show yet";

    // A link planted at the name: the link is replaced, its target stays as it was.
    writeTextFile(folder + "/victim", "the owner's file\n");
    // A relative link to a file beside it in the same folder.
    ASSERT_EQ(symlink("victim", path.c_str()), 0);
    emu::clearLog();
    // The link leads to a file that is no status file, so loading yields nothing.
    EXPECT_TRUE(loadGuideStatus(folder).empty());
    const std::vector<GuideGroupStatus> groups = {sampleGroup(5)};
    ASSERT_TRUE(saveGuideStatus(folder, groups));
    EXPECT_EQ(readTextFile(folder + "/victim"), "the owner's file\n");
    struct stat st;
    // lstat, not stat, so the check sees the name itself and not what a link would point to.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(sameGroups(loadGuideStatus(folder), groups));
    // Only these two names remain: the save leaves no other file in the folder.
    EXPECT_EQ(velmtest::namesIn(folder), (std::set<std::string>{"victim", kGuideStatusFileName}));

    // Damaged: ignored, with a line that names it.
    std::string text = readTextFile(path);
    // Half of a good file counts as damaged.
    writeTextFile(path, text.substr(0, text.size() / 2));
    emu::clearLog();
    EXPECT_TRUE(loadGuideStatus(folder).empty());
    EXPECT_TRUE(logHas("[VelmEPG] the status file " + path + " is damaged or not ours, ignored"));

    // A folder that cannot be written: no file, a line, nothing left behind.
    chmod(folder.c_str(), 0500);
    emu::clearLog();
    if (access(folder.c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_FALSE(saveGuideStatus(folder, groups));
        EXPECT_TRUE(logHas("[VelmEPG] cannot write the status file " + path));
    }
    // Write permission is given back so removeTree can delete the folder's entries.
    chmod(folder.c_str(), 0700);
    velmtest::removeTree(folder);
}

TEST(GuideStatusTextTest, IndexTextsAreShownSafely)
{
    const std::string cjk = "\xe4\xb8\xad\xe6\x96\x87";  // two characters, three bytes each
    struct Case {
        std::string text;
        size_t length;
        std::string shown;
    } cases[] = {
        {"epg-1.dat", 60, "epg-1.dat"},
        {"a\nb\rc\x1b[31md\x7f", 60, "a?b?c?[31md?"},
        {"\xc2\x85next line", 60, "?next line"},              // C1 control
        {"bad\xff\xfe utf-8 \xc0\xaf", 60, "bad?? utf-8 ??"},  // invalid and overlong
        {"cut\xe4\xb8", 60, "cut??"},                          // a character cut off at the end
        {"\xed\xa0\x80", 60, "???"},                           // a surrogate
        {std::string(61, 'x'), 60, std::string(57, 'x') + "..."},
        {std::string(60, 'x'), 60, std::string(60, 'x')},
        {cjk + cjk + cjk, 4, cjk.substr(0, 3) + "..."},        // counted in characters, cut between them
        {cjk + cjk, 4, cjk + cjk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // length counts characters; past it, length - 3 characters and "..." are kept: 61 x's at
        // 60 give 57 and "...", and three two-character groups at 4 keep one character.
        EXPECT_EQ(displaySafe(c.text, c.length), c.shown);
    }
    // fileNameOf takes the last path segment, without query and fragment even when they hold '/',
    // and returns the whole address when the path ends in '/'.
    EXPECT_EQ(fileNameOf("http://m/epg/a.dat.bz2?x=/y#z"), "a.dat.bz2");
    EXPECT_EQ(fileNameOf("http://m/epg/"), "http://m/epg/");
}

using velmtest::TimeZone;

TEST(GuideStatusTextTest, TimesAreTheReceiversLocalTime)
{
    const int64_t now = 1765627200;  // Sat 2025-12-13 12:00 UTC
    struct Case {
        const char* zone;
        int64_t when;
        // A time under six days ahead shows a weekday, six days less a minute still does, and six
        // days ahead or a month back shows the date.
        const char* shown;
    } cases[] = {
        {"UTC", now + 5 * 3600, "Sat 17:00"},
        {"UTC", now - 2 * 86400, "Thu 12:00"},
        {"Asia/Shanghai", now + 5 * 3600, "Sun 01:00"},
        {"UTC", now + 6 * 86400 - 60, "Fri 11:59"},
        {"UTC", now + 6 * 86400, "2025-12-19 12:00"},
        {"Europe/Paris", now - 30 * 86400, "2025-11-13 13:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.shown);
        // The zone holds while zone lives, so each call sees its own: Shanghai, eight hours ahead,
        // shows 17:00 UTC as Sun 01:00.
        TimeZone zone(c.zone);
        EXPECT_EQ(receiverTime(c.when, now), c.shown);
    }
}

TEST(GuideStatusTextTest, TheBoxTellsEachGroupsUpdateWhatRunsAndWhatComesNext)
{
    TimeZone zone("UTC");
    const int64_t now = 1765627200;  // Sat 2025-12-13 12:00 UTC
    GuideStatusView view;
    GuideGroupStatus updated = sampleGroup(0xa1);
    updated.lastUpdate = now - 3600;
    updated.guideUntil = now + 5 * 3600;
    // Over 60 characters and ending in an escape sequence; the cut removes the escape together
    // with the rest.
    updated.address = "http://m/" + std::string(100, 'p') + "\x1b]0;owned\x07";
    updated.lastFailure.at = now - 1800;
    // The CR and LF in the file name show as two '?', so they cannot open a line of their own in
    // the box.
    updated.lastFailure.subject = "http://m/epg/epg-3.dat\r\nforged line";
    view.groups.push_back(updated);
    GuideGroupStatus failing;
    failing.groupID = 0xb2;
    failing.lastFailure.kind = failureNoAddressAnswered;
    failing.lastFailure.at = now - 60;
    failing.failureCurrent = true;
    view.groups.push_back(failing);
    GuideGroupStatus gone = sampleGroup(0xdead);  // no longer configured
    gone.address = "http://gone.example/";
    view.groups.push_back(gone);
    view.nextUpdate = now + 7200;

    // The configured ids decide which groups show, in their order, numbered from 1: 0xc3 has no
    // record and shows as not updated, and 0xdead, not listed, is left out; true turns automatic
    // download on, which shows the next update.
    const std::string idle = guideStatusMessage(view, {0xa1, 0xb2, 0xc3}, true, now);
    EXPECT_EQ(idle,
              "Group 1\n"
              "Last update: Sat 11:00\n"
              "From: http://m/" + std::string(48, 'p') + "...\n"  // cut at 60 characters
              "Files: 3 loaded, 10 already loaded, 2 from stored copies, 1 failed\n"
              "Guide until Sat 17:00\n"
              "Last failure (Sat 11:30): file epg-3.dat??forged line: the checksum did not match\n"
              "\n"
              "Group 2\n"
              "Not updated yet.\n"
              "No guide loaded.\n"
              "Last failure (Sat 11:59): no address answered\n"
              "\n"
              "Group 3\n"
              "Not updated yet.\n"
              "No guide loaded.\n"
              "\n"
              "Next update: Sat 14:00");
    EXPECT_EQ(idle.find('\x1b'), std::string::npos);
    EXPECT_EQ(idle.find("gone.example"), std::string::npos);

    view.updating = true;
    view.updatingGroup = 0xb2;
    // This wget's warning is the box's first line.
    view.wget = wgetNoTimeout;
    std::string running = guideStatusMessage(view, {0xa1, 0xb2}, true, now);
    EXPECT_EQ(running.find("This receiver's wget cannot limit a download's time (-T)"), 0u) << running;
    // With no file count yet the group is shown reading its index.
    EXPECT_NE(running.find("\nUpdating group 2: reading its index\nNot updated yet.\n"), std::string::npos)
        << running;
    EXPECT_NE(running.find("\nAn update is running."), std::string::npos) << running;
    view.fileNumber = 3;
    view.fileCount = 14;
    running = guideStatusMessage(view, {0xa1, 0xb2}, false, now);
    // With a file count set the box shows which file of how many.
    EXPECT_NE(running.find("\nUpdating group 2: file 3 of 14\n"), std::string::npos) << running;
    EXPECT_NE(running.find("\nAutomatic download is off."), std::string::npos) << running;

    struct Failure {
        GuideFailure kind;
        unsigned seconds;
        const char* text;
    } failures[] = {
        {failureNoValidIndex, 0, "no address sent an index that could be read"},
        {failureNotArrived, 0, "file a.dat did not arrive"},
        {failureStalled, 120, "stopped: the mirror sent nothing for 120 s (a.dat)"},
        {failureTooSlow, 2048, "stopped: the mirror sent less than 2048 bytes a second (a.dat)"},
        {failureTimedOut, 16504, "stopped: nothing complete arrived within 16504 s (a.dat)"},
        {failureTooLarge, 0, "file a.dat: refused, larger than the receiver allows"},
        {failureNoRoom, 0, "file a.dat: no room left on the receiver"},
        {failureNotWritten, 0, "file a.dat: the receiver could not create a file for it"},
        {failureNoChecksum, 0, "file a.dat: the index gives it no valid checksum"},
        {failureNoSignature, 0, "index http://m/x/a.dat: no signature"},
        {failureWrongSignature, 0, "index http://m/x/a.dat: not signed with the group's key"},
        {failureUndated, 0, "index http://m/x/a.dat: no publication time"},
        {failureExpired, 0, "index http://m/x/a.dat: expired Fri 12:00 (receiver's clock: Sat 11:00)"},
        {failureOlderEdition, 0, "index http://m/x/a.dat: older than the edition already taken"},
    };
    // seconds fills the stalled, slow and time-out texts; an index failure shows its whole address
    // and a file failure only the file's name, and the expired text gives 'when' (now less a day,
    // Fri 12:00) beside the receiver's clock at 'at' (Sat 11:00).
    for (const Failure& f : failures) {
        GuideFailureRecord record;
        record.kind = f.kind;
        record.seconds = f.seconds;
        record.subject = "http://m/x/a.dat";
        record.at = now - 3600;
        record.when = now - 86400;
        EXPECT_EQ(failureText(record, now), f.text);
    }
    // An expired edition's refusal kept by an earlier version has no expiry time.
    GuideFailureRecord kept;
    kept.kind = failureExpired;
    kept.subject = "http://m/x/a.dat";
    kept.at = now - 3600;
    EXPECT_EQ(failureText(kept, now), "index http://m/x/a.dat: expired");
}

TEST(GuideStatusTextTest, AGroupsParagraphTellsItsStartUpLoadSigningAndWhetherItsFailureIsPast)
{
    TimeZone zone("UTC");
    const int64_t now = 1765627200;  // Sat 2025-12-13 12:00 UTC
    const std::string update = "Last update: Sat 11:00\n"
                               "From: http://m/index.xml\n"
                               "Files: 3 loaded, 10 already loaded, 2 from stored copies, 1 failed\n";
    // shown is the group's text between its heading and its guide line.
    struct Case {
        const char* what;
        int64_t lastUpdate;
        int64_t startLoadAt;
        int startDownloaded, startFailed;
        bool keyed;
        int64_t published;
        bool failureCurrent;
        // The start-up line gives counts only when a file was downloaded or failed, and it shows
        // even when dated before the last update.
        std::string shown;
    } cases[] = {
        {"loaded at start from stored copies only, not updated since", now - 3600, now - 3600, 0, 0, false, 0, true,
         update + "Loaded at start from stored copies (Sat 11:00): 14 files\n"},
        {"loaded at start, some downloaded", now - 3600, now - 3600, 2, 0, false, 0, true,
         update + "Loaded at start (Sat 11:00): 14 from stored copies, 2 downloaded, 0 failed\n"},
        {"loaded at start, some failed", now - 3600, now - 3600, 0, 1, false, 0, true,
         update + "Loaded at start (Sat 11:00): 14 from stored copies, 0 downloaded, 1 failed\n"},
        {"the clock set back since the last update", now - 3600, now - 7200, 0, 0, false, 0, true,
         update + "Loaded at start from stored copies (Sat 10:00): 14 files\n"},
        {"never updated, loaded at start", 0, now - 3600, 0, 0, false, 0, true,
         "Not updated yet.\nLoaded at start from stored copies (Sat 11:00): 14 files\n"},
        {"keyed, an edition taken", now - 3600, 0, 0, 0, true, now - 6 * 3600, true,
         update + "Signed: edition of Sat 06:00, valid until Sun 06:00\n"},
        {"keyed, no edition yet", now - 3600, 0, 0, 0, true, 0, true, update + "Signed feed: no edition taken yet.\n"},
        {"the failure resolved since", now - 3600, 0, 0, 0, false, 0, false, update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuideGroupStatus g = sampleGroup(0xa1);
        g.address = "http://m/index.xml";
        g.lastUpdate = c.lastUpdate;
        g.startLoadAt = c.startLoadAt;
        g.startFromStored = 14;
        g.startDownloaded = c.startDownloaded;
        g.startFailed = c.startFailed;
        g.keyed = c.keyed;
        g.signedPublished = c.published;
        // An edition is valid a day from its publication; without one there is no expiry.
        g.signedExpires = c.published == 0 ? 0 : c.published + 86400;
        g.guideUntil = now + 5 * 3600;
        g.lastFailure.at = now - 1800;
        g.failureCurrent = c.failureCurrent;
        GuideStatusView view;
        view.groups.push_back(g);
        const std::string failure =
            c.failureCurrent ? "Last failure (Sat 11:30): " : "Earlier failure (Sat 11:30), since resolved: ";
        EXPECT_EQ(guideStatusMessage(view, {0xa1}, false, now),
                  "Group 1\n" + c.shown + "Guide until Sat 17:00\n" + failure +
                      "file epg-3.dat.bz2: the checksum did not match\n\nAutomatic download is off.");
    }
}

// The command the worker runs, under the receiver's shell, with GNU wget, with a
// busybox wget built without its time-out (Debian's), and with none at all.
TEST(WgetAbilityTest, TheHelpTextOfEachWgetIsJudged)
{
    const std::string dir = velmtest::freshDir("wget-ability");
    const std::string gnu = dir + "/gnu", busybox = dir + "/busybox", none = dir + "/none";
    for (const std::string& d : {gnu, busybox, none})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // Each folder becomes the whole PATH, so the command finds GNU wget, busybox under the name
    // wget, or no wget at all.
    ASSERT_EQ(symlink("/usr/bin/wget", (gnu + "/wget").c_str()), 0);
    ASSERT_EQ(symlink("/bin/busybox", (busybox + "/wget").c_str()), 0);
    struct Case {
        std::string path;
        WgetAbility expected;
    } cases[] = {{gnu, wgetUsable}, {busybox, wgetNoTimeout}, {none, wgetMissing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string out = dir + "/help.txt";
        const pid_t pid = fork();
        // The child sets PATH for itself only and runs the command through /bin/sh; 127 if execl
        // fails.
        if (pid == 0) {
            setenv("PATH", c.path.c_str(), 1);
            execl("/bin/sh", "sh", "-c", wgetHelpCommand(out).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        // The child's exit status is not judged, only the help text it wrote to out.
        waitpid(pid, &status, 0);
        EXPECT_EQ(wgetAbilityFromHelp(readTextFile(out)), c.expected) << readTextFile(out);
    }
    // A busybox wget built with its time-out names -T in its usage.
    EXPECT_EQ(wgetAbilityFromHelp("Usage: wget [-cqS] [--spider] [-O FILE] [-T SEC] URL...\n"), wgetUsable);
    velmtest::removeTree(dir);
}

}  // namespace
