// SHA-512 (FIPS 180-4): the hash under the Ed25519 signatures on the feeds.
// Integer arithmetic on uint64_t only, bytes read and written in big-endian
// order explicitly, so that it gives the same digest on every receiver.
#ifndef EPG_SHA512_H
#define EPG_SHA512_H

#include <cstddef>
#include <stdint.h>

// SHA-512 (FIPS 180-4): a streaming hash with a fixed-size state.
// Each object hashes one message at a time; objects share nothing, so
// threads may each use their own.
class Sha512 {
public:
    Sha512();                                  // ready for a new message
    // Adds 'length' bytes to the message; pieces in any sizes give the digest
    // of their concatenation. A null 'data' adds nothing.
    void update(const unsigned char* data, size_t length);
    void finish(unsigned char digest[64]);     // the digest; the object is then ready again for a new message
    static void hash(const unsigned char* data, size_t length, unsigned char digest[64]);

private:
    void restart();
    void compress(const unsigned char block[128]);

    uint64_t state_[8];           // H0..H7
    unsigned char block_[128];    // the part of a block not hashed yet
    size_t blockFill_;            // bytes in block_, 0..127
    uint64_t messageBytes_;       // bytes of the message so far
};

#endif
