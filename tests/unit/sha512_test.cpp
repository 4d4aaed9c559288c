// SHA-512 of the box (epg/signature/sha512.h): the published digests, messages around
// the padding's block edges, and messages fed in pieces. The target build runs
// these on the big-endian receiver too, where a byte-order slip shows.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "epg/signature/sha512.h"

namespace {

std::string hexOf(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

std::string sha512Hex(const std::vector<unsigned char>& message)
{
    unsigned char digest[64];
    Sha512::hash(message.data(), message.size(), digest);
    return hexOf(digest, sizeof digest);
}

// 'count' copies of 'text'.
std::vector<unsigned char> repeated(const std::string& text, size_t count)
{
    std::vector<unsigned char> message;
    for (size_t i = 0; i < count; ++i)
        message.insert(message.end(), text.begin(), text.end());
    return message;
}

// Bytes 0, 1, 2, ... 255, 0, 1, ...: no two neighbours alike, so a byte moved
// or dropped changes the message.
std::vector<unsigned char> counting(size_t length)
{
    std::vector<unsigned char> message(length);
    for (size_t i = 0; i < length; ++i)
        message[i] = static_cast<unsigned char>(i & 0xFF);
    return message;
}

struct KnownDigest {
    const char* what;
    std::vector<unsigned char> message;
    const char* digest;
};

// The first five are the examples of FIPS 180-2 (appendix C) and NIST's SHA-512
// example values; RFC 6234 lists "abc", the 896-bit message and the million
// 'a's too. The counting messages end where the padding changes: 111 bytes
// leave exactly room for the 0x80 byte and the 16-byte length in one block,
// 112 do not; 127 and 128 fill a block with or without its last byte; 239 and
// 240 repeat the first edge one block on. Their digests are Python's hashlib's.
TEST(Sha512, KnownDigests)
{
    const KnownDigest cases[] = {
        {"abc", repeated("abc", 1),
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"empty", repeated("", 1),
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"448 bits", repeated("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1),
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
        {"896 bits",
         repeated("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                  "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 1),
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {"a million 'a'", repeated("a", 1000000),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {"111 counting bytes", counting(111),
         "a1a111449b198d9b1f538bad7f3fc1022b3a5b1a5e90a0bc860de8512746cbc3"
         "1599e6c834de3a3235327af0b51ff57bf7acf1974a73014d9c3953812edc7c8d"},
        {"112 counting bytes", counting(112),
         "c5fbd731d19d2ae1180f001be72c2c1aaba1d7b094b3748880e24593b8e117a7"
         "50e11c1bd867cc2f96dace8c8b74abd2d5c4f236be444e77d30d1916174070b9"},
        {"127 counting bytes", counting(127),
         "eab89674feaa34e27aebeeff3c0a4d70070bb872d5e9f186cf1dbbdee517b6e3"
         "5724d629ff025a5b07185e911ada7e3c8acf830aa0e4f71777bd2d44f504f7f0"},
        {"128 counting bytes", counting(128),
         "1dffd5e3adb71d45d2245939665521ae001a317a03720a45732ba1900ca3b835"
         "1fc5c9b4ca513eba6f80bc7b1d1fdad4abd13491cb824d61b08d8c0e1561b3f7"},
        {"239 counting bytes", counting(239),
         "cb4c7fd522756d5781ad3a4f590a1d862906b960e7720136cb3fb36b563caa1e"
         "a5689134291fa79c80ccc2b4092b41df32ebdcb36dbe79db483440228c1622a8"},
        {"240 counting bytes", counting(240),
         "6c48466c9f6c07e4ab762c696b7eeb35cfe236fca73683e5fab873ac3489b4d2"
         "eb3d7afcce7e8165dbbf37aded3b5b0c889c0b7e0f1790a8330d8677429d91a5"},
    };
    for (const KnownDigest& c : cases)
        EXPECT_EQ(sha512Hex(c.message), c.digest) << c.what;
}

// Every message of 1 to 200 bytes, cut in two at every point and fed byte by
// byte, into one object reused after each finish, gives the one-shot digest:
// the block buffer is filled and emptied right wherever the pieces end, and
// finish leaves nothing of the last message behind.
TEST(Sha512, PiecesGiveTheWholeMessagesDigest)
{
    const std::vector<unsigned char> message = counting(200);
    const unsigned char* m = message.data();
    Sha512 sha;
    unsigned char whole[64], pieces[64];
    for (size_t length = 1; length <= message.size(); ++length) {
        Sha512::hash(m, length, whole);
        for (size_t cut = 0; cut <= length; ++cut) {
            sha.update(m, cut);
            sha.update(m + cut, length - cut);
            sha.finish(pieces);
            ASSERT_EQ(hexOf(pieces, 64), hexOf(whole, 64)) << length << " bytes cut at " << cut;
        }
        for (size_t i = 0; i < length; ++i)
            sha.update(m + i, 1);
        sha.finish(pieces);
        ASSERT_EQ(hexOf(pieces, 64), hexOf(whole, 64)) << length << " bytes fed one by one";
    }
}

}  // namespace
