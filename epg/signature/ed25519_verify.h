// Ed25519 signature verification (RFC 8032, section 5.1.7): what a receiver
// checks a feed's signed index with. Integer arithmetic only, no allocation,
// nothing shared between calls: any thread may verify at any time.
#ifndef EPG_ED25519_VERIFY_H
#define EPG_ED25519_VERIFY_H

#include <cstddef>

#include "epg/signature/sha512.h"

// True when 'signature' (64 bytes) is a valid Ed25519 signature (RFC 8032, 5.1.7) of 'message' by 'publicKey' (32 bytes).
bool ed25519Verify(const unsigned char publicKey[32], const unsigned char* message, size_t messageLength,
                   const unsigned char signature[64]);
// The same for a signature as it came, of any length: one that is not exactly
// 64 bytes is refused.
bool ed25519Verify(const unsigned char publicKey[32], const unsigned char* message, size_t messageLength,
                   const unsigned char* signature, size_t signatureLength);

// The same for a message read in pieces (a file through a small buffer): made
// with the key and the signature, given the message's pieces in order by
// update(), and verified by verified(). Its state is of a fixed size.
class Ed25519Verifier {
public:
    Ed25519Verifier(const unsigned char publicKey[32], const unsigned char signature[64]);
    void update(const unsigned char* data, size_t length);
    // The result for the pieces given; the object is then spent.
    bool verified();

private:
    unsigned char publicKey_[32];
    unsigned char signature_[64];
    Sha512 hash_;  // k's hash, R and A already in it
};

#endif
