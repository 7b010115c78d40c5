#include "sampling/kd_sampler.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

KdOrtoSpace box(float x0, float y0, float x1, float y1) {
    return KdOrtoSpace{{x0, y0, 0.0f}, {x1, y1, 0.0f}, 2};
}

struct FnSampler : KdSampler {
    std::function<float(float, float)> f;
    int calls = 0;
    float doSample(float const* p, float const*, int) override {
        calls++;
        return f(p[0], p[1]);
    }
};

TEST(KdSampler, GridCountsAndOrder) {
    uint64_t c[2];
    KdSamplerBase::splitSamplesUniformly(box(0, 0, 1, 0.25f), 16, c);
    EXPECT_EQ(c[0], 8u);
    EXPECT_EQ(c[1], 2u);
    KdSamplerBase::splitSamplesUniformly(box(0, 0, 0.01f, 1), 4, c);
    EXPECT_EQ(c[0], 1u) << "at least one cell a side";

    uint64_t idx[2] = {0, 0}, counts[2] = {2, 2};
    std::vector<std::pair<int, int>> seen{{0, 0}};
    while (KdSamplerBase::counterStep(2, idx, counts))
        seen.emplace_back(int(idx[0]), int(idx[1]));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));

    // Cell centres, axis 0 fastest, and the statistics of their values.
    FnSampler s;
    s.f = [](float x, float y) { return x + 10.0f * y; };
    uint64_t g[2] = {4, 2};
    s.addUniformSamples(box(0, 0, 1, 1), g);
    ASSERT_EQ(s.sampleCount(), 8u);
    EXPECT_FLOAT_EQ(s.sample(1)[1], 0.375f);
    EXPECT_FLOAT_EQ(s.sample(4)[2], 0.75f);
    KdSamplerBase::MinMaxAvgVar st;
    s.computeStats(st, 0, s.sampleCount());
    EXPECT_FLOAT_EQ(st.minimum, 0.125f + 2.5f);
    EXPECT_FLOAT_EQ(st.maximum, 0.875f + 7.5f);
    EXPECT_NEAR(st.sum, 4 * (2.5 + 7.5) + 2 * 2.0, 1e-5);
}

TEST(KdSampler, SplitSearch) {
    // One slice: no candidate, the result stays as it was.
    {
        FnSampler s;
        s.f = [](float x, float) { return x; };
        uint64_t g[2] = {4, 1};
        s.addUniformSamples(box(0, 0, 1, 1), g);
        KdSamplerBase::MinMaxResult r;
        r.split = {-1.0f, 0.0f, 7};
        s.findXSplit(r, s.sampleCount());
        EXPECT_EQ(r.split.index, 7u);
        EXPECT_EQ(r.split.score, -1.0f);
    }
    // A constant function: the cut nearest an end, its side toward the larger part.
    {
        FnSampler s;
        s.f = [](float, float) { return 2.0f; };
        uint64_t g[2] = {1, 8};
        s.addUniformSamples(box(0, 0, 1, 1), g);
        KdSamplerBase::MinMaxResult r;
        r.split = {-3.4e38f, 0.0f, 4};
        s.findXSplit(r, 1);
        // h = 7: f = 1, s0 = 1 (the lower part holds nearly everything).
        EXPECT_EQ(r.split.index, 7u);
        EXPECT_FLOAT_EQ(r.split.score, 1.0f);
        EXPECT_EQ(r.split.side, 1.0f);
    }
    // A step along x: the search cuts x. The candidate's own sample belongs to both sides, so
    // the flat part ends one cell before the step: the cut lies between the centres of columns 5
    // and 6 of 8.
    {
        FnSampler s;
        s.f = [](float x, float y) { return (x < 0.875f ? 1.0f : 9.0f) + 0.01f * y; };
        uint64_t g[2] = {8, 8};
        s.addUniformSamples(box(0, 0, 1, 1), g);
        int axis = -1;
        float pos = s.findGridMinMaxSplit(2, g, axis, 0.0f);
        EXPECT_EQ(axis, 0);
        EXPECT_FLOAT_EQ(pos, 0.75f);
        // The samples end ordered with the chosen axis slowest.
        EXPECT_EQ(s.sample(0)[1], s.sample(7)[1]);
        EXPECT_LT(s.sample(7)[1], s.sample(8)[1]);
        // A bias moves the cut toward the flatter (lower) part's side.
        FnSampler t;
        t.f = s.f;
        t.addUniformSamples(box(0, 0, 1, 1), g);
        EXPECT_FLOAT_EQ(t.findGridMinMaxSplit(2, g, axis, 0.2f), 0.7f * 0.6875f + 0.3f * 0.8125f);
    }
}

TEST(KdSampler, TriangleMode) {
    EXPECT_FLOAT_EQ(KdSampler::triangleModeBoxAcrossArea(box(0.1f, 0.1f, 0.3f, 0.5f)), 0.08f);
    EXPECT_NEAR(KdSampler::triangleModeBoxAcrossArea(box(0.4f, 0.4f, 0.6f, 0.6f)), 0.02f, 1e-6f);
    EXPECT_TRUE(KdSampler::triangleModeMoreSplitIsOutTest(box(0.5f, 0.0f, 1, 1), 1, 0.6f));
    EXPECT_FALSE(KdSampler::triangleModeMoreSplitIsOutTest(box(0.5f, 0.0f, 1, 1), 1, 0.4f));
    KdSampler s;
    s.flags = KdSampler::TriangleMode;
    KdOrtoSpace b = box(0.4f, 0.0f, 1.0f, 1.0f);
    s.triangleModeSplit(b, 1, 0.4f, 0);
    EXPECT_FLOAT_EQ(b.upper[0], 0.6f);
    EXPECT_FLOAT_EQ(b.upper[1], 0.6f);
    KdSampler plain;
    KdOrtoSpace c = box(0.4f, 0.0f, 1.0f, 1.0f);
    plain.triangleModeSplit(c, 1, 0.4f, 0);
    EXPECT_EQ(c.upper[0], 1.0f) << "outside triangle mode nothing is clipped";
}

TEST(KdSampler, BitmapCacheRoundTrip) {
    FnSampler s;
    s.f = [](float x, float y) { return x * 100.0f + y; };
    uint64_t g[2] = {6, 4};
    KdOrtoSpace b = box(0, 0, 1, 1);
    s.addUniformSamples(b, g);
    KdBitmapCache* cache = KdBitmapCache::alloc(g);
    ASSERT_TRUE(cache);
    EXPECT_FALSE(s.copyUniformSamplesToBitmap(nullptr, b));
    ASSERT_TRUE(s.copyUniformSamplesToBitmap(cache, b));
    // Reading a block back gives the values and centres the function gave.
    KdSampler t;
    uint64_t block[2] = {2, 3};
    t.addSamplesFromBitmap(cache, vec2di{3, 1}, block);
    ASSERT_EQ(t.sampleCount(), 6u);
    for (uint64_t i = 0; i < 6; i++) {
        float const* p = t.sample(i);
        EXPECT_FLOAT_EQ(p[0], s.f(p[1], p[2])) << i;
    }
    EXPECT_FLOAT_EQ(t.sample(0)[1], 3.5f / 6.0f);
    EXPECT_FLOAT_EQ(t.sample(2)[2], 2.5f / 4.0f);
    cache->used();
    cache->used();
    cache->free();
    EXPECT_EQ(cache->useCount, 1);
    cache->free(); // the last user deletes it (the sanitizer build sees a leak otherwise)
}

} // namespace
