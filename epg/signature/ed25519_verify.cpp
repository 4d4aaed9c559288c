// Ed25519 verification, step by step as RFC 8032 5.1.7 gives it:
//
// 1. The signature is R (32 bytes) then S (32 bytes, little-endian); S must be
//    below L, and R and the public key A must decode as points (5.1.3), which
//    refuses non-canonical encodings (y not below p) and x = 0 with the sign
//    bit set.
// 2. k = SHA-512(R || A || message), as a little-endian integer.
// 3. The group equation with the cofactor: [8][S]B = [8]R + [8][k]A.
//
// The cofactored equation is the one the RFC states (the cofactorless
// [S]B = R + [k]A is allowed, not required). It differs from the cofactorless
// one only for keys or R with a small-order component, which honest signers
// never make; with it, [8][k]A = [8][k mod L]A for every curve point A, so k
// is reduced modulo L first, which halves the scalar multiplication.
// The equation is checked as [8]([S]B + [k](-A) - R) = identity, which needs
// no inversion.

#include "epg/signature/ed25519_verify.h"

#include <string.h>

#include "epg/signature/edwards25519.h"
#include "epg/signature/scalar25519.h"

Ed25519Verifier::Ed25519Verifier(const unsigned char publicKey[32], const unsigned char signature[64])
{
    memcpy(publicKey_, publicKey, sizeof publicKey_);
    memcpy(signature_, signature, sizeof signature_);
    hash_.update(signature_, 32);
    hash_.update(publicKey_, 32);
}

void Ed25519Verifier::update(const unsigned char* data, size_t length)
{
    hash_.update(data, length);
}

bool Ed25519Verifier::verified()
{
    const unsigned char* encodedR = signature_;
    const unsigned char* encodedS = signature_ + 32;
    if (!scIsCanonical(encodedS))
        return false;
    Ge25519 a, r;
    if (!geDecode(a, publicKey_) || !geDecode(r, encodedR))
        return false;

    unsigned char digest[64];
    hash_.finish(digest);
    unsigned char k[32];
    scReduce(k, digest);

    Ge25519 base, check;
    geBase(base);
    geNeg(a, a);
    geDoubleScalarMul(check, encodedS, base, k, a);
    geNeg(r, r);
    geAdd(check, check, r);
    geMulByCofactor(check, check);
    return geIsIdentity(check);
}

bool ed25519Verify(const unsigned char publicKey[32], const unsigned char* message, size_t messageLength,
                   const unsigned char signature[64])
{
    Ed25519Verifier verifier(publicKey, signature);
    verifier.update(message, messageLength);
    return verifier.verified();
}

bool ed25519Verify(const unsigned char publicKey[32], const unsigned char* message, size_t messageLength,
                   const unsigned char* signature, size_t signatureLength)
{
    if (signature == 0 || signatureLength != 64)
        return false;
    return ed25519Verify(publicKey, message, messageLength, signature);
}
