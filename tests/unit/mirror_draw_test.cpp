// The address draw of a random group in integers gives what the formula with
// floating point gives, for every group size a configuration holds, at the
// edges of rand()'s range and on both sides of each value where the integer
// part changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "epg/download/mirror_draw.h"

namespace {

int byFormula(int count, int draw) { return static_cast<int>(count * (draw / 2147483648.0)); }

// rand() values around each point where count x draw / 2^31 reaches a whole
// number k: the last value below it and the first at it.
std::vector<int> drawsAroundSteps(int count)
{
    std::vector<int> draws = {0, 1, 2, 0x3fffffff, 0x40000000, 0x7ffffffe, 0x7fffffff};
    const int64_t steps = count < 64 ? count : 64;
    for (int64_t i = 1; i < steps; ++i) {
        const int64_t k = i * count / steps;
        const int64_t first = (k * (int64_t{1} << 31) + count - 1) / count;  // ceil(k x 2^31 / count)
        for (int64_t d = first - 2; d <= first + 1; ++d)
            if (d >= 0 && d <= 0x7fffffff)
                draws.push_back(static_cast<int>(d));
    }
    return draws;
}

TEST(MirrorDrawTest, MatchesTheFloatingPointFormula)
{
    for (int count : {1, 2, 3, 5, 7, 10, 16, 31, 100, 255, 1000, 4096, 65535, 1 << 20, (1 << 22) - 1}) {
        for (int draw : drawsAroundSteps(count)) {
            const int expected = byFormula(count, draw);
            ASSERT_EQ(mirrorDraw(count, draw), expected) << "count " << count << ", rand() " << draw;
            ASSERT_GE(expected, 0);
            ASSERT_LT(expected, count);
        }
    }
}

TEST(MirrorDrawTest, AnEmptyGroupDrawsNothing)
{
    EXPECT_EQ(mirrorDraw(0, 0x7fffffff), 0);
    EXPECT_EQ(mirrorDraw(0, 12345), 0);
}

}  // namespace
