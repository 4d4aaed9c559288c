// Sorting more records than memory holds: whatever the bound, the records
// come back in key order, group by group, the same as held in memory; a run
// damaged on disk is told, not read past; and no run outlives its sorter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_paths.h"
#include "tools/publish/record_sorter.h"

namespace {

// Records of random groups and keys, some payloads far larger than the bound.
std::vector<std::pair<std::string, std::string>> records(size_t n)
{
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < n; ++i) {
        std::string key;
        feed::putKey(key, random() % 9, 2);                                       // the group
        feed::putSignedKey(key, static_cast<int64_t>(random() % 2000) - 1000);    // a start, before 1970 too
        feed::putKey(key, i, 8);                                                  // the order
        const size_t size = i % 97 == 0 ? 20000 : random() % 300;
        out.push_back({key, std::string(size, static_cast<char>('a' + i % 26))});
    }
    return out;
}

// The groups of a sorter read back, each record as its key and payload.
std::vector<std::vector<std::pair<std::string, std::string>>> readBack(const feed::RecordSorter& sorter)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> out(sorter.groups());
    for (size_t g = 0; g < sorter.groups(); ++g) {
        std::string error;
        EXPECT_TRUE(sorter.read(
            g,
            [&](const char* key, const char* payload, size_t size, std::string*) {
                out[g].push_back({std::string(key, 18), std::string(payload, size)});
                return true;
            },
            &error))
            << error;
    }
    return out;
}

TEST(RecordSorterTest, AnyBoundGivesTheRecordsInKeyOrderGroupByGroup)
{
    const std::string dir = velmtest::freshDir("record-sorter");
    auto given = records(3000);
    auto sorted = given;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::vector<std::pair<std::string, std::string>>> expected;
    for (const auto& r : sorted) {
        if (expected.empty() || expected.back().back().first.compare(0, 2, r.first, 0, 2) != 0)
            expected.emplace_back();
        expected.back().push_back(r);
    }
    ASSERT_EQ(expected.size(), 9u);
    // Held whole; a bound of a few records; one smaller than any record.
    for (const size_t bound : {size_t(0), size_t(64 << 10), size_t(1)}) {
        SCOPED_TRACE(bound);
        feed::RecordSorter sorter(18, 2, bound ? dir : "", bound);
        std::string error;
        for (const auto& [key, payload] : given)
            ASSERT_TRUE(sorter.add(key, payload, &error)) << error;
        ASSERT_TRUE(sorter.finish(&error)) << error;
        EXPECT_EQ(sorter.records(), given.size());
        EXPECT_EQ(sorter.runs() > 0, bound != 0);
        if (bound == 1) {
            // A run for every record, merged sixteen at a time: at most fifteen
            // a level, three levels for 3,000.
            EXPECT_LE(sorter.runs(), 3u * 15u);
            EXPECT_GE(sorter.runs(), 3u);
        }
        for (size_t g = 0; g < sorter.groups(); ++g)
            EXPECT_EQ(feed::keyNumber(sorter.groupKey(g).data(), 2), g);
        EXPECT_TRUE(readBack(sorter) == expected);
        const size_t files = velmtest::namesIn(dir).size();
        EXPECT_TRUE(bound ? files >= 1 && files <= 4 : files == 0) << files << " files: one a level";
    }
    EXPECT_TRUE(velmtest::namesIn(dir).empty()) << "the runs went with their sorters";
    velmtest::removeTree(dir);
}

TEST(RecordSorterTest, ARunDamagedOnDiskIsToldAndNotReadPast)
{
    const std::string dir = velmtest::freshDir("record-sorter-damage");
    const auto given = records(400);
    enum Damage { cutShort, lengthsWithoutEnd, lengthPastTheRun };
    for (const Damage damage : {cutShort, lengthsWithoutEnd, lengthPastTheRun}) {
        SCOPED_TRACE(damage == cutShort ? "cut short" : damage == lengthsWithoutEnd ? "lengths that never end"
                                                                                   : "a length past the run's end");
        feed::RecordSorter sorter(18, 2, dir, 4096);
        std::string error;
        for (const auto& [key, payload] : given)
            ASSERT_TRUE(sorter.add(key, payload, &error)) << error;
        ASSERT_TRUE(sorter.finish(&error)) << error;
        // The level's file that holds the most.
        std::string path;
        struct stat st;
        off_t most = 0;
        for (const std::string& name : velmtest::namesIn(dir))
            if (stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > most) {
                most = st.st_size;
                path = dir + "/" + name;
            }
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (damage == cutShort) {
            ASSERT_EQ(truncate(path.c_str(), st.st_size / 2), 0);
        } else {
            // Every byte 0xFF: lengths that never end. Or the first record's
            // length (where the file begins) a well-formed one of 256 MiB, more
            // than the run holds.
            const std::string junk = damage == lengthsWithoutEnd ? std::string(static_cast<size_t>(st.st_size), '\xFF')
                                                                 : std::string("\x80\x80\x80\x80\x01", 5);
            FILE* f = fopen(path.c_str(), "r+b");
            ASSERT_TRUE(f);
            fwrite(junk.data(), 1, junk.size(), f);
            fclose(f);
        }
        size_t failed = 0;
        for (size_t g = 0; g < sorter.groups(); ++g) {
            error.clear();
            if (!sorter.read(g, [](const char*, const char*, size_t, std::string*) { return true; }, &error)) {
                ++failed;
                EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
            }
        }
        EXPECT_GT(failed, 0u);
    }
    velmtest::removeTree(dir);
}

}  // namespace
