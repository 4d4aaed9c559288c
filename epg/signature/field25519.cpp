// Arithmetic modulo p = 2^255 - 19 on ten limbs in radix 2^25.5.
//
// Bounds: every element the functions return has limbs below 2^26 (even
// limbs below 2^26, odd ones below 2^25 + 2^16). In a product a limb of one
// factor, doubled, is below 2^27.01 and one of the other, times 19, below
// 2^30.3, so each term is below 2^57.3 and a column of ten below 2^61: the
// 64-bit sums never overflow. Subtraction adds 4p first, whose limbs are above
// any limb of an element, so that no limb goes below zero: all the arithmetic
// is unsigned.

#include "epg/signature/field25519.h"

#include <cstring>

namespace {

const unsigned limbCount = 10;
// Where each limb starts in the number, and how many bits it holds.
const unsigned limbOffset[limbCount] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
const unsigned limbBits[limbCount] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// 4p, limb by limb: p = 2^255 - 19 is (2^26 - 19, 2^25 - 1, 2^26 - 1, ...).
const uint32_t fourP[limbCount] = {
    (0x3ffffffu - 18u) * 4u, 0x1ffffffu * 4u, 0x3ffffffu * 4u, 0x1ffffffu * 4u, 0x3ffffffu * 4u,
    0x1ffffffu * 4u, 0x3ffffffu * 4u, 0x1ffffffu * 4u, 0x3ffffffu * 4u, 0x1ffffffu * 4u,
};

// 2^252 - 3, little-endian: the exponent of fePowP58.
const unsigned char exponentP58[32] = {
    0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f,
};

const uint32_t mask26 = 0x3ffffffu;
const uint32_t mask25 = 0x1ffffffu;

// Limbs summed in 64 bits (each below 2^63) carried into an element: each limb
// keeps its own bits and passes the rest up; what passes beyond 2^255 comes
// back into limb 0 times 19 (2^255 = 19 mod p), and limb 0's carry goes to
// limb 1 once more, which leaves limb 1 below 2^25 + 2^16. (Shifts by
// constants, in pairs of an even and an odd limb: a 64-bit shift by a
// variable is a library call on a 32-bit processor.)
void carry(Fe25519& out, uint64_t h[limbCount])
{
    for (unsigned i = 0; i < limbCount; i += 2) {
        h[i + 1] += h[i] >> 26;
        h[i] &= mask26;
        const uint64_t up = h[i + 1] >> 25;
        h[i + 1] &= mask25;
        if (i + 2 < limbCount)
            h[i + 2] += up;
        else
            h[0] += up * 19;
    }
    h[1] += h[0] >> 26;
    h[0] &= mask26;
    for (unsigned i = 0; i < limbCount; ++i)
        out.limb[i] = static_cast<uint32_t>(h[i]);
}

// Adds 'value' to the little-endian 32-bit words of a number at word 'index',
// passing the carry up to the last word.
void addAt(uint32_t* words, unsigned wordCount, unsigned index, uint64_t value)
{
    for (unsigned i = index; i < wordCount && value != 0; ++i) {
        value += words[i];
        words[i] = static_cast<uint32_t>(value);
        value >>= 32;
    }
}

// The bits 255 and above of a nine-word number, which are then cleared.
uint32_t takeTop(uint32_t words[9])
{
    const uint32_t top = (words[7] >> 31) | (words[8] << 1);
    words[7] &= 0x7fffffffu;
    words[8] = 0;
    return top;
}

}  // namespace

void feZero(Fe25519& out)
{
    std::memset(out.limb, 0, sizeof out.limb);
}

void feOne(Fe25519& out)
{
    feZero(out);
    out.limb[0] = 1;
}

void feFromBytes(Fe25519& out, const unsigned char bytes[32])
{
    for (unsigned i = 0; i < limbCount; ++i) {
        // Each limb lies within the four bytes from the one it starts in: its
        // start within that byte plus its width is at most 32 (6 + 26 for limb 4).
        const unsigned first = limbOffset[i] / 8;
        const uint32_t window = static_cast<uint32_t>(bytes[first]) | static_cast<uint32_t>(bytes[first + 1]) << 8 |
                                static_cast<uint32_t>(bytes[first + 2]) << 16 |
                                static_cast<uint32_t>(bytes[first + 3]) << 24;
        out.limb[i] = (window >> (limbOffset[i] % 8)) & (limbBits[i] == 26 ? mask26 : mask25);
    }
}

void feToBytes(unsigned char bytes[32], const Fe25519& a)
{
    // The limbs summed into one number: below 2^257, since each limb is below 2^26.
    uint32_t words[9];
    std::memset(words, 0, sizeof words);
    for (unsigned i = 0; i < limbCount; ++i) {
        const unsigned word = limbOffset[i] / 32, shift = limbOffset[i] % 32;
        addAt(words, 9, word, a.limb[i] << shift);
        if (shift != 0)
            addAt(words, 9, word + 1, a.limb[i] >> (32 - shift));
    }
    // Folded below 2^255 with 2^255 = 19 (mod p): twice, as the first fold
    // leaves at most 3 * 19 above 2^255.
    for (unsigned fold = 0; fold < 2; ++fold) {
        const uint32_t top = takeTop(words);
        addAt(words, 9, 0, static_cast<uint64_t>(top) * 19);
    }
    // Below 2^255, so at most one p too big: the value is at least p exactly
    // when adding 19 reaches 2^255, and then that sum less 2^255 is the value less p.
    uint32_t trial[9];
    std::memcpy(trial, words, sizeof words);
    addAt(trial, 9, 0, 19);
    if (takeTop(trial) != 0)
        std::memcpy(words, trial, sizeof words);
    for (unsigned i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

bool feIsCanonical(const unsigned char bytes[32])
{
    // p = 2^255 - 19 is ed ff .. ff 7f little-endian: the low 255 bits reach p
    // only when they are ff .. ff 7f above a first byte of ed or more.
    if ((bytes[31] & 0x7f) != 0x7f)
        return true;
    for (unsigned i = 30; i >= 1; --i) {
        if (bytes[i] != 0xff)
            return true;
    }
    return bytes[0] < 0xed;
}

void feAdd(Fe25519& out, const Fe25519& a, const Fe25519& b)
{
    uint64_t h[limbCount];
    for (unsigned i = 0; i < limbCount; ++i)
        h[i] = static_cast<uint64_t>(a.limb[i]) + b.limb[i];
    carry(out, h);
}

void feSub(Fe25519& out, const Fe25519& a, const Fe25519& b)
{
    uint64_t h[limbCount];
    for (unsigned i = 0; i < limbCount; ++i)
        h[i] = static_cast<uint64_t>(a.limb[i]) + fourP[i] - b.limb[i];
    carry(out, h);
}

void feNeg(Fe25519& out, const Fe25519& a)
{
    Fe25519 zero;
    feZero(zero);
    feSub(out, zero, a);
}

void feMul(Fe25519& out, const Fe25519& a, const Fe25519& b)
{
    // Limb i of a times limb j of b weighs 2^(ceil(25.5 i) + ceil(25.5 j)):
    // that is the weight of limb i + j, twice over when i and j are both odd.
    // Columns from 10 up weigh 2^255 times those of i + j - 10, i.e. 19 times.
    uint32_t b19[limbCount];
    for (unsigned j = 0; j < limbCount; ++j)
        b19[j] = b.limb[j] * 19u;
    uint64_t h[limbCount];
    std::memset(h, 0, sizeof h);
    for (unsigned i = 0; i < limbCount; ++i) {
        const uint32_t ai = a.limb[i];
        const uint32_t ai2 = ai * 2u;
        for (unsigned j = 0; j < limbCount; ++j) {
            const uint32_t left = (i & j & 1u) ? ai2 : ai;
            if (i + j < limbCount)
                h[i + j] += static_cast<uint64_t>(left) * b.limb[j];
            else
                h[i + j - limbCount] += static_cast<uint64_t>(left) * b19[j];
        }
    }
    carry(out, h);
}

void feSquare(Fe25519& out, const Fe25519& a)
{
    feMul(out, a, a);
}

void fePowP58(Fe25519& out, const Fe25519& a)
{
    // Square and multiply, from the exponent's top bit down.
    const Fe25519 base = a;
    Fe25519 result;
    feOne(result);
    for (int bit = 255; bit >= 0; --bit) {
        feSquare(result, result);
        if ((exponentP58[bit / 8] >> (bit % 8)) & 1)
            feMul(result, result, base);
    }
    out = result;
}

bool feIsZero(const Fe25519& a)
{
    unsigned char bytes[32];
    feToBytes(bytes, a);
    unsigned char any = 0;
    for (unsigned i = 0; i < 32; ++i)
        any |= bytes[i];
    return any == 0;
}

bool feEqual(const Fe25519& a, const Fe25519& b)
{
    Fe25519 difference;
    feSub(difference, a, b);
    return feIsZero(difference);
}

bool feIsNegative(const Fe25519& a)
{
    unsigned char bytes[32];
    feToBytes(bytes, a);
    return (bytes[0] & 1) != 0;
}
