// Ed25519 verification (epg/signature/ed25519_verify.h) against libsodium's signatures:
// random keys and messages; every genuine signature verifies, and none does
// with one bit changed in the message, the key or the signature.

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "epg/signature/ed25519_verify.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Appends two lowercase hex digits per byte; digits has room for both plus the terminator snprintf
// writes.
std::string hex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

bool verify(const Bytes& key, const Bytes& message, const Bytes& signature)
{
    return ed25519Verify(key.data(), message.data(), message.size(), signature.data());
}

// Picks one of the size * 8 bits uniformly and inverts it; the buffer must not be empty, so
// callers skip an empty message.
void flipRandomBit(Bytes& bytes)
{
    const size_t bit = randombytes_uniform(static_cast<uint32_t>(bytes.size() * 8));
    bytes[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
}

TEST(Ed25519Verify, AgreesWithLibsodiumOnRandomKeysAndMessages)
{
    // A negative result means libsodium failed to initialise; 0 and 1 both pass.
    ASSERT_GE(sodium_init(), 0);
    const int keys = 200;
    const int flipsEach = 1;  // one bit each of message, key and signature: the test also runs under sanitizers
    int genuine = 0, changed = 0;
    for (int n = 0; n < keys; ++n) {
        Bytes key(crypto_sign_PUBLICKEYBYTES), secret(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(key.data(), secret.data());
        // Lengths run from 0 to 300 inclusive, so the empty message is among the cases and its
        // random fill is skipped.
        Bytes message(randombytes_uniform(301));
        if (!message.empty())
            randombytes_buf(message.data(), message.size());
        Bytes signature(crypto_sign_BYTES);
        // The detached form gives the 64-byte signature alone, the form ed25519Verify takes;
        // nullptr discards the length output.
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
        // Built before any check so that every failure message carries the whole case and can be
        // reproduced.
        const std::string trace = "key " + hex(key) + " message " + hex(message) + " signature " + hex(signature);

        ASSERT_TRUE(verify(key, message, signature)) << trace;
        ++genuine;
        for (int flip = 0; flip < flipsEach; ++flip) {
            // An empty message has no bit to flip, so only the key and signature changes are made
            // and counted for it.
            if (!message.empty()) {
                Bytes other = message;
                flipRandomBit(other);
                EXPECT_FALSE(verify(key, other, signature)) << trace << " changed message " << hex(other);
                ++changed;
            }
            Bytes otherKey = key;
            flipRandomBit(otherKey);
            EXPECT_FALSE(verify(otherKey, message, signature)) << trace << " changed key " << hex(otherKey);
            Bytes otherSignature = signature;
            flipRandomBit(otherSignature);
            EXPECT_FALSE(verify(key, message, otherSignature)) << trace << " changed signature " << hex(otherSignature);
            // One count each for the changed key and the changed signature.
            changed += 2;
        }
    }
    std::printf("[ Ed25519  ] %d libsodium signatures verified, %d with one bit changed refused\n", genuine, changed);
}

}  // namespace
