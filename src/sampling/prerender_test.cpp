#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sampling/image_sampler_test_support.h"

namespace {

// A cache that gains one sample per pre-pass ray of the view.
struct CountingCache : PrerenderCache {
    SyntheticView& view;
    float threshold = 0.0f;
    int clears = 0, updates = 0;
    explicit CountingCache(SyntheticView& v) : view(v) {}
    void setNeighbourThreshold(float t) override { threshold = t; }
    void clearContrastStatistics() override { clears++; }
    long sampleCount() const override { return view.firstSamples.load(); }
    void set_max_neighbour() override { updates++; }
    void passDone() override { passesDone++; }
    int passesDone = 0;
};

TEST(Prerender, PassesOverPixelsStepApartUntilTheCacheStopsGrowing) {
    SyntheticView view(17, 10, [](float, float) { return rgb(0.3f, 0.3f, 0.3f); });
    view.screenMap.clear();
    view.recordSamples = true;
    ImageSampler sampler(view);
    CountingCache cache(view);
    EXPECT_EQ(sampler.prerender(0.1f, 4, 1.5f, cache), 1);
    // density 0.1: step ceil(sqrt(10)) = 4; 5 x 3 pixels; the second pass grows the cache by
    // 100 %, below 150 %, so it is the last.
    ASSERT_EQ(view.lines.size(), 3u);
    EXPECT_EQ(view.lines[0], "*** Prerendering in progress div=4 (5x3)");
    EXPECT_EQ(view.lines[1], "*** FG pass 1/4 samples=15 frame=15 new=15");
    EXPECT_EQ(view.lines[2], "*** FG pass 2/4 samples=30 frame=30 new=15 growth=100%");
    EXPECT_EQ(cache.threshold, FLT_MAX);
    EXPECT_EQ(cache.clears, 2);
    EXPECT_EQ(cache.updates, 2);
    ASSERT_EQ(view.sampleFlags.size(), 30u);
    for (size_t k = 0; k < view.sampleFlags.size(); k++) {
        EXPECT_EQ(view.sampleFlags[k], 0x30002u);
        // Jittered inside the 4 x 4 block of the pixel it stands for.
        int px = view.firstPixels[k] % 17, py = view.firstPixels[k] / 17;
        EXPECT_EQ(px % 4, 0);
        EXPECT_EQ(py % 4, 0);
        EXPECT_GE(view.positions[k].x, px);
        EXPECT_LT(view.positions[k].x, px + 4);
        EXPECT_GE(view.positions[k].y, py);
        EXPECT_LT(view.positions[k].y, py + 4);
    }
    // The pre-pass leaves the screen alone.
    rgb c;
    view.screenMap.getcol(0, 0, &c);
    EXPECT_EQ(c.r, 0.0f);
}

TEST(Prerender, UndersampledPassTracesTheSameGridCoarseToFine) {
    SyntheticView view(17, 10, [](float, float) { return rgb(0.3f, 0.3f, 0.3f); });
    view.screenMap.clear();
    view.recordSamples = true;
    view.prerenderUndersampled = true;
    ImageSampler sampler(view);
    CountingCache cache(view);
    EXPECT_EQ(sampler.prerender(0.1f, 2, 0.0f, cache), 1);
    // Each pass traces every point of the step-4 grid once, as pre-pass rays; the coarsest
    // points come first.
    ASSERT_EQ(view.sampleFlags.size(), 30u);
    std::vector<int> seen(17 * 10, 0);
    for (size_t k = 0; k < view.sampleFlags.size(); k++) {
        EXPECT_EQ(view.sampleFlags[k], 0x30002u);
        int px = view.firstPixels[k] % 17, py = view.firstPixels[k] / 17;
        EXPECT_EQ(px % 4, 0);
        EXPECT_EQ(py % 4, 0);
        seen[view.firstPixels[k]]++;
    }
    for (int y = 0; y < 10; y += 4)
        for (int x = 0; x < 17; x += 4)
            EXPECT_EQ(seen[y * 17 + x], 2) << x << "," << y;
    EXPECT_EQ(view.firstPixels[0] % 17 % 16, 0);
    EXPECT_EQ(view.firstPixels[0] / 17 % 16, 0);
    // The mask was borrowed for each pass only; the screen is left alone.
    EXPECT_EQ(view.maskAllocations, 2);
    EXPECT_EQ(view.edgeMask(), nullptr);
    rgb c;
    view.screenMap.getcol(4, 4, &c);
    EXPECT_EQ(c.r, 0.0f);
}

TEST(Prerender, FullDensityJittersFromTheSecondPass) {
    SyntheticView view(3, 2, [](float, float) { return rgb(0.3f, 0.3f, 0.3f); });
    view.recordSamples = true;
    ImageSampler sampler(view);
    CountingCache cache(view);
    EXPECT_EQ(sampler.prerender(1.0f, 2, 0.0f, cache), 1);
    ASSERT_EQ(view.positions.size(), 12u);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(view.positions[k].x - std::floor(view.positions[k].x), 0.5f);
        EXPECT_EQ(view.positions[k].y - std::floor(view.positions[k].y), 0.5f);
    }
    int centred = 0;
    for (int k = 6; k < 12; k++)
        centred += view.positions[k].x - std::floor(view.positions[k].x) == 0.5f;
    EXPECT_LT(centred, 6);
}

// The passes run on one start of the thread group, the threads meeting between passes: the same
// passes, lines and pixels on any number of threads, and a stop ends every thread.
TEST(Prerender, ThreadsMeetBetweenPasses) {
    for (int threads : {1, 2, 4}) {
        SyntheticView view(
            37, 23, [](float, float) { return rgb(0.3f, 0.3f, 0.3f); }, threads);
        view.recordSamples = true;
        ImageSampler sampler(view);
        CountingCache cache(view);
        // density 0.1: step 4, 10 x 6 pixels a pass; growth 100 % then 50 %, below 60 %.
        EXPECT_EQ(sampler.prerender(0.1f, 5, 0.6f, cache), 1);
        ASSERT_EQ(view.lines.size(), 4u) << threads;
        EXPECT_EQ(view.lines[1], "*** FG pass 1/5 samples=60 frame=60 new=60");
        EXPECT_EQ(view.lines[2], "*** FG pass 2/5 samples=120 frame=120 new=60 growth=100%");
        EXPECT_EQ(view.lines[3], "*** FG pass 3/5 samples=180 frame=180 new=60 growth=50%");
        EXPECT_EQ(cache.clears, 3);
        EXPECT_EQ(cache.updates, 3);
        EXPECT_EQ(cache.passesDone, 3);
        std::vector<int> seen(37 * 23, 0);
        for (int p : view.firstPixels)
            seen[p]++;
        for (int y = 0; y < 23; y++)
            for (int x = 0; x < 37; x++)
                EXPECT_EQ(seen[y * 37 + x], x % 4 == 0 && y % 4 == 0 ? 3 : 0)
                    << threads << ": " << x << "," << y;

        // A stop: the samples of the pass it came in still go in, no later pass runs, the pre-pass
        // fails. Thread 0 asks for the keys after each of its pixels and the others stop at their
        // next one; on one thread the fifth answer comes in the first pass, on more it comes in
        // whichever pass thread 0 takes its fifth pixel in, or never when the other threads take
        // nearly every pixel (then the pre-pass ends as without a stop).
        SyntheticView stopped(
            37, 23, [](float, float) { return rgb(0.3f, 0.3f, 0.3f); }, threads);
        stopped.keysLeft = 5;
        ImageSampler stoppedSampler(stopped);
        CountingCache stoppedCache(stopped);
        int const ended = stoppedSampler.prerender(0.1f, 5, 0.6f, stoppedCache);
        if (ended == 0) {
            EXPECT_GE(stoppedCache.passesDone, 1) << threads;
            EXPECT_LE(stoppedCache.passesDone, 3) << threads;
            EXPECT_EQ(stoppedCache.updates, stoppedCache.passesDone - 1) << threads;
        } else {
            EXPECT_NE(threads, 1);
            EXPECT_EQ(stoppedCache.passesDone, 3) << threads;
            EXPECT_EQ(stoppedCache.updates, 3) << threads;
        }
        if (threads == 1) {
            EXPECT_EQ(ended, 0);
            EXPECT_EQ(stoppedCache.passesDone, 1);
            EXPECT_EQ(stopped.firstSamples.load(), 6);
        }
    }
}

// A pre-pass pixel may cost a whole hemisphere gather. Here the first pixel taken stays in its
// thread's hands until every other pixel of the pass is done (or a generous deadline passes):
// the other threads can finish the pass only when no pixel waits behind the slow one.
struct SlowFirstPixelView : SyntheticView {
    SlowFirstPixelView(int w, int h, int threads)
        : SyntheticView(
              w, h, [](float, float) { return rgb(0.3f, 0.3f, 0.3f); }, threads) {}
    int getcolPixel(int x, int y, vec2d const& film, RgbMulti* out, RayRoot& root, uint32_t flags) override {
        if (!slowTaken.exchange(true)) {
            std::unique_lock<std::mutex> l(m);
            othersDone = done.wait_for(l, std::chrono::seconds(10), [&] { return finished == expected - 1; });
        }
        int r = SyntheticView::getcolPixel(x, y, film, out, root, flags);
        {
            std::lock_guard<std::mutex> l(m);
            finished++;
        }
        done.notify_all();
        return r;
    }
    std::atomic<bool> slowTaken{false};
    std::mutex m;
    std::condition_variable done;
    long finished = 0;
    long expected = 0;
    bool othersDone = false;
};

TEST(Prerender, ASlowPixelHoldsNoOtherPixelBack) {
    for (int threads : {2, 4}) {
        SlowFirstPixelView view(40, 40, threads);
        view.queueBits = 4; // the rings other jobs get: up to 16 pixels a thread
        view.expected = 20 * 20;
        ImageSampler sampler(view);
        CountingCache cache(view);
        EXPECT_EQ(sampler.prerender(0.25f, 1, 0.0f, cache), 1);
        EXPECT_TRUE(view.othersDone) << threads << " threads: pixels waited behind the slow one";
        EXPECT_EQ(view.finished, 400) << threads << " threads";
    }
}

TEST(Prerender, NothingToDo) {
    SyntheticView view(8, 8, [](float, float) { return rgb(0, 0, 0); });
    ImageSampler sampler(view);
    CountingCache cache(view);
    EXPECT_EQ(sampler.prerender(0.0f, 3, 0.0f, cache), 1);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(sampler.prerender(0.25f, 0, 0.0f, cache), 1);
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0], "*** Prerendering in progress div=2 (4x4)");
    EXPECT_EQ(cache.threshold, FLT_MAX);
    EXPECT_EQ(view.firstSamples.load(), 0);
}

} // namespace
