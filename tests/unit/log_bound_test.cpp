// The receiver's log keeps its last lines within a bound of lines and bytes,
// and the counts of lines waited for survive the lines it drops.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "emu/log.h"

namespace {

class LogBoundTest : public testing::Test {
protected:
    void SetUp() override
    {
        emu::setLogSink(nullptr);
        emu::clearLog();
    }
    void TearDown() override
    {
        emu::clearLog();
        emu::setLogSink(stderr);
    }
    // Logs lines "<prefix> <number>" padded to 'width' characters.
    static void logNumbered(const std::string& prefix, size_t from, size_t n, size_t width = 0)
    {
        for (size_t i = from; i < from + n; ++i) {
            std::string line = prefix + " " + std::to_string(i);
            if (line.size() < width)
                line.resize(width, '.');
            emu::logLine(line);
        }
    }
};

TEST_F(LogBoundTest, KeepsTheLastLinesWithinTheBoundAndSaysHowManyWereDropped)
{
    const size_t any = SIZE_MAX;
    struct Case {
        const char* name;
        size_t lines, width;
        size_t dropped;  // as velmhost's manual says, or any
    } cases[] = {
        {"fewer lines than the bound", 50, 0, 0},
        {"the 10,000 short lines the manual promises: all kept", 10000, 0, 0},
        {"one more: the first dropped", 10001, 0, 1},
        {"short lines: the bound of lines", emu::kLogKeptLines + 123, 0, any},
        {"long lines: the bound of bytes", 5000, 1000, any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::clearLog();
        logNumbered("line", 0, c.lines, c.width);
        const std::vector<std::string> kept = emu::logLines();
        const size_t dropped = emu::logDroppedCount();
        if (c.dropped != any) {
            EXPECT_EQ(dropped, c.dropped);
        }
        EXPECT_EQ(emu::logLineCount(), c.lines);
        EXPECT_EQ(dropped + kept.size(), c.lines);
        EXPECT_LE(kept.size(), emu::kLogKeptLines);
        EXPECT_LE(emu::logKeptBytes(), emu::kLogKeptBytes);
        // What is kept is all the bound holds: one more line would break it.
        const size_t lineCost = emu::kLogLineOverhead + kept.back().size();
        if (dropped > 0) {
            EXPECT_TRUE(kept.size() == emu::kLogKeptLines || emu::logKeptBytes() + lineCost > emu::kLogKeptBytes);
        }
        // The newest lines are the ones kept, and keep their numbers.
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.front().rfind("line " + std::to_string(dropped), 0), 0u) << kept.front();
        EXPECT_EQ(kept.back().rfind("line " + std::to_string(c.lines - 1), 0), 0u) << kept.back();
        const std::vector<std::string> lastTwo = emu::logLinesFrom(c.lines - 2);
        ASSERT_EQ(lastTwo.size(), 2u);
        EXPECT_EQ(lastTwo[0], kept[kept.size() - 2]);
        EXPECT_EQ(emu::logLinesFrom(0).size(), kept.size());
        EXPECT_EQ(emu::waitForLogLine("line " + std::to_string(c.lines - 1), 0, 0), static_cast<long>(c.lines - 1));

        const std::string header = "(" + std::to_string(dropped) + " earlier lines dropped; the last " +
                                   std::to_string(kept.size()) + " kept)\n";
        const std::string tail = kept[kept.size() - 2] + "\n" + kept.back() + "\n";
        EXPECT_EQ(emu::logTailText(2), (dropped > 0 ? header : "") + tail);
    }
    EXPECT_GT(emu::logDroppedCount(), 0u);
}

TEST_F(LogBoundTest, AMillionLinesStayWithinTheBound)
{
    const auto started = std::chrono::steady_clock::now();
    const size_t n = 1000000;
    size_t mostBytes = 0, mostLines = 0;
    for (size_t i = 0; i < n; i += 10000) {
        logNumbered("[VelmEPG] soak line", i, 10000);
        mostBytes = std::max(mostBytes, emu::logKeptBytes());
        mostLines = std::max(mostLines, emu::logLineCount() - emu::logDroppedCount());
    }
    EXPECT_LE(mostBytes, emu::kLogKeptBytes);
    EXPECT_LE(mostLines, emu::kLogKeptLines);
    EXPECT_EQ(emu::logLineCount(), n);
    EXPECT_EQ(emu::logDroppedCount(), n - emu::logLines().size());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(LogBoundTest, WaitCountsLinesThatWereDroppedSinceTheFirstWait)
{
    const std::string text = "[VelmEPG] epg data loaded.";
    // A first wait, before anything matches, starts the count.
    emu::LogMatches seen = emu::waitForLogMatches(text, 1, 0);
    EXPECT_FALSE(seen.found);
    EXPECT_EQ(seen.matches, 0u);
    for (int load = 0; load < 3; ++load) {
        emu::logLine(text);
        logNumbered("filler", 0, emu::kLogKeptLines);  // drops the line just logged
    }
    ASSERT_EQ(emu::waitForLogLine(text, 0, 0), -1) << "every matching line should be dropped by now";
    seen = emu::waitForLogMatches(text, 3, 0);
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.matches, 3u);
    EXPECT_EQ(seen.uncounted, 0u);
    EXPECT_FALSE(emu::waitForLogMatches(text, 4, 0).found);

    // A text first waited for after lines were dropped: only the kept lines
    // count, and the wait says how many it could not search.
    seen = emu::waitForLogMatches("filler 0", 3, 0);
    EXPECT_FALSE(seen.found);
    EXPECT_EQ(seen.matches, 1u);
    EXPECT_EQ(seen.uncounted, emu::logDroppedCount());

    // Lines logged by another thread wake the wait; clearing the log starts
    // the counts again.
    emu::clearLog();
    EXPECT_EQ(emu::waitForLogMatches(text, 1, 0).matches, 0u);
    std::thread logger([&] {
        for (int i = 0; i < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            emu::logLine(text + " " + std::to_string(i));
        }
    });
    seen = emu::waitForLogMatches(text, 2, 10000);
    logger.join();
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.matches, 2u);
}

}  // namespace
