// Ed25519 signature verification (RFC 8032, section 5.1.7): what a receiver
// checks a feed's signed index with. Integer arithmetic only, no allocation,
// nothing shared between calls: any thread may verify at any time.
#ifndef EPG_ED25519_VERIFY_H
#define EPG_ED25519_VERIFY_H

#include <cstddef>

// True when 'signature' (64 bytes) is a valid Ed25519 signature (RFC 8032, 5.1.7) of 'message' by 'publicKey' (32 bytes).
bool ed25519Verify(const unsigned char publicKey[32], const unsigned char* message, size_t messageLength,
                   const unsigned char signature[64]);
// The same for a signature as it came, of any length: one that is not exactly
// 64 bytes is refused.
bool ed25519Verify(const unsigned char publicKey[32], const unsigned char* message, size_t messageLength,
                   const unsigned char* signature, size_t signatureLength);

#endif
