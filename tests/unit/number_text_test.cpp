// Numbers in texts of the configuration and the index: the values are those the
// receiver's 32-bit C library gives, on any machine, also where long is wider.

#include <gtest/gtest.h>

#include <cerrno>

#include "epg/shared/number_text.h"

namespace {

struct NumberRow {
    const char* text;
    int decimal;    // read like atol
    int anyBase;    // read like strtol with base 0
};

TEST(NumberText, DecimalAndAnyBase)
{
    const NumberRow rows[] = {
        {"42", 42, 42},
        {"  \t\n+7", 7, 7},
        {"-5", -5, -5},
        {"1.5", 1, 1},
        {"12abc", 12, 12},
        {"", 0, 0},
        {"abc", 0, 0},
        {"- 5", 0, 0},
        {"010", 10, 8},
        {"09", 9, 0},  // a leading zero makes octal, which stops at the 9
        {"0x0451", 0, 1105},
        {"0X1f", 0, 31},
        {"-0x10", 0, -16},
        {"0x", 0, 0},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483647 - 1, -2147483647 - 1},
        // Beyond 32 bits the receiver's strtol stops at its limits.
        {"2147483648", 2147483647, 2147483647},
        {"-2147483649", -2147483647 - 1, -2147483647 - 1},
        {"99999999999999999999999", 2147483647, 2147483647},
        {"0x80000000", 0, 2147483647},
        {"0xffffffffffff", 0, 2147483647},
        {"-0x80000001", 0, -2147483647 - 1},
    };
    for (const NumberRow& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(decimalNumber(r.text), r.decimal);
        EXPECT_EQ(anyBaseNumber(r.text), r.anyBase);
    }
}

TEST(NumberText, LeavesErrnoAlone)
{
    errno = 1234;
    EXPECT_EQ(decimalNumber("99999999999"), 2147483647);
    EXPECT_EQ(anyBaseNumber("0xfffffffff"), 2147483647);
    EXPECT_EQ(errno, 1234);
}

}  // namespace
