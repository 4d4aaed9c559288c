// A folder published signed stays signed: a run without --sign-key is refused
// there, naming the key, and leaves the folder as it was; --unsigned publishes
// unsigned and takes the signature away before the new index goes out, never
// after. Around signing: --unsigned with --sign-key, an edition that expires
// before the next run, one key given for the other, a misspelt command, and
// the commands --help lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/feed_fixture.h"
#include "tests/support/signed_feed.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/feed_publisher.h"
#include "tools/publish/signify_format.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// Checks publishing into a folder whose index.xml is already signed, both through the velmfeed
// binary and by calling feed::publishEdition directly. Binary runs go through publish(), and
// velmtest::folderBytes snapshots taken before and after show whether the folder changed. The
// in-process test sets options.pause to inspect or disturb the folder at each named step, which
// shows the order in which the signature and the index are replaced. The remaining tests read
// Published and Expires from the index, check the answer to a misspelt command and the help text,
// and check how signifyKind classifies key and signature texts.
const std::string kVelmfeed = VELMFEED_PATH;

// Every name in a folder with its bytes (dot files too).
std::string hexOf(const velmfeed::KeyNumber& number)
{
    // Renders each byte as two lowercase hex digits, so the result can be matched against the key
    // number that refusal messages print.
    std::string out;
    for (uint8_t b : number) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// velmfeed publishing 'schedule' into 'www' with 'options'.
velmtest::VelmhostRun publish(const std::string& schedule, const std::string& www,
                              const std::vector<std::string>& options)
{
    // Options go after --out, so a case can append anything without disturbing the input and
    // folder arguments.
    std::vector<std::string> args = {kVelmfeed, "--schedule", schedule, "--out", www};
    args.insert(args.end(), options.begin(), options.end());
    return velmtest::runProgram(args, 30);
}

TEST(VelmfeedSignedFolderTest, ARunIntoASignedFolderSignsOrIsToldHowToPublishUnsigned)
{
    const std::string dir = velmtest::freshDir("signed-folder");
    velmtest::makeKeyPair(dir, "feed");
    const std::string sec = dir + "/feed.sec";
    const velmfeed::SignifyPublicKey pub = velmfeed::readSignifyPublicKey(readTextFile(dir + "/feed.pub"));
    writeTextFile(dir + "/old.schedule", "service 1 1 1 One\nevent 1 1 1 now+0 1500 Old show\n");
    writeTextFile(dir + "/new.schedule", "service 1 1 1 One\nevent 1 1 1 now+0 1500 New show\n");

    // What each case expects of the folder afterwards: byte-identical, published with a fresh
    // signature, or published unsigned with the signature removed.
    enum After { untouched, signedAnew, unsignedNow };
    const struct {
        const char* what;
        std::vector<std::string> options;
        int status;
        std::string says;  // DIR: the folder, named once whatever the slashes it is given with
        After after;
        // "//" checks that the folder is named once in the message, whatever slashes follow it on
        // the command line.
        std::string outSlash = "";  // after the folder's name on the command line
    } cases[] = {
        {"neither --sign-key nor --unsigned", {}, 1,
         "velmfeed: DIR/index.xml is signed with key " + hexOf(pub.keyNumber) +
             " (index.xml.sig): receivers holding the key would refuse every unsigned edition; pass "
             "--sign-key=FILE to sign it, or --unsigned to publish it unsigned and remove the signature\n",
         untouched, "//"},
        {"--quiet changes nothing of it", {"--quiet"}, 1, "is signed with key " + hexOf(pub.keyNumber), untouched},
        {"--unsigned with --sign-key", {"--unsigned", "--sign-key", sec}, 2,
         "velmfeed: --unsigned and --sign-key: give one", untouched},
        {"--sign-key", {"--sign-key", sec}, 0, "index.xml: 1 files\n", signedAnew},
        {"--unsigned", {"--unsigned"}, 0, "index.xml.sig: removed, the edition is unsigned\n", unsignedNow},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string www = dir + "/www" + std::to_string(++n);
        // Each case starts from its own freshly signed edition of the old schedule, in a separate
        // folder wwwN.
        const auto first = publish(dir + "/old.schedule", www, {"--sign-key", sec});
        ASSERT_EQ(first.status, 0) << first.output;
        // What a run killed before left: the refusal comes before any cleaning.
        writeTextFile(www + "/.velmfeed-left", "");
        const std::map<std::string, std::string> before = velmtest::folderBytes(www);
        ASSERT_TRUE(before.count("index.xml.sig"));

        const auto r = publish(dir + "/new.schedule", www + c.outSlash, c.options);
        EXPECT_EQ(r.status, c.status) << r.output;
        std::string says = c.says;
        // Only the first DIR is replaced, since the message names the folder once.
        if (says.find("DIR") != std::string::npos)
            says.replace(says.find("DIR"), 3, www);
        EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
        const std::map<std::string, std::string> now = velmtest::folderBytes(www);
        const std::string index = now.count("index.xml") ? now.at("index.xml") : "";
        // A file counts as new only if it was absent before and the new index names it.
        bool newFile = false;  // the new edition's data file, listed by the index
        for (const auto& [name, bytes] : now)
            newFile = newFile || (!before.count(name) && index.find(name) != std::string::npos);
        switch (c.after) {
        case untouched:
            EXPECT_TRUE(now == before) << "the folder changed";
            if (c.status == 1) {
                // A refusal is exactly one line of output, with nothing else printed around it.
                EXPECT_EQ(velmtest::occurrences(r.output, "\n"), 1u) << "one line: " << r.output;
            }
            break;
        case signedAnew:
            EXPECT_TRUE(newFile) << "the new edition not out";
            ASSERT_TRUE(now.count("index.xml.sig"));
            // The signature must verify against the new index's bytes with the public key from the
            // key pair.
            EXPECT_TRUE(velmfeed::signifyVerify(pub, velmfeed::readSignifySignature(now.at("index.xml.sig")), index));
            break;
        case unsignedNow:
            EXPECT_TRUE(newFile) << "the new edition not out";
            // An unsigned index carries no <Published> element.
            EXPECT_EQ(index.find("<Published>"), std::string::npos) << index;
            EXPECT_FALSE(now.count("index.xml.sig")) << "the old signature beside the unsigned index";
            break;
        }
    }
    velmtest::removeTree(dir);
}

// Held still at each step: the old signature is gone before the unsigned index
// is renamed into place (a receiver holding the key never finds the new index
// beside it), and comes back when the edition fails after it went.
TEST(VelmfeedSignedFolderTest, UnsignedTheSignatureGoesJustBeforeTheIndexAndComesBackOnAFailure)
{
    const std::string www = velmtest::freshDir("signed-folder-order");
    // Rounds the current time down to the start of the hour, so the one programme starts on an
    // hour boundary.
    const int64_t from = (time(nullptr) / 3600) * 3600;
    const auto edition = [&](const std::string& title) {
        feed::DataFile file;
        file.name = "epg-one.dat";
        file.compress = feed::none;
        file.programmes.push_back(velmtest::programme(1, 1, from, 3600, title));
        return std::vector<feed::DataFile>{file};
    };
    const velmfeed::SignifySecretKey key = velmfeed::newSignifyKey();
    feed::PublishOptions options;
    options.folder = www;
    // Holds the address of the local key, so key must outlive every publishEdition call made with
    // these options.
    options.signingKey = &key;
    feed::PublishResult result;
    std::string error;
    ASSERT_TRUE(feed::publishEdition(edition("Signed show"), options, result, &error)) << error;
    const std::map<std::string, std::string> signedFolder = velmtest::folderBytes(www);
    const std::string signedIndex = signedFolder.at("index.xml"), signature = signedFolder.at("index.xml.sig");

    // Without a key, and not told to drop the signature: refused, untouched.
    options.signingKey = nullptr;
    // With no key and dropSignature unset, the publish is refused and the folder is left byte for
    // byte as it was.
    EXPECT_FALSE(feed::publishEdition(edition("Unsigned show"), options, result, &error));
    EXPECT_NE(error.find("is signed with key " + hexOf(key.keyNumber)), std::string::npos) << error;
    EXPECT_TRUE(velmtest::folderBytes(www) == signedFolder);

    // The edition fails once the signature is set aside: it is back.
    options.dropSignature = true;
    // At the step after the signature is set aside, index.xml is replaced by a non-empty folder so
    // that placing the new index fails.
    options.pause = [&](const std::string& step) {
        if (step == "removed index.xml.sig") {
            std::remove((www + "/index.xml").c_str());
            mkdir((www + "/index.xml").c_str(), 0755);
            writeTextFile(www + "/index.xml/in-the-way", "");
        }
    };
    EXPECT_FALSE(feed::publishEdition(edition("Unsigned show"), options, result, &error));
    // After that failure the signature must be back with exactly its old bytes.
    EXPECT_EQ(readTextFile(www + "/index.xml.sig"), signature) << "the signature lost with the failed edition";
    velmtest::removeTree(www + "/index.xml");
    // Restores the signed state so the next run starts from the same folder as before.
    writeTextFile(www + "/index.xml", signedIndex);

    std::vector<std::string> steps;
    // Runs at every step and checks that the new unsigned index and the old signature never exist
    // side by side.
    options.pause = [&](const std::string& step) {
        steps.push_back(step);
        const bool signatureThere = velmtest::fileExists(www + "/index.xml.sig");
        const bool newIndex = readTextFile(www + "/index.xml").find("Unsigned show") != std::string::npos;
        EXPECT_TRUE(!newIndex || !signatureThere) << step << ": the unsigned index beside the old signature";
        if (step == "removed index.xml.sig") {
            EXPECT_FALSE(newIndex) << "the index went out before the signature went";
        }
    };
    ASSERT_TRUE(feed::publishEdition(edition("Unsigned show"), options, result, &error)) << error;
    EXPECT_TRUE(result.signatureRemoved);
    ASSERT_GE(steps.size(), 3u);
    // Only the last three steps are checked: the signature goes, then the index is placed; the
    // name of the final step is not checked.
    EXPECT_EQ(steps[steps.size() - 3], "removed index.xml.sig");
    EXPECT_EQ(steps[steps.size() - 2], "placed index.xml");
    // No ".velmfeed-" working file may be left behind once the edition has succeeded.
    for (const auto& [name, bytes] : velmtest::folderBytes(www))
        EXPECT_NE(name.rfind(".velmfeed-", 0), 0u) << name << ": the signature set aside stays";
    velmtest::removeTree(www);
}

// The seconds since 1970 of an index's <NAME>, a UTC time; -1 without one.
int64_t indexTime(const std::string& index, const std::string& name)
{
    const size_t at = index.find("<" + name + ">");
    struct tm utc = {};
    // The time text starts just after "<NAME>", which is name.size() + 2 characters past the
    // match; a missing tag or a text that does not parse gives -1.
    if (at == std::string::npos || !strptime(index.c_str() + at + name.size() + 2, "%Y-%m-%dT%H:%M:%SZ", &utc))
        return -1;
    // timegm reads the fields as UTC, matching the Z in the format.
    return static_cast<int64_t>(timegm(&utc));
}

TEST(VelmfeedSignedFolderTest, AnEditionIsValidForAWeekOrAsToldAndOneExpiringBeforeTheNextRunIsAWarning)
{
    const std::string dir = velmtest::freshDir("signed-valid-for");
    velmtest::makeKeyPair(dir, "feed");
    writeTextFile(dir + "/guide.schedule", "service 1 1 1 One\nevent 1 1 1 now+0 1500 Show\n");
    const struct {
        std::vector<std::string> options;
        bool warned;
        // By the cases' comments, the default interval is 12 hours. A --valid-for shorter than the
        // interval warns (6 < 12, 1 < 2); an equal one does not.
        int64_t validHours;
    } cases[] = {
        {{}, false, 7 * 24},  // a week by default
        {{"--valid-for", "6"}, true, 6},  // against the default interval, 12 hours
        {{"--valid-for", "12"}, false, 12},
        {{"--valid-for", "1", "--interval", "2"}, true, 1},
        {{"--valid-for", "2", "--interval", "2"}, false, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--sign-key", dir + "/feed.sec"});
        const std::string www = dir + "/www" + std::to_string(++n);
        const auto r = publish(dir + "/guide.schedule", www, options);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string index = readTextFile(www + "/index.xml");
        // The gap between Expires and Published must be exactly the valid hours, in seconds.
        EXPECT_EQ(indexTime(index, "Expires") - indexTime(index, "Published"), c.validHours * 3600) << index;
        EXPECT_EQ(r.output.find("velmfeed: warning: --valid-for is ") != std::string::npos &&
                      r.output.find("receivers will refuse the edition as expired from ") != std::string::npos,
                  c.warned)
            << r.output;
    }
    // Unsigned, nothing expires.
    const auto r = publish(dir + "/guide.schedule", dir + "/unsigned", {"--valid-for", "1", "--interval", "2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("warning: --valid-for"), std::string::npos) << r.output;
    velmtest::removeTree(dir);
}

TEST(VelmfeedSignedFolderTest, AMisspeltCommandIsAnsweredWithTheOneMeant)
{
    const struct {
        const char* word;
        // Null means the word is too far from every command, so it is reported as an unexpected
        // argument with no suggestion.
        const char* meant;  // none: too far from every command
    } cases[] = {
        {"chek", "check"}, {"chanels", "channels"}, {"keygn", "keygen"}, {"cehck", "check"},
        {"cheese", nullptr}, {"publish", nullptr},
    };
    for (const auto& c : cases) {
        // --out is given so that the misspelt word is the only problem on the command line.
        const auto r = velmtest::runProgram({kVelmfeed, c.word, "--out", "unused"});
        EXPECT_EQ(r.status, 2) << c.word << ": " << r.output;
        const std::string line = c.meant ? std::string("velmfeed: '") + c.word +
                                               "' is not a command; did you mean '" + c.meant + "'?\n"
                                         : std::string("velmfeed: unexpected argument '") + c.word + "'\n";
        EXPECT_EQ(r.output, line + "Try 'velmfeed --help' for more information.\n") << c.word;
    }
}

TEST(VelmfeedSignedFolderTest, HelpListsKeygenAndOneKeyGivenForTheOtherIsNamed)
{
    const auto help = velmtest::runProgram({kVelmfeed, "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* line : {"  or:  velmfeed keygen -p PUBLIC -s SECRET [-c COMMENT]\n",
                             "  or:  velmfeed check [--key=PUBLIC] [OPTION]... URL|FOLDER|INDEX-FILE [MIRROR]...\n",
                             "      --unsigned "})
        EXPECT_NE(help.output.find(line), std::string::npos) << line << help.output;

    const std::string dir = velmtest::freshDir("signed-key-kinds");
    velmtest::makeKeyPair(dir, "feed");
    const std::string pub = readTextFile(dir + "/feed.pub"), sec = readTextFile(dir + "/feed.sec");
    // Signs the text "index" with the secret key and renders the result as text, to get a real
    // signature for classification.
    const std::string signature = velmfeed::signifyText(
        velmfeed::signifySign(velmfeed::readSignifySecretKey(sec), "index"), "signature");
    using velmfeed::SignifyKind;
    const struct {
        const char* what;
        std::string text;
        SignifyKind kind;
    } cases[] = {
        {"a public key", pub, SignifyKind::publicKey},
        {"a secret key", sec, SignifyKind::secretKey},
        {"a signature", signature, SignifyKind::signature},
        {"a secret key's first line alone", sec.substr(0, sec.find('\n') + 1), SignifyKind::none},
        {"an index", "<?xml version=\"1.0\"?>\n", SignifyKind::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmfeed::signifyKind(c.text), c.kind) << c.what;

    writeTextFile(dir + "/guide.schedule", "service 1 1 1 One\nevent 1 1 1 now+0 1500 Show\n");
    // A public key passed as --sign-key must be refused with exit 1 and a message that names the
    // file and asks for the .sec key.
    const auto r = publish(dir + "/guide.schedule", dir + "/www", {"--sign-key", dir + "/feed.pub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("velmfeed: " + dir + "/feed.pub is a public key; give the secret key (.sec)\n"),
              std::string::npos)
        << r.output;
    velmtest::removeTree(dir);
}

}  // namespace
