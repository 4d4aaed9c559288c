// Keys and detached signatures in signify's format, so that the stock signify
// tool and velmfeed can use each other's: a file of two lines, an untrusted
// comment ("untrusted comment: ...") and the base64 of a small record that
// starts with the algorithm "Ed" and an 8-byte key number:
//   public key   "Ed" KEYNUM[8] PUBLICKEY[32]
//   secret key   "Ed" "BK" ROUNDS[4, big-endian] SALT[16] CHECKSUM[8] KEYNUM[8] SECRETKEY[64]
//   signature    "Ed" KEYNUM[8] SIGNATURE[64]
// The secret key is the Ed25519 seed followed by the public key; CHECKSUM is the
// first 8 bytes of its SHA-512. Only unencrypted secret keys (ROUNDS 0, what
// "signify -G -n" makes) are read: the publisher's signing runs unattended.
#ifndef TOOLS_PUBLISH_SIGNIFY_FORMAT_H
#define TOOLS_PUBLISH_SIGNIFY_FORMAT_H

#include <array>
#include <cstdint>
#include <string>

namespace velmfeed {

using KeyNumber = std::array<uint8_t, 8>;

struct SignifyPublicKey {
    KeyNumber keyNumber{};
    std::array<uint8_t, 32> key{};
};

struct SignifySecretKey {
    KeyNumber keyNumber{};
    std::array<uint8_t, 32> seed{};
    std::array<uint8_t, 32> publicKey{};
    SignifyPublicKey publicPart() const { return {keyNumber, publicKey}; }
};

struct SignifySignature {
    KeyNumber keyNumber{};
    std::array<uint8_t, 64> signature{};
};

// Each reader throws std::runtime_error saying what is wrong with the text.
SignifyPublicKey readSignifyPublicKey(const std::string& text);
SignifySecretKey readSignifySecretKey(const std::string& text);
SignifySignature readSignifySignature(const std::string& text);

// What a file in signify's format holds, told by its record's size, for
// messages that name a key given in the other one's place (a secret key as
// the public key, or the reverse). 'none' for any other text.
enum class SignifyKind { none, publicKey, secretKey, signature };
SignifyKind signifyKind(const std::string& text);

// A key number as messages give it: 16 hexadecimal digits, lower case, in the
// order of its bytes (as the receiver's editions file keeps it).
std::string keyNumberText(const KeyNumber& number);

// The file texts; 'comment' follows "untrusted comment: " (one line).
std::string signifyText(const SignifyPublicKey& key, const std::string& comment);
std::string signifyText(const SignifySecretKey& key, const std::string& comment);
std::string signifyText(const SignifySignature& signature, const std::string& comment);

// A new key pair from the system's random source (getrandom); throws when it
// has none.
SignifySecretKey newSignifyKey();
SignifySignature signifySign(const SignifySecretKey& key, const std::string& message);
// True when 'signature' is 'key''s (same key number) and verifies.
bool signifyVerify(const SignifyPublicKey& key, const SignifySignature& signature, const std::string& message);

}  // namespace velmfeed

#endif
