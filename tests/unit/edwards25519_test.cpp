// The field and curve arithmetic under Ed25519 verification
// (epg/signature/field25519.h, epg/signature/edwards25519.h, epg/signature/scalar25519.h): the encodings
// RFC 8032 5.1.3 refuses, canonical output, and the group's order.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "epg/signature/edwards25519.h"
#include "epg/signature/field25519.h"
#include "epg/signature/scalar25519.h"

namespace {

// 32 bytes little-endian from hex written most significant byte first, as
// numbers are read.
std::vector<unsigned char> number(const std::string& bigEndianHex)
{
    // Byte i takes the hex pair starting at 62 - 2i, so the last pair of the 64-digit string lands
    // in byte 0: "...0001" gives bytes[0] = 1. The string must have exactly 64 digits.
    std::vector<unsigned char> bytes(32, 0);
    for (size_t i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(bigEndianHex.substr(62 - 2 * i, 2), nullptr, 16));
    return bytes;
}

// The field prime p = 2^255 - 19, in the big-endian hex that number takes.
const char* const p = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";

TEST(Edwards25519, PointDecodingRefusesWhatRfc8032Refuses)
{
    struct Case {
        const char* what;
        std::string encoding;  // big-endian hex, sign bit of x on top
        bool decodes;
    };
    const Case cases[] = {
        {"y = 1, the identity", "0000000000000000000000000000000000000000000000000000000000000001", true},
        {"y = 1 with the sign bit: x = 0 has no negative", "8000000000000000000000000000000000000000000000000000000000000001", false},
        {"y = 0: x = sqrt(-1), a point of order 4", "0000000000000000000000000000000000000000000000000000000000000000", true},
        {"y = p - 1: (0, -1), of order 2", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec", true},
        {"y = p, i.e. 0 not reduced", p, false},
        {"y = p + 1, i.e. 1 not reduced", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee", false},
        {"y = 2^255 - 1", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        {"y = 2: no x on the curve", "0000000000000000000000000000000000000000000000000000000000000002", false},
        {"y = 7: no x on the curve", "0000000000000000000000000000000000000000000000000000000000000007", false},
        {"y = 3", "0000000000000000000000000000000000000000000000000000000000000003", true},
        {"the base point", "6666666666666666666666666666666666666666666666666666666666666658", true},
    };
    for (const Case& c : cases) {
        Ge25519 point;
        // The point is only read when decoding succeeds; for refused encodings its contents are
        // not checked.
        const bool decoded = geDecode(point, number(c.encoding).data());
        EXPECT_EQ(decoded, c.decodes) << c.what;
        if (decoded) {
            // Every encoding that decodes must give a point that satisfies the curve equation,
            // small-order points included.
            EXPECT_TRUE(geIsOnCurve(point)) << c.what;
        }
    }
}

TEST(Edwards25519, BasePointHasOrderLAndDecodesFromItsEncoding)
{
    Ge25519 base, decoded, identity;
    geBase(base);
    geIdentity(identity);
    ASSERT_TRUE(geIsOnCurve(base));
    ASSERT_TRUE(geDecode(decoded, number("6666666666666666666666666666666666666666666666666666666666666658").data()));
    EXPECT_TRUE(geEqual(decoded, base));
    EXPECT_FALSE(geIsIdentity(base));

    // [L]B is the identity, [L-1]B is -B, and [8] of a small-order point is the identity.
    const std::vector<unsigned char> order = number("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    std::vector<unsigned char> orderLessOne = order;
    // L's low byte is 0xed, so subtracting 1 from it needs no borrow into higher bytes.
    orderLessOne[0] -= 1;
    const std::vector<unsigned char> zero(32, 0);
    Ge25519 product, minusBase;
    // With a zero second scalar the identity term adds nothing, so product is [L]B alone.
    geDoubleScalarMul(product, order.data(), base, zero.data(), identity);
    EXPECT_TRUE(geIsIdentity(product));
    geDoubleScalarMul(product, orderLessOne.data(), base, zero.data(), identity);
    geNeg(minusBase, base);
    EXPECT_TRUE(geEqual(product, minusBase));
    EXPECT_TRUE(geIsOnCurve(product));

    Ge25519 orderFour;
    // The all-zero encoding is y = 0, the order-4 point from the decoding cases above.
    ASSERT_TRUE(geDecode(orderFour, zero.data()));
    // Doubling an order-4 point gives a point of order 2, which is not yet the identity.
    geDouble(product, orderFour);
    EXPECT_FALSE(geIsIdentity(product));
    // Multiplying by the cofactor 8 clears any small-order point, which is why the cofactored
    // equation ignores such components.
    geMulByCofactor(product, orderFour);
    EXPECT_TRUE(geIsIdentity(product));
}

TEST(Field25519, EncodingIsCanonicalAndChecked)
{
    // Values from p to 2^255 - 1 come out reduced; the check refuses their encodings.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {p, "0000000000000000000000000000000000000000000000000000000000000000"},
        {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee",
         "0000000000000000000000000000000000000000000000000000000000000001"},
        {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "0000000000000000000000000000000000000000000000000000000000000012"},
        {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec",
         "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec"},
    };
    for (const auto& c : cases) {
        Fe25519 value;
        // Inputs from p to 2^255 - 1 are read without refusal; feToBytes must write the reduced
        // value, e.g. 2^255 - 1 = p + 18 comes out as 0x12.
        feFromBytes(value, number(c.in).data());
        unsigned char out[32];
        feToBytes(out, value);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 32), number(c.out)) << c.in;
        // An encoding is canonical exactly when it already equals its reduced output; of these
        // cases only p - 1 is.
        EXPECT_EQ(feIsCanonical(number(c.in).data()), std::string(c.in) == std::string(c.out)) << c.in;
    }

    // (p - 1)^2 = 1, and (p - 1) + 1 = 0: limbs at their largest wrap around correctly.
    Fe25519 minusOne, one, result;
    // p - 1 is the field's -1, every limb at its largest.
    feFromBytes(minusOne, number("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec").data());
    feOne(one);
    feSquare(result, minusOne);
    EXPECT_TRUE(feEqual(result, one));
    feAdd(result, minusOne, one);
    EXPECT_TRUE(feIsZero(result));
    feSub(result, one, minusOne);  // 2
    feMul(result, result, minusOne);  // -2
    // -2 + 1 + 1 = 0 checks subtraction and multiplication together through one result.
    feAdd(result, result, one);
    feAdd(result, result, one);
    EXPECT_TRUE(feIsZero(result));
}

TEST(Scalar25519, CanonicalBelowLAndReductionModuloL)
{
    const std::vector<unsigned char> order = number("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    std::vector<unsigned char> below = order, above = order;
    // L's low byte 0xed moves to 0xec and 0xee with no carry, giving L - 1 and L + 1.
    below[0] -= 1;
    above[0] += 1;
    EXPECT_TRUE(scIsCanonical(below.data()));
    EXPECT_FALSE(scIsCanonical(order.data()));
    EXPECT_FALSE(scIsCanonical(above.data()));
    // 2^255 is far above L and must be refused even though it fits in 32 bytes.
    EXPECT_FALSE(scIsCanonical(number("8000000000000000000000000000000000000000000000000000000000000000").data()));

    // 2^512 - 1 modulo L, worked out apart.
    unsigned char wide[64], reduced[32];
    // Every byte 0xff makes the 64-byte input 2^512 - 1, the largest it can hold.
    std::memset(wide, 0xff, sizeof wide);
    scReduce(reduced, wide);
    EXPECT_EQ(std::vector<unsigned char>(reduced, reduced + 32),
              number("0399411b7c309a3dceec73d217f5be65d00e1ba768859347a40611e3449c0f00"));
    // L itself, and L + 5, in the low half.
    std::memset(wide, 0, sizeof wide);
    // L sits in the low 32 bytes with the high half zero, so it reduces to 0.
    std::memcpy(wide, order.data(), 32);
    scReduce(reduced, wide);
    EXPECT_EQ(std::vector<unsigned char>(reduced, reduced + 32), std::vector<unsigned char>(32, 0));
    // 0xed + 5 = 0xf2 needs no carry, so wide now holds L + 5, which must reduce to 5.
    wide[0] += 5;
    scReduce(reduced, wide);
    EXPECT_EQ(std::vector<unsigned char>(reduced, reduced + 32),
              number("0000000000000000000000000000000000000000000000000000000000000005"));
}

}  // namespace
