// The CRC-32 of IEEE 802.3 behind group IDs and index fingerprints.

#include <gtest/gtest.h>

#include <cstdint>

#include "epg/shared/crc32.h"

namespace {

TEST(Crc32, CheckValueAndPiecewiseFeeding)
{
    const char* check = "123456789";
    EXPECT_EQ(crc32End(crc32Update(crc32Begin(), check, 9)), 0xCBF43926u);
    uint32_t reg = crc32Begin();
    reg = crc32Update(reg, check, 4);
    reg = crc32Update(reg, "", 0);
    reg = crc32Update(reg, check + 4, 5);
    EXPECT_EQ(crc32End(reg), 0xCBF43926u);
    EXPECT_EQ(crc32End(crc32Begin()), 0u);
    // Bytes above 0x7F count as unsigned.
    const unsigned char high[] = {0xFF, 0x80};
    EXPECT_EQ(crc32End(crc32Update(crc32Begin(), high, 2)), 0x3F456CADu);
}

}  // namespace
