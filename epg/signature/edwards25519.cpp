// The edwards25519 group as RFC 8032 5.1.3 and 5.1.4 give it (a = -1). Its
// addition formulas are complete: they hold for every pair of curve points,
// doubling and the identity included, so no case needs special handling.

#include "epg/signature/edwards25519.h"

namespace {

// d = -121665/121666 (mod p), little-endian.
const unsigned char curveD[32] = {
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52,
};
// 2d (mod p), for the addition formula.
const unsigned char curveD2[32] = {
    0x59, 0xf1, 0xb2, 0x26, 0x94, 0x9b, 0xd6, 0xeb, 0x56, 0xb1, 0x83, 0x82, 0x9a, 0x14, 0xe0, 0x00,
    0x30, 0xd1, 0xf3, 0xee, 0xf2, 0x80, 0x8e, 0x19, 0xe7, 0xfc, 0xdf, 0x56, 0xdc, 0xd9, 0x06, 0x24,
};
// 2^((p-1)/4) (mod p), a square root of -1.
const unsigned char sqrtMinusOne[32] = {
    0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f, 0xad, 0x06, 0x18, 0x43, 0x2f,
    0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00, 0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b,
};
// The base point: y = 4/5 and the even x.
const unsigned char baseX[32] = {
    0x1a, 0xd5, 0x25, 0x8f, 0x60, 0x2d, 0x56, 0xc9, 0xb2, 0xa7, 0x25, 0x95, 0x60, 0xc7, 0x2c, 0x69,
    0x5c, 0xdc, 0xd6, 0xfd, 0x31, 0xe2, 0xa4, 0xc0, 0xfe, 0x53, 0x6e, 0xcd, 0xd3, 0x36, 0x69, 0x21,
};
const unsigned char baseY[32] = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
};

void pointFromAffine(Ge25519& out, const Fe25519& x, const Fe25519& y)
{
    out.X = x;
    out.Y = y;
    feOne(out.Z);
    feMul(out.T, x, y);
}

}  // namespace

bool geDecode(Ge25519& out, const unsigned char encoding[32])
{
    // 1. y is the low 255 bits, x_0 the top bit; y must be below p.
    if (!feIsCanonical(encoding))
        return false;
    const bool xSign = (encoding[31] & 0x80) != 0;
    Fe25519 y;
    feFromBytes(y, encoding);

    // 2. x^2 = u/v with u = y^2 - 1, v = d y^2 + 1; the candidate root is
    //    x = u v^3 (u v^7)^((p-5)/8).
    Fe25519 one, d, yy, u, v;
    feOne(one);
    feFromBytes(d, curveD);
    feSquare(yy, y);
    feSub(u, yy, one);
    feMul(v, d, yy);
    feAdd(v, v, one);
    Fe25519 v3, v7, x;
    feSquare(v3, v);
    feMul(v3, v3, v);
    feSquare(v7, v3);
    feMul(v7, v7, v);
    feMul(x, u, v7);
    fePowP58(x, x);
    feMul(x, x, v3);
    feMul(x, x, u);

    // 3. v x^2 = u: x is a root; v x^2 = -u: x times sqrt(-1) is; else there is none.
    Fe25519 vxx, minusU;
    feSquare(vxx, x);
    feMul(vxx, vxx, v);
    feNeg(minusU, u);
    if (feEqual(vxx, minusU)) {
        Fe25519 i;
        feFromBytes(i, sqrtMinusOne);
        feMul(x, x, i);
    } else if (!feEqual(vxx, u)) {
        return false;
    }

    // 4. The sign bit picks the root: x = 0 has no negative, so the bit must be clear.
    if (feIsZero(x) && xSign)
        return false;
    if (feIsNegative(x) != xSign)
        feNeg(x, x);
    pointFromAffine(out, x, y);
    return true;
}

void geIdentity(Ge25519& out)
{
    feZero(out.X);
    feOne(out.Y);
    feOne(out.Z);
    feZero(out.T);
}

void geBase(Ge25519& out)
{
    Fe25519 x, y;
    feFromBytes(x, baseX);
    feFromBytes(y, baseY);
    pointFromAffine(out, x, y);
}

void geAdd(Ge25519& out, const Ge25519& a, const Ge25519& b)
{
    Fe25519 d2, A, B, C, D, E, F, G, H, s, t;
    feFromBytes(d2, curveD2);
    feSub(s, a.Y, a.X);
    feSub(t, b.Y, b.X);
    feMul(A, s, t);                 // A = (Y1-X1)*(Y2-X2)
    feAdd(s, a.Y, a.X);
    feAdd(t, b.Y, b.X);
    feMul(B, s, t);                 // B = (Y1+X1)*(Y2+X2)
    feMul(C, a.T, b.T);
    feMul(C, C, d2);                // C = T1*2*d*T2
    feMul(D, a.Z, b.Z);
    feAdd(D, D, D);                 // D = Z1*2*Z2
    feSub(E, B, A);
    feSub(F, D, C);
    feAdd(G, D, C);
    feAdd(H, B, A);
    feMul(out.X, E, F);
    feMul(out.Y, G, H);
    feMul(out.T, E, H);
    feMul(out.Z, F, G);
}

void geDouble(Ge25519& out, const Ge25519& a)
{
    Fe25519 A, B, C, E, F, G, H, s;
    feSquare(A, a.X);               // A = X1^2
    feSquare(B, a.Y);               // B = Y1^2
    feSquare(C, a.Z);
    feAdd(C, C, C);                 // C = 2*Z1^2
    feAdd(H, A, B);                 // H = A+B
    feAdd(s, a.X, a.Y);
    feSquare(s, s);
    feSub(E, H, s);                 // E = H-(X1+Y1)^2
    feSub(G, A, B);                 // G = A-B
    feAdd(F, C, G);                 // F = C+G
    feMul(out.X, E, F);
    feMul(out.Y, G, H);
    feMul(out.T, E, H);
    feMul(out.Z, F, G);
}

void geNeg(Ge25519& out, const Ge25519& a)
{
    feNeg(out.X, a.X);
    out.Y = a.Y;
    out.Z = a.Z;
    feNeg(out.T, a.T);
}

void geMulByCofactor(Ge25519& out, const Ge25519& a)
{
    geDouble(out, a);
    geDouble(out, out);
    geDouble(out, out);
}

void geDoubleScalarMul(Ge25519& out, const unsigned char s[32], const Ge25519& p,
                       const unsigned char t[32], const Ge25519& q)
{
    // Double and add, both scalars at once, from the top bit down.
    Ge25519 sum;
    geIdentity(sum);
    for (int bit = 255; bit >= 0; --bit) {
        geDouble(sum, sum);
        if ((s[bit / 8] >> (bit % 8)) & 1)
            geAdd(sum, sum, p);
        if ((t[bit / 8] >> (bit % 8)) & 1)
            geAdd(sum, sum, q);
    }
    out = sum;
}

bool geIsIdentity(const Ge25519& a)
{
    // x = 0 and y = 1; Z is never 0 for a curve point.
    return feIsZero(a.X) && feEqual(a.Y, a.Z);
}

bool geEqual(const Ge25519& a, const Ge25519& b)
{
    // X1/Z1 = X2/Z2 and Y1/Z1 = Y2/Z2, cross-multiplied.
    Fe25519 left, right;
    feMul(left, a.X, b.Z);
    feMul(right, b.X, a.Z);
    if (!feEqual(left, right))
        return false;
    feMul(left, a.Y, b.Z);
    feMul(right, b.Y, a.Z);
    return feEqual(left, right);
}

bool geIsOnCurve(const Ge25519& a)
{
    // Homogeneous: -X^2 Z^2 + Y^2 Z^2 = Z^4 + d X^2 Y^2, and X Y = T Z.
    Fe25519 d, xx, yy, zz, left, right, dxxyy;
    feFromBytes(d, curveD);
    feSquare(xx, a.X);
    feSquare(yy, a.Y);
    feSquare(zz, a.Z);
    feSub(left, yy, xx);
    feMul(left, left, zz);
    feMul(dxxyy, xx, yy);
    feMul(dxxyy, dxxyy, d);
    feSquare(right, zz);
    feAdd(right, right, dxxyy);
    if (feIsZero(a.Z) || !feEqual(left, right))
        return false;
    feMul(left, a.X, a.Y);
    feMul(right, a.T, a.Z);
    return feEqual(left, right);
}
