// Arithmetic in the field of integers modulo p = 2^255 - 19, the field of the
// Edwards curve under Ed25519 (RFC 8032, section 5.1). Integers only: 32-bit
// limbs, products of two limbs summed in 64 bits, so that it runs the same on
// receivers without a floating-point unit and without a 64-bit multiplier.
#ifndef EPG_FIELD25519_H
#define EPG_FIELD25519_H

#include <stdint.h>

// An element as ten limbs in radix 2^25.5: limb i weighs 2^ceil(25.5 i), and
// holds 26 bits when i is even, 25 when it is odd. The functions below always
// return elements whose limbs are below 2^26 (the value itself need not be
// below p); any of them may take such elements, and an output may be one of
// the inputs.
struct Fe25519 {
    uint32_t limb[10];
};

void feZero(Fe25519& out);
void feOne(Fe25519& out);

// The number in the low 255 bits of a 32-byte little-endian encoding (bit 255
// is left out: the point encoding keeps the sign of x there).
void feFromBytes(Fe25519& out, const unsigned char bytes[32]);
// The value reduced below p, as 32 bytes little-endian (bit 255 clear).
void feToBytes(unsigned char bytes[32], const Fe25519& a);
// True when the low 255 bits of an encoding are below p, i.e. the encoding is
// the canonical one of its value.
bool feIsCanonical(const unsigned char bytes[32]);

void feAdd(Fe25519& out, const Fe25519& a, const Fe25519& b);
void feSub(Fe25519& out, const Fe25519& a, const Fe25519& b);
void feNeg(Fe25519& out, const Fe25519& a);
void feMul(Fe25519& out, const Fe25519& a, const Fe25519& b);
void feSquare(Fe25519& out, const Fe25519& a);
// a^((p-5)/8) = a^(2^252 - 3): the power behind square roots (RFC 8032, 5.1.3).
void fePowP58(Fe25519& out, const Fe25519& a);

bool feIsZero(const Fe25519& a);
bool feEqual(const Fe25519& a, const Fe25519& b);
// True when the value reduced below p is odd: RFC 8032's "negative" x.
bool feIsNegative(const Fe25519& a);

#endif
