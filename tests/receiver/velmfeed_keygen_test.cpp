// velmfeed keygen as a publisher runs it: a key pair that velmfeed signs with
// and receivers verify with, the secret key readable by its owner alone, and
// never a key written over a file that is there already (a second run by
// mistake would lose the key the receivers hold), nor through a link planted
// at its name. Its help and version, and a wrong command line, as every
// velmfeed command has them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/signify_format.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

const std::string kVelmfeed = VELMFEED_PATH;

// The "keygen" command word goes before the test's arguments, and runProgram is called without a
// time limit.
velmtest::VelmhostRun keygen(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {kVelmfeed, "keygen"};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmtest::runProgram(argv);
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    // Only the permission and special bits are compared. A path that cannot be stat'ed gives 0, so
    // a missing key fails the mode checks instead of passing by chance.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(VelmfeedKeygenTest, AKeyPairThatSignsAndVerifiesItsSecretForItsOwnerOnly)
{
    const std::string dir = velmtest::freshDir("keygen-pair");
    const std::string pub = dir + "/feed.pub", sec = dir + "/feed.sec";
    // Whatever the umask lets through, the secret key is the owner's alone.
    const mode_t mask = umask(0);
    const auto made = keygen({"-p", pub, "-s", sec, "-c", "Example feed"});
    umask(mask);
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(made.output, "");
    EXPECT_EQ(modeOf(sec), 0600u);
    EXPECT_EQ(modeOf(pub), 0644u);
    EXPECT_EQ(readTextFile(pub).rfind("untrusted comment: Example feed public key\n", 0), 0u) << readTextFile(pub);
    EXPECT_EQ(readTextFile(sec).rfind("untrusted comment: Example feed secret key\n", 0), 0u);
    const velmfeed::SignifySecretKey secret = velmfeed::readSignifySecretKey(readTextFile(sec));
    const velmfeed::SignifyPublicKey key = velmfeed::readSignifyPublicKey(readTextFile(pub));
    // The round trip signs the bytes "index" with the secret key and verifies them with the public
    // key read from the other file.
    EXPECT_TRUE(velmfeed::signifyVerify(key, velmfeed::signifySign(secret, "index"), "index"));
    // velmfeed signs with it.
    writeTextFile(dir + "/guide.schedule", "service 1 1 1 One\nevent 1 1 1 now+0 60 News\n");
    // The run signs the published index.xml with the new secret key, and its signature file must
    // verify with the matching public key.
    const auto signedRun = velmtest::runProgram({kVelmfeed, "--quiet", "--schedule", dir + "/guide.schedule", "--out",
                                                 dir + "/www", "--sign-key", sec});
    ASSERT_EQ(signedRun.status, 0) << signedRun.output;
    EXPECT_TRUE(velmfeed::signifyVerify(key, velmfeed::readSignifySignature(readTextFile(dir + "/www/index.xml.sig")),
                                        readTextFile(dir + "/www/index.xml")));
    velmtest::removeTree(dir);
}

TEST(VelmfeedKeygenTest, NeverWritesOverAFileOrThroughALink)
{
    const std::string dir = velmtest::freshDir("keygen-existing");
    const std::string pub = dir + "/feed.pub", sec = dir + "/feed.sec", elsewhere = dir + "/elsewhere";
    struct Case {
        const char* what;
        bool secretThere, publicThere, secretLinked;
    } cases[] = {
        {"both files there (a second run)", true, true, false},
        {"the secret key there", true, false, false},
        {"the public key there", false, true, false},
        {"a link at the secret key's name", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with neither key file; unlink on a missing name just fails. The file
        // the link points at is rewritten so any write through the link would show.
        unlink(pub.c_str());
        unlink(sec.c_str());
        writeTextFile(elsewhere, "another file\n");
        if (c.secretThere)
            writeTextFile(sec, "the key the receivers hold\n");
        if (c.publicThere)
            writeTextFile(pub, "its public key\n");
        if (c.secretLinked) {
            ASSERT_EQ(symlink(elsewhere.c_str(), sec.c_str()), 0);
        }
        const auto r = keygen({"-p", pub, "-s", sec});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("velmfeed keygen: cannot create "), std::string::npos) << r.output;
        // In every case the link's target keeps its text, so keygen never follows a link at the
        // secret key's name.
        EXPECT_EQ(readTextFile(elsewhere), "another file\n");
        if (c.secretThere) {
            EXPECT_EQ(readTextFile(sec), "the key the receivers hold\n");
        } else if (!c.secretLinked) {
            // With only the public key already there, keygen must not leave behind a secret key it
            // made before failing on the public one.
            EXPECT_FALSE(velmtest::fileExists(sec)) << "a secret key without its public key stays behind";
        }
        if (c.publicThere) {
            EXPECT_EQ(readTextFile(pub), "its public key\n");
        } else {
            // A public key is never created when keygen refuses, including when the secret key's
            // name is taken or linked.
            EXPECT_FALSE(velmtest::fileExists(pub));
        }
    }
    velmtest::removeTree(dir);
}

TEST(VelmfeedKeygenTest, HelpAndVersionOnStandardOutputAndAWrongCommandLineIsExitStatusTwo)
{
    const auto help = keygen({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: velmfeed keygen -p PUBLIC -s SECRET [-c COMMENT]\n", 0), 0u) << help.output;
    const auto version = keygen({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("velmfeed ") + VELM_PROJECT_VERSION + "\n");

    const std::string dir = velmtest::freshDir("keygen-usage");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } wrong[] = {
        {{"-p", dir + "/feed.pub"}, "give both files: -p PUBLIC -s SECRET"},
        {{"-p", dir + "/feed.pub", "-s", dir + "/feed.sec", "-c", "two\nlines"},
         "the comment is one line of at most 900 bytes"},
        {{"-p", dir + "/feed.pub", "-s", dir + "/feed.sec", "--passphrase"}, "unknown option '--passphrase'"},
        {{"-p", dir + "/feed.pub", "-s"}, "option '-s' needs a value"},
        {{"-p", dir + "/feed.pub", "-s", dir + "/feed.sec", "extra"}, "unexpected argument 'extra'"},
    };
    // Every wrong command line gives status 2 and exactly the message plus the hint to try --help,
    // with nothing else in the output.
    for (const auto& w : wrong) {
        const auto r = keygen(w.args);
        EXPECT_EQ(r.status, 2) << w.says;
        EXPECT_EQ(r.output, std::string("velmfeed keygen: ") + w.says +
                                "\nTry 'velmfeed keygen --help' for more information.\n");
    }
    // The directory stays empty even for the comment case, where both key paths were valid.
    EXPECT_TRUE(velmtest::namesIn(dir).empty()) << "a wrong command line writes nothing";
    velmtest::removeTree(dir);
}

}  // namespace
