// The files the plug-in trusts and how it replaces them: only a regular file
// that is ours, or lies where nobody else writes, is read back; a new file takes
// a name over whatever was there without writing through it; what cut-off
// writes left is cleared.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "epg/shared/local_file.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

TEST(LocalFileTest, OnlyARegularFileOfOurOwnIsTrusted)
{
    const std::string dir = velmtest::freshDir("trust");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    writeTextFile(dir + "/own", "x");
    ASSERT_EQ(symlink((dir + "/own").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);

    const struct {
        const char* name;
        bool trusted, taken;
    } cases[] = {{"own", true, true},     {"link", false, true}, {"dangling", false, true},
                 {"folder", false, true}, {"fifo", false, true}, {"missing", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(trustedFile(dir + "/" + c.name), c.trusted) << c.name;
        EXPECT_EQ(nameTaken(dir + "/" + c.name), c.taken) << c.name;
    }
    velmtest::removeTree(dir);
}

// A file of another owner is trusted where nobody else can have put it: in a
// folder without write permission for group and others that is ours or its
// owner's (an export that squashes root shows both as 65534; a card mounted
// with uid= shows both as that user). In a folder others may write to (/tmp,
// sticky or not) or one a third user owns, it is refused.
TEST(LocalFileTest, AnotherOwnersFileIsTrustedOnlyWhereNobodyElseWrites)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files other owners";
    const std::string dir = velmtest::freshDir("owners");
    const uid_t self = geteuid(), nobody = 65534, third = 4321;
    const struct {
        const char* folder;
        mode_t mode;
        uid_t folderOwner, fileOwner;
        bool trusted;
    } cases[] = {
        {"ours", 0755, self, nobody, true},         // our folder, a file that shows another owner
        {"squashed", 0755, nobody, nobody, true},   // the export's folder and file, both squashed
        {"card", 0700, third, third, true},         // a card mounted with uid=4321
        {"ours-own-file", 01777, self, self, true}, // our own file, wherever it lies
        {"sticky", 01777, self, nobody, false},     // /tmp: anyone may have put it there
        {"group", 0775, self, nobody, false},       // the group may write
        {"others", 0757, nobody, nobody, false},    // others may write
        {"third", 0755, third, nobody, false},      // a third user's folder
    };
    for (const auto& c : cases) {
        const std::string folder = dir + "/" + c.folder, file = folder + "/epg.dat";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        writeTextFile(file, "x");
        ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(trustedFile(file), c.trusted) << c.folder;
    }
    velmtest::removeTree(dir);
}

// What a write cut off between creating its new file and renaming it leaves:
// "<name>.velmtmp.XXXXXX" beside a name we write. Only those, and only regular
// files that are trusted, are removed: an owner's own files beside the names
// (a backup, a dated copy) carry no mark and stay.
TEST(LocalFileTest, LeftoversOfOurWritesAreRemovedAndNothingElse)
{
    const std::string dir = velmtest::freshDir("leftovers");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {"epg.dat.velmtmp.Ab3xZ9", true},
        {"velmepgfileinfo.0badcafe.xml.velmtmp.q1W2e3", true},
        {"epg.dat", false},                                      // the name itself
        {"epg.dat.md5", false},                                  // another name we write
        {"epg.dat.backup", false},                               // an owner's backup
        {"epg.dat.200101", false},                               // an owner's dated copy
        {"velmepgfileinfo.0badcafe.xml.backup", false},          // an owner's index backup
        {"epg.dat.velmtmp.Ab3xZ", false},                        // five characters
        {"epg.dat.velmtmp.Ab3xZ99", false},                      // seven
        {"epg.dat.velmtmp.Ab-xZ9", false},                       // not mkstemp's letters
        {"epg.dat.velmtmpXAb3xZ9", false},                       // no dot after the mark
        {"epg.dat.velmtmp", false},                              // the mark alone
        {"velmepgfileinfo.0badcafg.xml.velmtmp.q1W2e3", false},  // not eight hexadecimal digits
        {"velmepgfileinfo.0badcaf.xml.velmtmp.q1W2e3", false},
    };
    for (const auto& c : cases)
        writeTextFile(dir + "/" + c.name, "x");
    ASSERT_EQ(symlink((dir + "/epg.dat").c_str(), (dir + "/epg.dat.velmtmp.LiNk00").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/epg.dat.velmtmp.FoLdEr").c_str(), 0755), 0);

    EXPECT_EQ(removeLeftovers(dir, "epg.dat") + removeLeftovers(dir, "velmepgfileinfo.%08x.xml"), 2);
    for (const auto& c : cases) {
        EXPECT_EQ(isLeftoverOf(c.name, c.name[0] == 'e' ? "epg.dat" : "velmepgfileinfo.%08x.xml"), c.leftover)
            << c.name;
        EXPECT_EQ(nameTaken(dir + "/" + c.name), !c.leftover) << c.name;
    }
    EXPECT_TRUE(nameTaken(dir + "/epg.dat.velmtmp.LiNk00")) << "a link is not ours";
    EXPECT_TRUE(nameTaken(dir + "/epg.dat.velmtmp.FoLdEr")) << "a folder is not ours";
    velmtest::removeTree(dir);
}

TEST(LocalFileTest, ANewFileReplacesALinkWithoutWritingThroughIt)
{
    const std::string dir = velmtest::freshDir("replace");
    writeTextFile(dir + "/victim", "precious");
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/epg.dat").c_str()), 0);

    const eString a = newFileBeside(dir + "/epg.dat"), b = newFileBeside(dir + "/epg.dat");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(dir + "/epg.dat.velmtmp.", 0), 0u) << a;
    EXPECT_TRUE(isLeftoverOf(a.substr(dir.size() + 1).c_str(), "epg.dat")) << "start-up would not clean it up";
    EXPECT_TRUE(trustedFile(a));
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    writeTextFile(a, "new data");
    ASSERT_TRUE(replaceWith(a, dir + "/epg.dat"));
    EXPECT_TRUE(trustedFile(dir + "/epg.dat"));
    EXPECT_EQ(readTextFile(dir + "/epg.dat"), "new data");
    EXPECT_EQ(readTextFile(dir + "/victim"), "precious");
    EXPECT_FALSE(nameTaken(a));

    EXPECT_TRUE(newFileBeside(dir + "/no/such/folder/epg.dat").empty());
    velmtest::removeTree(dir);
}

// A file written whole replaces a planted link, and a write that cannot finish
// (a folder at the name) leaves the old state and nothing beside it.
TEST(LocalFileTest, AWholeFileReplacesItsNameOrLeavesItAsItWas)
{
    const std::string dir = velmtest::freshDir("whole");
    writeTextFile(dir + "/victim", "precious");
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/VelmEPG.status").c_str()), 0);
    ASSERT_TRUE(writeWholeFile(dir + "/VelmEPG.status", "new status\n"));
    EXPECT_EQ(readTextFile(dir + "/VelmEPG.status"), "new status\n");
    EXPECT_EQ(readTextFile(dir + "/victim"), "precious");
    EXPECT_TRUE(trustedFile(dir + "/VelmEPG.status"));

    ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0755), 0);
    EXPECT_FALSE(writeWholeFile(dir + "/taken", "text"));
    EXPECT_FALSE(writeWholeFile(dir + "/no/such/folder/file", "text"));
    EXPECT_EQ(velmtest::namesIn(dir), (std::set<std::string>{"VelmEPG.status", "taken", "victim"}));
    velmtest::removeTree(dir);
}

}  // namespace
