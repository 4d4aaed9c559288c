// Scalars modulo L, on eight 32-bit words. Speed matters little here (one
// reduction per signature), so the reduction is plain binary long division.

#include "epg/signature/scalar25519.h"

#include <stdint.h>

namespace {

// L, little-endian bytes and words.
const unsigned char orderBytes[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};
const uint32_t orderWords[8] = {
    0x5cf5d3edu, 0x5812631au, 0xa2f79cd6u, 0x14def9deu, 0, 0, 0, 0x10000000u,
};

bool atLeastOrder(const uint32_t r[8])
{
    for (int i = 7; i >= 0; --i) {
        if (r[i] != orderWords[i])
            return r[i] > orderWords[i];
    }
    return true;
}

void subtractOrder(uint32_t r[8])
{
    uint32_t borrow = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint64_t difference = static_cast<uint64_t>(r[i]) - orderWords[i] - borrow;
        r[i] = static_cast<uint32_t>(difference);
        borrow = static_cast<uint32_t>(difference >> 63);
    }
}

}  // namespace

bool scIsCanonical(const unsigned char s[32])
{
    for (int i = 31; i >= 0; --i) {
        if (s[i] != orderBytes[i])
            return s[i] < orderBytes[i];
    }
    return false;  // s = L
}

void scReduce(unsigned char out[32], const unsigned char wide[64])
{
    // r stays below L, so 2r + 1 stays below 2^254: eight words hold it.
    uint32_t r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int bit = 511; bit >= 0; --bit) {
        for (unsigned i = 7; i > 0; --i)
            r[i] = (r[i] << 1) | (r[i - 1] >> 31);
        r[0] = (r[0] << 1) | ((wide[bit / 8] >> (bit % 8)) & 1u);
        if (atLeastOrder(r))
            subtractOrder(r);
    }
    for (unsigned i = 0; i < 32; ++i)
        out[i] = static_cast<unsigned char>(r[i / 4] >> (8 * (i % 4)));
}
