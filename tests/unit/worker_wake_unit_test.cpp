// The worker's wake on its own: a wake that comes before the worker waits is
// kept for that wait, and one wait takes up every wake that came before it.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>

#include "epg/plugin/worker_wake.h"

namespace {

double seconds(const struct timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

TEST(WorkerWakeUnitTest, AWakeBeforeTheWaitIsKeptAndTakenUpOnce)
{
    for (int wakes : {1, 3, 100000}) {  // 100000 fill the pipe: the rest are dropped, none blocks
        SCOPED_TRACE(wakes);
        WorkerWake wake;
        for (int i = 0; i < wakes; ++i)
            wake.wake();

        struct timeval left = {5, 0};
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(wake.wait(left)) << "the wake that came first was lost";
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
        EXPECT_GT(seconds(left), 4.5) << "the time not waited is left for the next wait";

        // Taken up: the next wait lasts its whole time.
        struct timeval rest = {0, 200000};
        const auto again = std::chrono::steady_clock::now();
        EXPECT_FALSE(wake.wait(rest));
        EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(190));
        EXPECT_EQ(seconds(rest), 0.0);
    }
}

TEST(WorkerWakeUnitTest, AWaitWithNoTimeLeftReturnsAtOnce)
{
    WorkerWake wake;
    struct timeval none = {0, 0};
    EXPECT_FALSE(wake.wait(none));
}

}  // namespace
