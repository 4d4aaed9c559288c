// SHA-512 as FIPS 180-4 defines it (sections 4.1.3, 4.2.3, 5.1.2, 5.3.5 and
// 6.4): 1024-bit blocks, eighty rounds on eight 64-bit words.

#include "epg/signature/sha512.h"

#include <cstring>

namespace {

// The first 64 bits of the fractional parts of the cube roots of the first
// eighty primes.
const uint64_t roundConstants[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// The first 64 bits of the fractional parts of the square roots of the first
// eight primes.
const uint64_t initialState[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

const size_t blockBytes = 128;
const size_t lengthFieldBytes = 16;  // the message length in bits, 128-bit big-endian

// Both shifts are defined only for n from 1 to 63; at n = 0 the left shift would be by 64, which
// C++ leaves undefined. Every caller passes a constant in that range.
inline uint64_t rotateRight(uint64_t x, unsigned n)  // 0 < n < 64
{
    return (x >> n) | (x << (64 - n));
}

// Each bit of x picks the bit of y where x is 1 and of z where it is 0. For example, x = 1100, y =
// 1010, z = 0110 gives 1000 ^ 0010 = 1010.
inline uint64_t choose(uint64_t x, uint64_t y, uint64_t z)
{
    return (x & y) ^ (~x & z);
}

// Each result bit is the value held by at least two of the three inputs.
inline uint64_t majority(uint64_t x, uint64_t y, uint64_t z)
{
    return (x & y) ^ (x & z) ^ (y & z);
}

inline uint64_t bigSigma0(uint64_t x)
{
    return rotateRight(x, 28) ^ rotateRight(x, 34) ^ rotateRight(x, 39);
}

inline uint64_t bigSigma1(uint64_t x)
{
    return rotateRight(x, 14) ^ rotateRight(x, 18) ^ rotateRight(x, 41);
}

// Unlike the big sigmas, the small ones end in a plain shift rather than a rotation; they feed
// only the message schedule in compress.
inline uint64_t smallSigma0(uint64_t x)
{
    return rotateRight(x, 1) ^ rotateRight(x, 8) ^ (x >> 7);
}

inline uint64_t smallSigma1(uint64_t x)
{
    return rotateRight(x, 19) ^ rotateRight(x, 61) ^ (x >> 6);
}

// The first byte becomes the most significant, so bytes 01 02 .. 08 read as 0x0102030405060708.
uint64_t readBigEndian64(const unsigned char* p)
{
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i)
        x = (x << 8) | p[i];
    return x;
}

// This is the inverse of readBigEndian64: it fills from the last byte back, taking the low 8 bits
// each time.
void writeBigEndian64(uint64_t x, unsigned char* p)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(x & 0xFF);
        x >>= 8;
    }
}

}  // namespace

Sha512::Sha512()
{
    restart();
}

void Sha512::restart()
{
    for (int i = 0; i < 8; ++i)
        state_[i] = initialState[i];
    std::memset(block_, 0, sizeof block_);
    blockFill_ = 0;
    messageBytes_ = 0;
}

// The 16 words of the block are expanded to 80, the rounds mix them into copies of the state, and
// the copies are added back into state_, so each block's result chains into the next.
void Sha512::compress(const unsigned char block[128])
{
    uint64_t w[80];  // the message schedule
    for (int t = 0; t < 16; ++t)
        w[t] = readBigEndian64(block + 8 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];

    uint64_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint64_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 80; ++t) {
        uint64_t t1 = h + bigSigma1(e) + choose(e, f, g) + roundConstants[t] + w[t];
        uint64_t t2 = bigSigma0(a) + majority(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// A null 'data' returns before messageBytes_ is counted, so the length is then ignored too. For
// example, with 100 bytes buffered and 300 given: 28 complete block_, two whole blocks go straight
// from 'data', and 16 are buffered.
void Sha512::update(const unsigned char* data, size_t length)
{
    if (!data)
        return;
    messageBytes_ += length;
    while (length > 0) {
        // Only an empty buffer lets a full block be compressed in place without copying; otherwise
        // bytes must first join those already held.
        if (blockFill_ == 0 && length >= blockBytes) {
            compress(data);
            data += blockBytes;
            length -= blockBytes;
            continue;
        }
        size_t take = blockBytes - blockFill_;
        if (take > length)
            take = length;
        std::memcpy(block_ + blockFill_, data, take);
        blockFill_ += take;
        data += take;
        length -= take;
        // Compressing and emptying the buffer as soon as it fills keeps blockFill_ at 127 or less
        // between calls, so finish always has room for its 0x80 byte.
        if (blockFill_ == blockBytes) {
            compress(block_);
            blockFill_ = 0;
        }
    }
}

void Sha512::finish(unsigned char digest[64])
{
    // The padding: a single 1 bit, zeros up to the last 16 bytes of a block,
    // and the message length in bits. The byte count is below 2^64, so the
    // bit count's upper 64 bits are what the shift by 3 pushes out.
    const uint64_t bitsHigh = messageBytes_ >> 61;
    const uint64_t bitsLow = messageBytes_ << 3;
    block_[blockFill_++] = 0x80;
    // Past byte 112 the 16-byte length no longer fits, so the rest is zeroed and compressed, and
    // the length goes into a block of its own. With 120 bytes held, for example, the fill reaches
    // 121 and two blocks are compressed; with 111 bytes, the fill is 112 and one block suffices.
    if (blockFill_ > blockBytes - lengthFieldBytes) {
        std::memset(block_ + blockFill_, 0, blockBytes - blockFill_);
        compress(block_);
        blockFill_ = 0;
    }
    // This zeroes from the fill up to byte 112, where the length field starts.
    std::memset(block_ + blockFill_, 0, blockBytes - lengthFieldBytes - blockFill_);
    writeBigEndian64(bitsHigh, block_ + blockBytes - 16);
    writeBigEndian64(bitsLow, block_ + blockBytes - 8);
    compress(block_);

    for (int i = 0; i < 8; ++i)
        writeBigEndian64(state_[i], digest + 8 * i);
    // The object is reset so it can take a new message; the finished state is overwritten with the
    // initial values.
    restart();
}

// A one-shot digest on a local object, which leaves no state behind.
void Sha512::hash(const unsigned char* data, size_t length, unsigned char digest[64])
{
    Sha512 sha;
    sha.update(data, length);
    sha.finish(digest);
}
