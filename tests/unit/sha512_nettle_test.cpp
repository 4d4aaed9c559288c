// The box's SHA-512 (epg/signature/sha512.h) against nettle's on random messages, whole
// and fed in random pieces.

#include <gtest/gtest.h>

#include <nettle/sha2.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "epg/signature/sha512.h"

namespace {

// Checks every length from 0 to 1000 bytes against nettle, so each padding edge of the 128-byte
// block is crossed several times; the fixed seed makes a failing length fail the same way on every
// run.
TEST(Sha512, AgreesWithNettle)
{
    std::mt19937 random(512);
    std::uniform_int_distribution<int> byte(0, 255);
    // One object serves every length, so each piecewise comparison also relies on finish leaving
    // it ready for the next message.
    Sha512 sha;
    for (size_t length = 0; length <= 1000; ++length) {
        std::vector<unsigned char> message(length);
        for (unsigned char& b : message)
            b = static_cast<unsigned char>(byte(random));

        unsigned char expected[SHA512_DIGEST_SIZE];
        sha512_ctx ctx;
        sha512_init(&ctx);
        sha512_update(&ctx, message.size(), message.data());
        sha512_digest(&ctx, sizeof expected, expected);

        unsigned char whole[64];
        Sha512::hash(message.data(), message.size(), whole);
        ASSERT_EQ(std::vector<unsigned char>(whole, whole + 64),
                  std::vector<unsigned char>(expected, expected + 64)) << length << " bytes";

        // Piece sizes of 0 to 300 can give empty updates and pieces longer than two blocks, and
        // the min keeps the last piece inside the message.
        std::uniform_int_distribution<size_t> pieceLength(0, 300);
        for (size_t at = 0; at < length;) {
            const size_t piece = std::min(pieceLength(random), length - at);
            sha.update(message.data() + at, piece);
            at += piece;
        }
        unsigned char inPieces[64];
        sha.finish(inPieces);
        ASSERT_EQ(std::vector<unsigned char>(inPieces, inPieces + 64),
                  std::vector<unsigned char>(expected, expected + 64)) << length << " bytes in pieces";
    }
}

}  // namespace
