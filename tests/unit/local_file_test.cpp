// The files the plug-in trusts and how it replaces them: only a regular file of
// the receiver's own user is read back, and a new file takes a name over
// whatever was there without writing through it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "epg/local_file.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

TEST(LocalFileTest, OnlyARegularFileOfOurOwnIsTrusted)
{
    const std::string dir = velmtest::freshDir("trust");
    writeTextFile(dir + "/own", "x");
    writeTextFile(dir + "/foreign", "x");
    ASSERT_EQ(symlink((dir + "/own").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir + "/foreign").c_str(), 4321, 4321), 0);
    }

    const struct {
        const char* name;
        bool trusted, taken;
    } cases[] = {{"own", true, true},       {"link", false, true},  {"dangling", false, true},
                 {"folder", false, true},   {"fifo", false, true},  {"missing", false, false},
                 {"foreign", !root, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(trustedFile(dir + "/" + c.name), c.trusted) << c.name;
        EXPECT_EQ(nameTaken(dir + "/" + c.name), c.taken) << c.name;
    }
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
    EXPECT_EQ(a.rfind(dir + "/epg.dat.", 0), 0u) << a;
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

}  // namespace
