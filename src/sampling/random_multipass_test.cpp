/*
 * Runs the random sub-frame strategy on a synthetic view of constant white and checks pixel
 * coverage, scene times and the final image. Because the colour is constant, a finished pixel must
 * come out as 1 whatever the random order, jitter or thread count. The image is compared only
 * after post_submit_weights().
 */
#include "sampling/random_multipass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sampling/image_sampler_test_support.h"

namespace {

// Records each time it is given and never fails, so a test can compare the whole sequence.
struct TimeScene : ImageSamplerScene {
    std::vector<float> times;
    bool frameInit() override { return true; }
    void frameExit() override {}
    bool setTime(float t) override {
        times.push_back(t);
        return true;
    }
};

rgb white(float, float) {
    return rgb(1.0f, 1.0f, 1.0f);
}

void expectWhite(SyntheticView& view) {
    for (int y = 0; y < view.win.y1; y++)
        for (int x = 0; x < view.win.x1; x++) {
            rgb c;
            view.screenMap.getcol(x, y, &c);
            EXPECT_FLOAT_EQ(c.r, 1.0f) << x << "," << y;
        }
}

// With one frame in all, the null scene is accepted although motion blur is on, and no sub-frame
// line is printed.
TEST(RandomMultipass, OneSubframeRendersEveryPixelOnceAtTimeZero) {
    SyntheticView view(11, 7, white);
    view.kind = 106;
    view.record = samplerRecord(1, 1, 0.0f);
    view.motion = 1.0f;
    ImageSampler sampler(view);
    EXPECT_EQ(sampler.sample_random_multipass(nullptr), 1);
    sampler.post_submit_weights();
    EXPECT_EQ(view.samples.load(), 11 * 7);
    EXPECT_TRUE(view.lines.empty());
    expectWhite(view);
}

TEST(RandomMultipass, PassesOfSubframesMoveTheSceneTime) {
    for (int threads : {1, 3}) {
        SyntheticView view(13, 6, white, threads);
        view.kind = 106;
        view.record = samplerRecord(2, 3, 0.0f); // two passes of three sub-frames
        view.motion = 2.0f;
        view.recordSamples = true;
        ImageSampler sampler(view);
        TimeScene scene;
        EXPECT_EQ(sampler.sample_random_multipass(&scene), 1);
        sampler.post_submit_weights();
        ASSERT_EQ(view.lines.size(), 6u);
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(view.lines[k], "*** Subframe " + std::to_string(k + 1) + "/6");
        ASSERT_EQ(scene.times.size(), 6u);
        // The times are k / 5 scaled by the motion of 2: 0, 0.4, 0.8, 1.2, 1.6 and 2.
        for (int k = 0; k < 6; k++)
            EXPECT_FLOAT_EQ(scene.times[k], k / 5.0f * 2.0f);
        // Each pass covers every pixel once: 2 x 78 samples, every pixel twice.
        ASSERT_EQ(view.positions.size(), 2u * 13u * 6u);
        std::vector<int> hits(13 * 6, 0);
        for (vec2d const& p : view.positions)
            hits[static_cast<int>(p.y) * 13 + static_cast<int>(p.x)]++;
        // The total alone could hide a pixel missed in one place and doubled in another; minimum
        // and maximum both at 2 rule that out.
        EXPECT_EQ(*std::min_element(hits.begin(), hits.end()), 2);
        EXPECT_EQ(*std::max_element(hits.begin(), hits.end()), 2);
        expectWhite(view);
    }
}

// Two sub-frames need a scene time, so the null scene fails the call before the first sample is
// traced.
TEST(RandomMultipass, NeedsAnAnimatedSceneOnceTheTimeMoves) {
    SyntheticView view(5, 5, white);
    view.kind = 106;
    view.record = samplerRecord(1, 2, 0.0f);
    view.motion = 1.0f;
    ImageSampler sampler(view);
    EXPECT_EQ(sampler.sample_random_multipass(nullptr), 0);
    EXPECT_EQ(view.samples.load(), 0);
}

} // namespace
