// What a receiver reads of signify's texts: base64 exactly as RFC 4648 has it,
// the keys and signatures velmfeed (and so signify) writes, and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "epg/signature/ed25519_verify.h"
#include "epg/signature/signify_text.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/signify_format.h"

namespace {

// Decodes into a 64-byte buffer but tells the decoder that only 'size' bytes are free, so a test
// can set the room exactly. A negative result becomes the marker "(refused)", which no expected
// text equals, so refusals compare as strings too.
std::string decoded(const std::string& text, size_t size = 16)
{
    unsigned char out[64];
    const long n = decodeBase64(text.data(), text.size(), out, size);
    return n < 0 ? std::string("(refused)") : std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

TEST(SignifyTextTest, Base64IsReadAsRfc4648HasItAndNothingElse)
{
    // RFC 4648, section 10.
    EXPECT_EQ(decoded("Zg=="), "f");
    EXPECT_EQ(decoded("Zm8="), "fo");
    EXPECT_EQ(decoded("Zm9v"), "foo");
    EXPECT_EQ(decoded("Zm9vYg=="), "foob");
    EXPECT_EQ(decoded("Zm9vYmE="), "fooba");
    EXPECT_EQ(decoded("Zm9vYmFy"), "foobar");
    // These are the two letters outside A-Z, a-z and 0-9. "+/+/" is 62, 63, 62, 63, that is the
    // bits 111110 111111 111110 111111, which regroup as the bytes 0xFB 0xFF 0xBF.
    EXPECT_EQ(decoded("+/+/"), "\xfb\xff\xbf");
    EXPECT_EQ(decoded("Zm9vYmFy", 6), "foobar") << "exactly the room there is";
    // Refused: empty text, missing or misplaced padding, and padding after leftover bits that are
    // not zero ("Zh==" leaves 0001 after the 'f'). Also refused: text after padding, white space
    // at either end, the URL-safe letters '-' and '_', and six decoded bytes offered only five
    // bytes of room.
    for (const char* bad : {"", "Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v",
                            "Zm9-", "Zm9_", "Zm9vYmFy"})
        EXPECT_EQ(decoded(bad, std::strcmp(bad, "Zm9vYmFy") == 0 ? 5 : 16), "(refused)") << bad;
}

TEST(SignifyTextTest, KeysAndSignaturesAsThePublisherWritesThemAreReadAndDamagedOnesRefused)
{
    const velmfeed::SignifySecretKey secret = velmfeed::newSignifyKey();
    const std::string pub = velmfeed::signifyText(secret.publicPart(), "velmfeed public key");
    // The publisher writes a comment line and then the base64 line; pubLine is the second line
    // alone.
    const std::string pubLine = pub.substr(pub.find('\n') + 1);
    SignifyPublicKey key;
    // The key is read from the whole text, from its bare base64 line, and from that line with its
    // newline replaced by blanks around it and a CRLF. So the key reader needs no comment line and
    // trims white space at both ends.
    for (const std::string& text : {pub, pubLine, "  " + pubLine.substr(0, pubLine.size() - 1) + " \r\n"}) {
        ASSERT_TRUE(readSignifyPublicKey(text.data(), text.size(), key)) << text;
        EXPECT_EQ(std::memcmp(key.key, secret.publicKey.data(), 32), 0);
        EXPECT_EQ(std::memcmp(key.keyNumber, secret.keyNumber.data(), 8), 0);
    }
    const velmfeed::SignifySignature made = velmfeed::signifySign(secret, "index");
    const std::string sig = velmfeed::signifyText(made, "verify with velmfeed.pub");
    SignifySignature signature;
    ASSERT_TRUE(readSignifySignature(sig.data(), sig.size(), signature));
    EXPECT_EQ(std::memcmp(signature.signature, made.signature.data(), 64), 0);
    EXPECT_EQ(std::memcmp(signature.keyNumber, made.keyNumber.data(), 8), 0);

    // A comment of exactly 1024 characters after "untrusted comment: " is read; the case with 1025
    // is refused below.
    const std::string sigLine = sig.substr(sig.find('\n') + 1);
    // The longest comment signify writes.
    const std::string longComment = "untrusted comment: " + std::string(1024, 'c') + "\n" + sigLine;
    EXPECT_TRUE(readSignifySignature(longComment.data(), longComment.size(), signature));
    // Unlike the key reader, the signature reader needs the comment line and a final newline, with
    // nothing after it. "cut short" drops five base64 characters and the newline, then puts the
    // newline back, so only the length is wrong.
    struct Case {
        const char* what;
        std::string text;
    } badSignatures[] = {
        {"no comment line", sigLine},
        {"no line end", sig.substr(0, sig.size() - 1)},
        {"a line more", sig + "x\n"},
        {"cut short", sig.substr(0, sig.size() - 6) + "\n"},
        {"a comment too long", "untrusted comment: " + std::string(1025, 'c') + "\n" + sigLine},
        {"a key where a signature belongs", pub},
        {"another algorithm", "untrusted comment: x\n" + std::string("RX") + sigLine.substr(2)},
    };
    for (const Case& c : badSignatures)
        EXPECT_FALSE(readSignifySignature(c.text.data(), c.text.size(), signature)) << c.what;
    // The key reader refuses a whole signature, a key line with its first four characters gone,
    // and a comment line with no key line.
    for (const std::string& text : {sig, pubLine.substr(4), std::string("untrusted comment: x")})
        EXPECT_FALSE(readSignifyPublicKey(text.data(), text.size(), key)) << text;
}

// The stock tool's signature of an index verifies in the receiver's verifier.
TEST(SignifyTextTest, TheStockToolsSignatureVerifiesInTheReceiver)
{
    // The stock signify tool is run by its path. -G makes a key pair without a passphrase (-n); -S
    // then signs the index, writing index.xml.sig beside it.
    const std::string dir = velmtest::freshDir("signify-receiver");
    const std::string index = dir + "/index.xml";
    velmtest::writeTextFile(index, "<Velmora><EPG><Version>1</Version><EPGFiles/></EPG></Velmora>\n");
    ASSERT_EQ(velmtest::runProgram({"/usr/bin/signify-openbsd", "-G", "-n", "-p", dir + "/k.pub", "-s", dir + "/k.sec"})
                  .status,
              0);
    ASSERT_EQ(velmtest::runProgram({"/usr/bin/signify-openbsd", "-S", "-s", dir + "/k.sec", "-m", index}).status, 0);
    const std::string pub = velmtest::readTextFile(dir + "/k.pub"), sig = velmtest::readTextFile(index + ".sig");
    SignifyPublicKey key;
    SignifySignature signature;
    ASSERT_TRUE(readSignifyPublicKey(pub.data(), pub.size(), key));
    ASSERT_TRUE(readSignifySignature(sig.data(), sig.size(), signature));
    // The signature names the key that made it by the same 8-byte key number the public key
    // carries.
    EXPECT_EQ(std::memcmp(key.keyNumber, signature.keyNumber, 8), 0);
    std::string text = velmtest::readTextFile(index);
    EXPECT_TRUE(ed25519Verify(key.key, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                              signature.signature));
    // Flipping the lowest bit of one byte of the signed text must make the same signature fail.
    text[10] ^= 1;
    EXPECT_FALSE(ed25519Verify(key.key, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                               signature.signature));
    velmtest::removeTree(dir);
}

}  // namespace
