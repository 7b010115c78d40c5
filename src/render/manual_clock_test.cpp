// The tests' manual clock is read and advanced by render threads and by the test at once: every
// wait moves it, none is lost, and the threads see only times it has had.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/test_support/render_instance.h"

namespace {

TEST(ManualClock, ThreadsWaitAndReadTogether) {
    ManualClockRoot root;
    const uint32_t start = root.clock();
    constexpr int threads = 4, waits = 2000;
    std::vector<std::thread> workers;
    std::vector<int> backwards(threads, 0);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&root, &backwards, t] {
            uint32_t seen = root.clock();
            for (int i = 0; i < waits; ++i) {
                root.wait(1 + t);
                uint32_t now = root.clock();
                if (now - seen > 0x80000000u) ++backwards[size_t(t)];
                seen = now;
            }
        });
    for (auto& w : workers)
        w.join();
    uint32_t moved = 0;
    for (int t = 0; t < threads; ++t) {
        moved += uint32_t(waits * (1 + t));
        EXPECT_EQ(backwards[size_t(t)], 0) << "thread " << t << " saw the clock go back";
    }
    EXPECT_EQ(root.clock() - start, moved);
    EXPECT_EQ(root.waits.load(), threads * waits);
}

} // namespace
