// Points of the twisted Edwards curve edwards25519, -x^2 + y^2 = 1 + d x^2 y^2
// over the integers modulo 2^255 - 19 (RFC 8032, section 5.1): decoding
// (5.1.3) and the group law (5.1.4) in extended coordinates.
#ifndef EPG_EDWARDS25519_H
#define EPG_EDWARDS25519_H

#include "epg/signature/field25519.h"

// A point (x, y) as (X, Y, Z, T) with x = X/Z, y = Y/Z and x*y = T/Z.
struct Ge25519 {
    Fe25519 X, Y, Z, T;
};

// The point of a 32-byte encoding, as RFC 8032 5.1.3 decodes it. False, and
// 'out' unspecified, when the encoding is refused: y not below p, no x for
// that y on the curve, or x = 0 with the sign bit set.
bool geDecode(Ge25519& out, const unsigned char encoding[32]);

void geIdentity(Ge25519& out);
// The base point B of RFC 8032, 5.1.
void geBase(Ge25519& out);

// The group law; an output may be one of the inputs.
void geAdd(Ge25519& out, const Ge25519& a, const Ge25519& b);
void geDouble(Ge25519& out, const Ge25519& a);
void geNeg(Ge25519& out, const Ge25519& a);
// [8]a: the point times the curve's cofactor.
void geMulByCofactor(Ge25519& out, const Ge25519& a);
// [s]p + [t]q, for scalars given as 32 bytes little-endian (any 256-bit values).
void geDoubleScalarMul(Ge25519& out, const unsigned char s[32], const Ge25519& p,
                       const unsigned char t[32], const Ge25519& q);

bool geIsIdentity(const Ge25519& a);
bool geEqual(const Ge25519& a, const Ge25519& b);
// True when the point satisfies the curve equation and T/Z = x*y.
bool geIsOnCurve(const Ge25519& a);

#endif
