// Keys and signatures in signify's format: velmfeed's and the stock signify
// tool's (Debian's signify-openbsd) read each other's, and a damaged,
// foreign or passphrase-protected file is refused with its reason.
#include <gtest/gtest.h>

#include <nettle/base64.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/signify_format.h"

namespace {

using namespace velmfeed;
using velmtest::readTextFile;
using velmtest::writeTextFile;

// The stock tool is run by this absolute path.
const char* const kSignify = "/usr/bin/signify-openbsd";

// Runs the stock tool with the given arguments under a 30-second limit and returns its exit
// status; 0 is success for -G, -S and -V alike.
int signify(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {kSignify};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmtest::runProgram(argv, 30).status;
}

// Keys and a signature go through their text form and back before checking; verification must fail
// for a changed message, a flipped signature bit, a changed key number and another key.
TEST(SignifyFormatTest, KeysAndSignaturesReadBackAndVerifyOnlyForTheirKeyAndMessage)
{
    const SignifySecretKey key = newSignifyKey();
    const SignifySecretKey read = readSignifySecretKey(signifyText(key, "velmfeed secret key"));
    EXPECT_EQ(read.seed, key.seed);
    EXPECT_EQ(read.keyNumber, key.keyNumber);
    const SignifyPublicKey pub = readSignifyPublicKey(signifyText(key.publicPart(), "velmfeed public key"));
    EXPECT_EQ(pub.key, key.publicKey);

    const std::string message = "<VelmoraEPG version=\"1.0\">...</VelmoraEPG>\n";
    const SignifySignature signature = readSignifySignature(signifyText(signifySign(key, message), "verify"));
    EXPECT_TRUE(signifyVerify(pub, signature, message));
    EXPECT_FALSE(signifyVerify(pub, signature, message + " "));
    SignifySignature flipped = signature;
    flipped.signature[40] ^= 0x01;
    EXPECT_FALSE(signifyVerify(pub, flipped, message));
    SignifyPublicKey otherNumber = pub;
    // Only the key number changes here, not the key bytes, yet verification fails: the key number
    // carried by the signature must match the key's.
    otherNumber.keyNumber[0] ^= 0x80;
    EXPECT_FALSE(signifyVerify(otherNumber, signature, message)) << "a signature names the key it was made with";
    EXPECT_FALSE(signifyVerify(newSignifyKey().publicPart(), signature, message));
}

TEST(SignifyFormatTest, TheStockToolAndVelmfeedUseEachOthersKeysAndSignatures)
{
    const std::string dir = velmtest::freshDir("signify");
    const std::string message = dir + "/index.xml";
    writeTextFile(message, "<VelmoraEPG/>\n");

    // A key made by signify, a signature by velmfeed, checked by signify.
    ASSERT_EQ(signify({"-G", "-n", "-p", dir + "/theirs.pub", "-s", dir + "/theirs.sec"}), 0);
    // The secret key was made with -n, so it has no passphrase and velmfeed can read it.
    const SignifySecretKey theirs = readSignifySecretKey(readTextFile(dir + "/theirs.sec"));
    EXPECT_EQ(readSignifyPublicKey(readTextFile(dir + "/theirs.pub")).key, theirs.publicKey);
    writeTextFile(message + ".sig", signifyText(signifySign(theirs, readTextFile(message)), "verify with theirs.pub"));
    EXPECT_EQ(signify({"-V", "-q", "-p", dir + "/theirs.pub", "-x", message + ".sig", "-m", message}), 0);
    writeTextFile(message + ".bad", signifyText(signifySign(theirs, "another index"), "verify with theirs.pub"));
    // A signature over other text must be refused by the stock tool for this message.
    EXPECT_NE(signify({"-V", "-q", "-p", dir + "/theirs.pub", "-x", message + ".bad", "-m", message}), 0);

    // A key made by velmfeed, a signature by signify, checked by velmfeed.
    const SignifySecretKey ours = newSignifyKey();
    writeTextFile(dir + "/ours.sec", signifyText(ours, "velmfeed secret key"));
    chmod((dir + "/ours.sec").c_str(), 0600);
    writeTextFile(dir + "/ours.pub", signifyText(ours.publicPart(), "velmfeed public key"));
    // The stock tool signs with velmfeed's key, which velmfeed wrote without a passphrase.
    ASSERT_EQ(signify({"-S", "-s", dir + "/ours.sec", "-m", message, "-x", dir + "/by-signify.sig"}), 0);
    const SignifySignature signature = readSignifySignature(readTextFile(dir + "/by-signify.sig"));
    EXPECT_TRUE(signifyVerify(ours.publicPart(), signature, readTextFile(message)));
    // The stock tool's signature verifies only under velmfeed's own public key.
    EXPECT_FALSE(signifyVerify(theirs.publicPart(), signature, readTextFile(message)));
    velmtest::removeTree(dir);
}

// Each damaged text must make readSignifySecretKey throw a runtime_error whose message contains
// the expected reason; a read that succeeds counts as a failure.
TEST(SignifyFormatTest, ADamagedForeignOrProtectedFileIsRefusedWithItsReason)
{
    const SignifySecretKey key = newSignifyKey();
    const std::string secret = signifyText(key, "k");
    // line is the base64 record after the comment line, with its newline kept.
    const std::string line = secret.substr(secret.find('\n') + 1);
    // The record with bits of one byte flipped, as base64 again.
    auto flipped = [&](size_t at, uint8_t bits) {
        // Decodes line without its newline (size - 1), flips bits at byte at, and re-encodes with
        // padding under a fresh comment line. Flips at byte 1 are reported as another algorithm,
        // at 7 as a passphrase, and at 24 and 50 as a checksum mismatch.
        std::vector<uint8_t> bytes(BASE64_DECODE_LENGTH(line.size()));
        base64_decode_ctx ctx;
        base64_decode_init(&ctx);
        size_t length = bytes.size();
        base64_decode_update(&ctx, &length, bytes.data(), line.size() - 1, line.data());
        bytes.resize(length);
        bytes.at(at) ^= bits;
        std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
        base64_encode_raw(&out[0], bytes.size(), bytes.data());
        return "untrusted comment: k\n" + out + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"no comment line", line, "not a signify file"},
        {"a public key where a secret key belongs", signifyText(key.publicPart(), "k"), "42 bytes where signify has 104"},
        {"another algorithm", flipped(1, 'd' ^ 'x'), "not an Ed25519 key"},
        {"a passphrase", flipped(7, 42), "protected by a passphrase"},
        {"a damaged checksum", flipped(24, 0xff), "checksum does not match"},
        {"a damaged key", flipped(50, 0x01), "checksum does not match"},
        {"not base64", "untrusted comment: k\n@@@@\n", "not base64"},
        {"text after the key", secret + "more\n", "text after the base64 line"},
        {"no line end", secret.substr(0, secret.size() - 1), "missing its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            readSignifySecretKey(c.text);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
