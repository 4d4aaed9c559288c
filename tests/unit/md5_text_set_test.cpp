// The set of loaded md5 texts: copies count, one erase undoes one insert, and
// every text stays found while the table grows past many times its first size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "epg/feed/md5_text_set.h"

namespace {

std::string textNumber(int i)
{
    char text[33];
    std::snprintf(text, sizeof text, "%032x", i * 2654435761u);
    return text;
}

TEST(MD5TextSetTest, CopiesCountAndEachEraseUndoesOneInsert)
{
    MD5TextSet set;
    const std::string a = textNumber(1), b = textNumber(2);
    set.insert(a);
    set.insert(a);
    set.insert(b);
    EXPECT_EQ(set.size(), 3u);
    set.eraseOne(a);
    EXPECT_TRUE(set.contains(a)) << "the second copy went with the first";
    set.eraseOne(a);
    EXPECT_FALSE(set.contains(a));
    set.eraseOne(a);  // none left: nothing happens
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains(b));
    set.clear();
    EXPECT_FALSE(set.contains(b));
    EXPECT_EQ(set.size(), 0u);
}

TEST(MD5TextSetTest, EveryTextIsFoundWhileTheTableGrows)
{
    MD5TextSet set;
    const int n = 5000;
    for (int i = 0; i < n; ++i)
        set.insert(textNumber(i));
    for (int i = 0; i < n; i += 2)
        set.eraseOne(textNumber(i));
    ASSERT_EQ(set.size(), static_cast<size_t>(n / 2));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(set.contains(textNumber(i)), i % 2 == 1) << i;
    EXPECT_FALSE(set.contains(textNumber(n)));
}

}  // namespace
