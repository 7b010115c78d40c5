#include "scene/ray_counters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Each numbered thread counts on its own counter without a locked add; threads past the counters
// and threads without a number share one more counter. Every ray is counted once, whoever counts
// it, and a reset starts from zero again.
TEST(RayCounters, EveryThreadsRaysAreCountedOnceAtTheSameTime) {
    RayCounters counters;
    ASSERT_TRUE(counters.reset(4));
    int const perThread = 20000;
    int const numbers[] = {0, 1, 2, 3, -1, 4, 9, -7};
    std::vector<std::thread> threads;
    for (int number : numbers)
        threads.emplace_back([&counters, number] {
            for (int i = 0; i < perThread; i++)
                counters.add(number);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counters.total(), uint64_t(perThread) * (sizeof numbers / sizeof numbers[0]));

    ASSERT_TRUE(counters.reset(4));
    EXPECT_EQ(counters.total(), 0u);
    counters.add(5);
    counters.add(3);
    EXPECT_EQ(counters.total(), 2u);
    // Fewer threads than before: the shared counter moves behind the new last one.
    ASSERT_TRUE(counters.reset(2));
    counters.add(2);
    counters.add(1);
    counters.add(-3);
    EXPECT_EQ(counters.total(), 3u);
}
