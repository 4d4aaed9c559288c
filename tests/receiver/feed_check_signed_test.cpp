// velmfeed check of a signed feed, made and signed by velmfeed itself: checked
// with its key it is clean, without one it says whose key signed it, and a
// signature a receiver with the key refuses leaves that receiver nothing; with
// the key, each mirror whose index such a receiver refuses is named and an
// error. Also the addresses and options a publisher gets wrong at the start:
// a folder's address, a picture of another kind, the secret key as --key.
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/signed_feed.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/signify_format.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

using velmtest::countLines;
using velmtest::lineStarting;

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("no '" + from + "' in the text");
    return text.replace(at, from.size(), to);
}

// The text between <NAME> and </NAME>.
std::string element(const std::string& text, const std::string& name)
{
    const size_t open = text.find("<" + name + ">");
    const size_t close = text.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos)
        throw std::runtime_error("no <" + name + "> in the index");
    return text.substr(open + name.size() + 2, close - open - name.size() - 2);
}

class SignedFeedCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = velmtest::freshDir("feed-check-signed");
        velmtest::makeKeyPair(dir_, "publisher");
        velmtest::makeKeyPair(dir_, "other");
        pub_ = dir_ + "/publisher.pub";
        // 30 hours of programmes: receivers' guides reach beyond a day.
        velmtest::publishEdition(dir_ + "/a", "Show", dir_ + "/publisher.sec", 30);
        server_ = std::make_unique<velmtest::HttpServer>(dir_);
    }
    void TearDown() override
    {
        server_.reset();
        if (!HasFailure())
            velmtest::removeTree(dir_);
    }
    // Mirror B: a copy of A's edition, files, index and signature.
    std::string copyToB() const
    {
        const std::string b = dir_ + "/b";
        std::filesystem::remove_all(b);
        std::filesystem::copy(dir_ + "/a", b);
        return b;
    }
    // Signs the index of 'folder' anew with the secret key 'secretKey',
    // after 'edit' has changed its text.
    static void resign(const std::string& folder, const std::string& secretKey,
                       const std::function<std::string(const std::string&)>& edit)
    {
        const std::string index = edit(readTextFile(folder + "/index.xml"));
        const velmfeed::SignifySecretKey key = velmfeed::readSignifySecretKey(readTextFile(secretKey));
        writeTextFile(folder + "/index.xml", index);
        writeTextFile(folder + "/index.xml.sig", velmfeed::signifyText(velmfeed::signifySign(key, index), "test"));
    }
    velmtest::VelmhostRun check(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {VELMFEED_PATH, "check"});
        return velmtest::runProgram(args, 90);
    }

    std::string dir_, pub_;
    std::unique_ptr<velmtest::HttpServer> server_;
};

// A on its folder, B served over HTTP; B as each case leaves it.
TEST_F(SignedFeedCheckTest, WithTheKeyEachMirrorWhoseIndexAReceiverRefusesIsNamedAndAnError)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& b)> make;
        std::string refusal;  // after "a receiver with the key refuses its index: "; empty: B is taken
        // Without the key, what B's index is said to be beside A's signed one
        // (a warning); empty: nothing (signed alike, which only the key judges).
        std::string unkeyed = "";
    };
    const std::string sec = dir_ + "/publisher.sec";
    const Case cases[] = {
        {"the same edition, signed", [](const std::string&) {}, ""},
        {"B's index edited",
         [](const std::string& b) {
             writeTextFile(b + "/index.xml", replaced(readTextFile(b + "/index.xml"), "<EPGFiles>", "<EPGFiles> "));
         },
         "its signature does not verify: the index is not the one the key's holder signed"},
        {"B without its signature",
         [](const std::string& b) { std::filesystem::remove(b + "/index.xml.sig"); },
         "it has no signature (", "has no signature"},
        {"B's signature cut short",
         [](const std::string& b) {
             const std::string sig = readTextFile(b + "/index.xml.sig");
             writeTextFile(b + "/index.xml.sig", sig.substr(0, sig.size() - 10) + "\n");
         },
         "its signature cannot be read (", "has a signature that cannot be read"},
        {"B's index signed without Published and Expires",
         [&sec](const std::string& b) {
             resign(b, sec, [](const std::string& t) {
                 const std::string published = "<Published>" + element(t, "Published") + "</Published>";
                 const std::string expires = "<Expires>" + element(t, "Expires") + "</Expires>";
                 return replaced(replaced(t, published, ""), expires, "");
             });
         },
         "its signature verifies, but the index carries no Published and Expires"},
        {"B signed with another key",
         [this](const std::string& b) { resign(b, dir_ + "/other.sec", [](const std::string& t) { return t; }); },
         "its signature is made with another key (", "is signed with key "},
        {"B's edition expired",
         [&sec](const std::string& b) {
             resign(b, sec, [](const std::string& t) {
                 const int64_t now = static_cast<int64_t>(time(nullptr));
                 const std::string index = replaced(t, element(t, "Published"), feed::utcText(now - 8 * 86400));
                 return replaced(index, element(index, "Expires"), feed::utcText(now - 86400));
             });
         },
         "its edition expired at "},
    };
    const std::string a = dir_ + "/a";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(copyToB());
        const std::string b = server_->url("b/index.xml");
        const velmtest::VelmhostRun run = check({"--quiet", "--key", pub_, a, b});
        EXPECT_EQ(run.status, c.refusal.empty() ? 0 : 1) << run.output;
        if (c.refusal.empty()) {
            EXPECT_EQ(countLines(run.output, "error: "), 0) << run.output;
            EXPECT_NE(lineStarting(run.output, "mirrors: all 2 serve the same edition "), "") << run.output;
            continue;
        }
        const std::string named = "error: mirror " + b + ": a receiver with the key refuses its index: " + c.refusal;
        EXPECT_NE(lineStarting(run.output, named), "") << "no line starting with: " << named << "\n" << run.output;
        EXPECT_NE(lineStarting(run.output, "mirrors: 1 of 2 serve the edition of " + a + " "), "") << run.output;

        // Without the key: the same edition, but a mirror signed otherwise
        // than A is a warning, receivers with the key refusing it.
        const velmtest::VelmhostRun unkeyed = check({"--quiet", a, b});
        EXPECT_EQ(unkeyed.status, 0) << unkeyed.output;
        EXPECT_NE(lineStarting(unkeyed.output, "mirrors: all 2 serve the same edition "), "") << unkeyed.output;
        const std::string warned = lineStarting(unkeyed.output, "warning: mirror " + b + ": its index ");
        if (c.unkeyed.empty()) {
            EXPECT_EQ(warned, "") << unkeyed.output;
            continue;
        }
        EXPECT_NE(warned.find(c.unkeyed), std::string::npos) << unkeyed.output;
        EXPECT_NE(warned.find(", where " + a + "'s is signed with key "), std::string::npos) << warned;
        EXPECT_NE(warned.find(": receivers whose group names that key refuse it"), std::string::npos) << warned;
    }
}

TEST_F(SignedFeedCheckTest, ASignedFeedChecksCleanWithItsKeyAndNamesItWithout)
{
    const std::string a = dir_ + "/a";
    const velmfeed::SignifyPublicKey key = velmfeed::readSignifyPublicKey(readTextFile(pub_));
    std::string number;
    for (uint8_t byte : key.keyNumber)
        number += "0123456789abcdef"[byte >> 4], number += "0123456789abcdef"[byte & 15];
    struct Case {
        const char* name;
        std::function<void()> make;  // on A
        bool withKey;
        int status;
        std::vector<std::string> lines;  // line starts the report holds
        int signatureLines;              // lines starting "signature: "
        int warnings;
    };
    const Case cases[] = {
        {"with its key", [] {}, true, 0,
         {"signature: verifies; published ", "summary: a receiver loads everything: 0 errors, 0 warnings;"},
         1, 0},
        {"without a key", [] {}, false, 0,
         {"signature: the index is signed with key " + number + " (", "summary: a receiver loads everything: 0 errors, 0 warnings;"},
         1, 0},
        {"with its key, the index edited",
         [&a] { writeTextFile(a + "/index.xml", replaced(readTextFile(a + "/index.xml"), "<EPGFiles>", "<EPGFiles> ")); },
         true, 1,
         {"error: signature: does not verify",
          "summary: a receiver with the key loads nothing: it refuses the index (its signature does not verify): 1 "
          "error, 0 warnings; 0 of "},
         0, 0},
        {"the edition's times, but no signature",
         [&a] { std::filesystem::remove(a + "/index.xml.sig"); }, false, 0,
         {"warning: index: <Published> and <Expires> after <EPGFiles> are the times of a signed edition, but the "
          "index has no signature"},
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(a);
        velmtest::publishEdition(a, "Show", dir_ + "/publisher.sec", 30);
        c.make();
        const velmtest::VelmhostRun run = c.withKey ? check({"--key", pub_, a}) : check({a});
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(lineStarting(run.output, line), "") << "no line starting with: " << line << "\n" << run.output;
        EXPECT_EQ(countLines(run.output, "signature: "), c.signatureLines) << run.output;
        EXPECT_EQ(countLines(run.output, "warning: "), c.warnings) << run.output;
        // The signature is the index's own, not a file beside it.
        EXPECT_EQ(countLines(run.output, "unlisted: "), 0) << run.output;
    }
}

TEST_F(SignedFeedCheckTest, AFolderAddressAPictureOfAnotherKindAndASecretKeyAreToldSo)
{
    const std::string png = dir_ + "/coverage.png";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"a folder's address", {server_->url("a/")}, 1,
         "(the address names a folder: its index would be at " + server_->url("a/index.xml") + ")"},
        {"a picture named .png", {"--report=" + png, dir_ + "/a"}, 2,
         "velmfeed check: --report: '" + png + "' ends in .png: the report is an SVG picture, give a name ending in .svg"},
        {"the secret key as --key", {"--key", dir_ + "/publisher.sec", dir_ + "/a"}, 2,
         "velmfeed check: --key: " + dir_ + "/publisher.sec is a secret key; give the public key (.pub)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velmtest::VelmhostRun run = check(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.says << "\n" << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
