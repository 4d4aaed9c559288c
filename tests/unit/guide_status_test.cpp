// The owner's status: the file that keeps it across a restart (read back as
// written, anything damaged or foreign refused whole, never written through a
// planted link), the box's text (hostile index texts made safe, times in the
// receiver's zone, every part in place), and the judgement of the box's wget
// from what the real programs print.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "emu/log.h"
#include "epg/guide_status_file.h"
#include "epg/guide_status_text.h"
#include "epg/wget_ability.h"
#include "tests/support/test_paths.h"
#include "tests/support/time_zone.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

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
    g.published = 1765629000;
    return g;
}

bool logHas(const std::string& text)
{
    for (const std::string& line : emu::logLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

bool sameGroups(const std::vector<GuideGroupStatus>& a, const std::vector<GuideGroupStatus>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].groupID != b[i].groupID || a[i].lastUpdate != b[i].lastUpdate || a[i].address != b[i].address ||
            a[i].loaded != b[i].loaded || a[i].alreadyLoaded != b[i].alreadyLoaded ||
            a[i].fromStoredCopies != b[i].fromStoredCopies || a[i].failed != b[i].failed ||
            a[i].guideUntil != b[i].guideUntil || a[i].lastFailure.kind != b[i].lastFailure.kind ||
            a[i].lastFailure.subject != b[i].lastFailure.subject ||
            a[i].lastFailure.seconds != b[i].lastFailure.seconds || a[i].lastFailure.at != b[i].lastFailure.at ||
            a[i].published != b[i].published)
            return false;
    return true;
}

TEST(GuideStatusFileTest, ReadsBackWhatItWroteHostileTextsIncluded)
{
    GuideGroupStatus hostile = sampleGroup(0x9f0b12c4);
    hostile.address = "http://m/a b\tc\nd%41\x7f\x01 \xe4\xb8\xad";
    hostile.lastFailure.kind = failureStalled;
    hostile.lastFailure.seconds = 120;
    hostile.lastFailure.subject = std::string(kGuideStatusMaxText, 'x');  // the longest kept whole
    std::vector<GuideGroupStatus> written = {sampleGroup(1), hostile, GuideGroupStatus()};
    const std::string text = guideStatusFileText(written);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    std::vector<GuideGroupStatus> read;
    ASSERT_TRUE(readGuideStatusFileText(text, read)) << text;
    EXPECT_TRUE(sameGroups(read, written)) << text;

    // Longer texts are cut to the bound, and as many groups as it allows are kept.
    std::vector<GuideGroupStatus> many(kGuideStatusMaxGroups + 5, sampleGroup(7));
    many[0].address = std::string(kGuideStatusMaxText + 100, '%');
    ASSERT_TRUE(readGuideStatusFileText(guideStatusFileText(many), read));
    EXPECT_EQ(read.size(), kGuideStatusMaxGroups);
    EXPECT_EQ(read[0].address, std::string(kGuideStatusMaxText, '%'));
}

TEST(GuideStatusFileTest, RefusesADamagedOrForeignFileWhole)
{
    const std::string good = guideStatusFileText({sampleGroup(1), sampleGroup(2)});
    const size_t secondGroup = good.find("group 00000002");
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    std::string tooLarge = good;
    while (tooLarge.size() <= kGuideStatusMaxBytes)
        tooLarge += "subject " + std::string(1000, 'x') + "\n";
    std::string tooMany = "VelmEPG status 2\n";
    for (size_t i = 0; i <= kGuideStatusMaxGroups; ++i) {
        const std::string one = guideStatusFileText({sampleGroup(static_cast<uint32_t>(i))});
        tooMany += one.substr(17, one.find("end 1") - 17);
    }
    tooMany += "end " + std::to_string(kGuideStatusMaxGroups + 1) + "\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another program's file", "[settings]\nvolume=3\n"},
        {"a later version", replaced("status 2", "status 3")},
        {"cut off in a line", good.substr(0, good.size() - 5)},
        {"cut off between records", good.substr(0, secondGroup)},
        {"a record missing", good.substr(0, secondGroup) + "end 2\n"},
        {"a group id not hexadecimal", replaced("00000001", "0000000g")},
        {"a negative count", replaced(" 3 10 2 1 ", " -3 10 2 1 ")},
        {"no publication time", replaced(" 1765630100 1765629000\n", " 1765630100\n")},
        {"a publication time in the earlier form", replaced("status 2", "status 1")},
        {"a count past 32 bits", replaced(" 3 10 2 1 ", " 4294967296 10 2 1 ")},
        {"an unknown failure", replaced(" 4 0 ", " 99 0 ")},
        {"a field missing", replaced(" 3 10 2 1 ", " 3 10 2 ")},
        {"a word too many", replaced(" 3 10 2 1 ", " 3 10 2 1 1 ")},
        {"a bad escape", replaced("address http", "address %G1http")},
        {"a raw control character", replaced("address http", "address \x01http")},
        {"lines out of order", replaced("address http", "subject http")},
        {"larger than the bound", tooLarge},
        {"more groups than the bound", tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GuideGroupStatus> read(1);
        EXPECT_FALSE(readGuideStatusFileText(c.text, read));
        EXPECT_TRUE(read.empty());
    }
    std::vector<GuideGroupStatus> read;
    EXPECT_TRUE(readGuideStatusFileText(good, read));
    EXPECT_EQ(read.size(), 2u);

    // The earlier form, without the publication time, is read; its groups have none.
    std::string earlier = good;
    earlier.replace(earlier.find("status 2"), 8, "status 1");
    for (size_t at; (at = earlier.find(" 1765629000\n")) != std::string::npos;)
        earlier.replace(at, 11, "");
    ASSERT_TRUE(readGuideStatusFileText(earlier, read)) << earlier;
    ASSERT_EQ(read.size(), 2u);
    std::vector<GuideGroupStatus> expected = {sampleGroup(1), sampleGroup(2)};
    expected[0].published = expected[1].published = 0;
    EXPECT_TRUE(sameGroups(read, expected));
}

TEST(GuideStatusFileTest, IsReplacedNeverWrittenThroughAndADamagedOneIsLoggedAndIgnored)
{
    const std::string folder = velmtest::freshDir("status-file");
    const std::string path = folder + "/" + kGuideStatusFileName;
    EXPECT_TRUE(loadGuideStatus(folder).empty()) << "no file: nothing to show yet";

    // A link planted at the name: the link is replaced, its target stays as it was.
    writeTextFile(folder + "/victim", "the owner's file\n");
    ASSERT_EQ(symlink("victim", path.c_str()), 0);
    emu::clearLog();
    EXPECT_TRUE(loadGuideStatus(folder).empty());
    const std::vector<GuideGroupStatus> groups = {sampleGroup(5)};
    ASSERT_TRUE(saveGuideStatus(folder, groups));
    EXPECT_EQ(readTextFile(folder + "/victim"), "the owner's file\n");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(sameGroups(loadGuideStatus(folder), groups));
    EXPECT_EQ(velmtest::namesIn(folder), (std::set<std::string>{"victim", kGuideStatusFileName}));

    // Damaged: ignored, with a line that names it.
    std::string text = readTextFile(path);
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
        EXPECT_EQ(displaySafe(c.text, c.length), c.shown);
    }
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
    updated.address = "http://m/" + std::string(100, 'p') + "\x1b]0;owned\x07";
    updated.lastFailure.at = now - 1800;
    updated.lastFailure.subject = "http://m/epg/epg-3.dat\r\nforged line";
    view.groups.push_back(updated);
    GuideGroupStatus failing;
    failing.groupID = 0xb2;
    failing.lastFailure.kind = failureNoAddressAnswered;
    failing.lastFailure.at = now - 60;
    view.groups.push_back(failing);
    GuideGroupStatus gone = sampleGroup(0xdead);  // no longer configured
    gone.address = "http://gone.example/";
    view.groups.push_back(gone);
    view.nextUpdate = now + 7200;

    const std::string idle = guideStatusMessage(view, {0xa1, 0xb2, 0xc3}, true, now);
    EXPECT_EQ(idle,
              "Group 1\n"
              "Last update: Sat 11:00\n"
              "From: " + displaySafe(updated.address, kShownTextLength) + "\n"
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
    view.wget = wgetNoTimeout;
    std::string running = guideStatusMessage(view, {0xa1, 0xb2}, true, now);
    EXPECT_EQ(running.find("This receiver's wget cannot limit a download's time (-T)"), 0u) << running;
    EXPECT_NE(running.find("\nUpdating group 2: reading its index\nNot updated yet.\n"), std::string::npos)
        << running;
    EXPECT_NE(running.find("\nAn update is running."), std::string::npos) << running;
    view.fileNumber = 3;
    view.fileCount = 14;
    running = guideStatusMessage(view, {0xa1, 0xb2}, false, now);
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
        {failureExpired, 0, "index http://m/x/a.dat: expired"},
        {failureOlderEdition, 0, "index http://m/x/a.dat: older than the edition already taken"},
    };
    for (const Failure& f : failures) {
        GuideFailureRecord record;
        record.kind = f.kind;
        record.seconds = f.seconds;
        record.subject = "http://m/x/a.dat";
        EXPECT_EQ(failureText(record), f.text);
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
        if (pid == 0) {
            setenv("PATH", c.path.c_str(), 1);
            execl("/bin/sh", "sh", "-c", wgetHelpCommand(out).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(wgetAbilityFromHelp(readTextFile(out)), c.expected) << readTextFile(out);
    }
    // A busybox wget built with its time-out names -T in its usage.
    EXPECT_EQ(wgetAbilityFromHelp("Usage: wget [-cqS] [--spider] [-O FILE] [-T SEC] URL...\n"), wgetUsable);
    velmtest::removeTree(dir);
}

}  // namespace
