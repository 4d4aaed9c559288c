// Ed25519 verification (epg/signature/ed25519_verify.h) against RFC 8032's own test
// vectors and Project Wycheproof's verification cases
// (tests/fixtures/ed25519/ed25519_test.json). Also built for the receiver's
// processor and run under its emulator (tests/target).

#include <algorithm>
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "epg/signature/ed25519_verify.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature)
{
    return ed25519Verify(publicKey.data(), message.data(), message.size(), signature.data(), signature.size());
}

Bytes withBitFlipped(Bytes bytes, size_t bit)
{
    bytes[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    return bytes;
}

// RFC 8032, section 7.1.
struct RfcVector {
    const char* name;
    const char* publicKey;
    const char* message;
    const char* signature;
};

const RfcVector rfcVectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
     "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
     "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
     "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
     "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
     "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
     "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
     "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
     "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
     "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
     "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    // The message is SHA-512("abc").
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519Verify, RfcVectorsVerifyAndFailWithABitChanged)
{
    for (const RfcVector& vector : rfcVectors) {
        SCOPED_TRACE(vector.name);
        const Bytes key = fromHex(vector.publicKey);
        const Bytes message = fromHex(vector.message);
        const Bytes signature = fromHex(vector.signature);
        ASSERT_EQ(key.size(), 32u);
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_TRUE(ed25519Verify(key.data(), message.data(), message.size(), signature.data()));
        EXPECT_TRUE(verify(key, message, signature));
        // Fed in pieces of 1, 2, 3... bytes, as a file is read through a buffer.
        Ed25519Verifier pieces(key.data(), signature.data());
        for (size_t at = 0, piece = 1; at < message.size(); at += piece, ++piece)
            pieces.update(message.data() + at, std::min(piece, message.size() - at));
        EXPECT_TRUE(pieces.verified());

        // Bits at the ends and the middle of each part: of y, of x's sign bit
        // (255), of R and S, of S's top byte (which takes S past L).
        for (size_t bit : {0, 1, 7, 8, 100, 128, 200, 254, 255})
            EXPECT_FALSE(verify(withBitFlipped(key, bit), message, signature)) << "key bit " << bit;
        for (size_t bit : {0, 9, 128, 254, 255, 256, 300, 400, 500, 508, 511})
            EXPECT_FALSE(verify(key, message, withBitFlipped(signature, bit))) << "signature bit " << bit;
        if (!message.empty()) {
            const size_t bits = message.size() * 8;
            for (size_t bit : {size_t(0), bits / 2 + 3, bits - 1})
                EXPECT_FALSE(verify(key, withBitFlipped(message, bit), signature)) << "message bit " << bit;
        }
        // A byte more or less of message or signature.
        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(verify(key, longer, signature));
        if (!message.empty()) {
            EXPECT_FALSE(verify(key, Bytes(message.begin(), message.end() - 1), signature));
        }
        Bytes paddedSignature = signature;
        paddedSignature.push_back(0);
        EXPECT_FALSE(verify(key, message, paddedSignature));
        EXPECT_FALSE(verify(key, message, Bytes(signature.begin(), signature.end() - 1)));
    }
}

// The verifier checks RFC 8032's cofactored equation [8][S]B = [8]R + [8][k]A,
// not the cofactorless [S]B = R + [k]A: they part only where R or A has a
// small-order component, which no honest signer makes, and Wycheproof's cases
// come out as expected with either. This signature pins the choice: made with
// TEST 1's secret key, its R is the honest [r]B plus the point (0, -1) of
// order 2, and S = r + k a (mod L) with k hashed from that R. The cofactored
// equation holds; the cofactorless one misses by (0, -1).
TEST(Ed25519Verify, CofactoredEquationTakesASmallOrderPartInR)
{
    const Bytes key = fromHex(rfcVectors[0].publicKey);
    const Bytes signature = fromHex(
        "08a9bcff3c9f538d6f791d337f917d757b7880e1471a268b278c1f9addb6feaa"
        "c409cc8967fcb80e750598547122f29e829c5e9905cdcc54fc14e09c712db707");
    EXPECT_TRUE(verify(key, Bytes(), signature));
    EXPECT_FALSE(verify(key, Bytes(1, 0), signature));
}

// A reader for the JSON of the fixture: objects, arrays, strings (with the
// escapes JSON has), numbers, true, false and null. Any syntax error throws.
struct JsonValue {
    enum Kind { Null, Boolean, Number, String, Array, Object } kind = Null;
    std::string text;  // a string's value, a number's or a literal's spelling
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& operator[](const std::string& name) const
    {
        const std::map<std::string, JsonValue>::const_iterator found = members.find(name);
        if (kind != Object || found == members.end())
            throw std::runtime_error("no member \"" + name + "\"");
        return found->second;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    JsonValue document()
    {
        JsonValue value = readValue(0);
        skipSpace();
        if (at_ != text_.size())
            fail("text after the document");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }

    void skipSpace()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }

    char next()
    {
        if (at_ >= text_.size())
            fail("unexpected end");
        return text_[at_++];
    }

    void expect(char c)
    {
        skipSpace();
        if (next() != c)
            fail(std::string("expected '") + c + "'");
    }

    JsonValue readValue(int depth)
    {
        if (depth > 32)
            fail("nesting too deep");
        skipSpace();
        if (at_ >= text_.size())
            fail("unexpected end");
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') {
            value.kind = JsonValue::Object;
            ++at_;
            skipSpace();
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return value;
            }
            for (;;) {
                skipSpace();
                if (next() != '"')
                    fail("expected a member name");
                const std::string name = readString();
                expect(':');
                value.members[name] = readValue(depth + 1);
                skipSpace();
                const char after = next();
                if (after == '}')
                    return value;
                if (after != ',')
                    fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            value.kind = JsonValue::Array;
            ++at_;
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return value;
            }
            for (;;) {
                value.items.push_back(readValue(depth + 1));
                skipSpace();
                const char after = next();
                if (after == ']')
                    return value;
                if (after != ',')
                    fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            ++at_;
            value.kind = JsonValue::String;
            value.text = readString();
            return value;
        }
        const size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
                                      text_[at_] == '+' || text_[at_] == '.'))
            ++at_;
        value.text = text_.substr(start, at_ - start);
        if (value.text == "true" || value.text == "false")
            value.kind = JsonValue::Boolean;
        else if (value.text == "null")
            value.kind = JsonValue::Null;
        else if (!value.text.empty() && (value.text[0] == '-' || std::isdigit(static_cast<unsigned char>(value.text[0]))))
            value.kind = JsonValue::Number;
        else
            fail("unexpected character");
        return value;
    }

    // After the opening quote: up to and past the closing one.
    std::string readString()
    {
        std::string out;
        for (;;) {
            const char c = next();
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char escaped = next();
            switch (escaped) {
            case '"': case '\\': case '/': out += escaped; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Kept as UTF-8; the fixture's comments are ASCII, so pairs of
                // surrogates need not be joined.
                if (at_ + 4 > text_.size())
                    fail("short \\u escape");
                const unsigned long code = std::stoul(text_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xc0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                } else {
                    out += static_cast<char>(0xe0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                }
                break;
            }
            default: fail("unknown escape");
            }
        }
    }

    const std::string& text_;
    size_t at_ = 0;
};

std::string fixtureText(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every case of the fixture comes out as its "result" says: "valid" verifies,
// "invalid" does not. The verifier is the strict one (canonical encodings
// only, S below L, the cofactored equation), so a case marked "acceptable"
// (a signature some verifiers take and others refuse) is expected refused;
// this edition of the file has none.
TEST(Ed25519Verify, WycheproofCasesComeOutAsExpected)
{
    const std::string path = std::string(VELM_TEST_SOURCE_DIR) + "/fixtures/ed25519/ed25519_test.json";
    const std::string text = fixtureText(path);
    ASSERT_FALSE(text.empty()) << "cannot read " << path;
    const JsonValue document = JsonReader(text).document();

    std::map<std::string, int> counts;
    int cases = 0;
    for (const JsonValue& group : document["testGroups"].items) {
        const Bytes key = fromHex(group["publicKey"]["pk"].text);
        ASSERT_EQ(key.size(), 32u);
        for (const JsonValue& test : group["tests"].items) {
            const std::string& result = test["result"].text;
            ASSERT_TRUE(result == "valid" || result == "invalid" || result == "acceptable") << result;
            ++counts[result];
            ++cases;
            const bool verified = verify(key, fromHex(test["msg"].text), fromHex(test["sig"].text));
            std::string flags;
            for (const JsonValue& flag : test["flags"].items)
                flags += " " + flag.text;
            EXPECT_EQ(verified, result == "valid")
                << "case " << test["tcId"].text << " (" << result << ";" << flags << "): " << test["comment"].text;
        }
    }
    EXPECT_EQ(cases, std::stoi(document["numberOfTests"].text)) << "cases read against the file's own count";
    std::cout << "[ Ed25519  ] " << cases << " cases: " << counts["valid"] << " valid, " << counts["invalid"]
              << " invalid, " << counts["acceptable"] << " acceptable\n";
}

}  // namespace
