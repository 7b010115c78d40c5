/*
 * Checks the image oversamplers at two levels against a SyntheticView that records what it is
 * asked to trace. OnePixel drives a single oversampler by hand, so positions, weights, pass times
 * and cloning can be compared with worked values. The later tests go through ImageSampler, where
 * view.kind and view.record choose the oversampler: init_pixelserver comes first, then sample_dof
 * or sample_multipass_dof. After sample_dof the screen holds weighted sums, and submit_weights
 * must turn them into colours before pixels are read.
 */
#include "sampling/image_oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sampling/image_sampler_test_support.h"
#include "render/misc_buffer.h"
#include "sampling/pixel_server_mode.h"

namespace {

AdaptiveVarianceInfo rec(int minimum, int maximum, float threshold) {
    return samplerRecord(minimum, maximum, threshold);
}

rgb white(float, float) {
    return rgb(1.0f, 1.0f, 1.0f);
}

// Drives one oversampler over one pixel as the one-pass strategy does.
struct OnePixel {
    SyntheticView view{8, 8, white};
    ImageSampler sampler{view};
    RayRoot root;
    // alloc_weights_only leaves no filtered map, so splatTarget() is the screen itself: splats add
    // up in the cleared screen map and their weights in weightMap, where the tests read them.
    OnePixel() {
        view.recordSamples = true;
        sampler.alloc_weights_only(true);
        sampler.miscBuffer->init(1, 4, 1000);
        view.initRoot(root, 0);
    }
    // setSampler must come before sample(), which goes through the sampler pointer, and
    // init_subpass before the first sample. The loop samples first because new_subpixel both
    // advances and tells whether another sub-pixel is left. The flush hands over the buffered
    // splats before a test reads the maps. No lens is set, so each pick is the pinhole.
    void run(ImageOversampler& os, int x, int y, std::vector<float>* times = nullptr) {
        os.setSampler(&sampler);
        os.new_pixel(x, y);
        os.init_subpass(root);
        RgbMulti c;
        c.h = view.screenMap.counters;
        do {
            if (times) times->push_back(os.motion_pass_time());
            os.sample(root, &c);
        } while (os.new_subpixel(root));
        sampler.miscBuffer->flush(0);
    }
};

TEST(ImageOversamplers, GridPositionsOrderAndWeights) {
    {
        OnePixel p;
        iovs_grid g(1, false, false);
        p.run(g, 3, 2);
        ASSERT_EQ(p.view.positions.size(), 1u);
        // With n = 1 the range is 0 and both offsets are 0.5, so pixel (3, 2) is sampled at its
        // centre.
        EXPECT_FLOAT_EQ(p.view.positions[0].x, 3.5f);
        EXPECT_FLOAT_EQ(p.view.positions[0].y, 2.5f);
        EXPECT_EQ(p.view.sampleFlags[0], 0x30000u);
        EXPECT_FLOAT_EQ(p.sampler.weightMap->at(3, 2).v, 1.0f);
    }
    {
        OnePixel p;
        iovs_grid g(2, false, false);
        EXPECT_FLOAT_EQ(g.weight, 0.25f);
        p.run(g, 1, 4);
        // The offsets are 0.25 and 0.75, and x changes before y because i is stepped first.
        float const e[4][2] = {{1.25f, 4.25f}, {1.75f, 4.25f}, {1.25f, 4.75f}, {1.75f, 4.75f}};
        ASSERT_EQ(p.view.positions.size(), 4u);
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(p.view.positions[k].x, e[k][0]) << k;
            EXPECT_FLOAT_EQ(p.view.positions[k].y, e[k][1]) << k;
            EXPECT_EQ(p.view.sampleFlags[k], k == 0 ? 0x30000u : 0x30020u) << k;
        }
        EXPECT_FLOAT_EQ(p.sampler.weightMap->at(1, 4).v, 1.0f); // four samples of 1/4
        rgb c;
        p.view.screenMap.getcol(1, 4, &c);
        // The screen is read without submit_weights: four white samples scaled by 1/4 already add
        // up to 1.
        EXPECT_FLOAT_EQ(c.r, 1.0f);
    }
}

TEST(ImageOversamplers, PassTimesAndProgress) {
    // Each case owns its oversampler, which the loop deletes. The expected times are k / (passes -
    // 1) with motion, so the four passes of grid 2 fall at 0, 1/3, 2/3 and 1; without motion, or
    // with one pass, they are 0.
    struct Case {
        char const* what;
        ImageOversampler* os;
        std::vector<float> times;
        int passes;
    } cases[] = {
        {"grid 2 with motion", new iovs_grid(2, false, true), {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}, 4},
        {"grid 2 without motion", new iovs_grid(2, true, false), {0.0f, 0.0f, 0.0f, 0.0f}, 4},
        {"grid 1 with motion", new iovs_grid(1, false, true), {0.0f}, 1},
        {"quasi-random 3 with motion", new iovs_quasimc(3, true), {0.0f, 0.5f, 1.0f}, 3},
        {"random 2 with motion", new iovs_random(2, true), {0.0f, 1.0f}, 2},
        {"random 1 with motion", new iovs_random(1, true), {0.0f}, 1},
    };
    for (auto& c : cases) {
        OnePixel p;
        std::vector<float> times;
        p.run(*c.os, 2, 2, &times);
        ASSERT_EQ(times.size(), c.times.size()) << c.what;
        for (size_t k = 0; k < times.size(); k++)
            EXPECT_FLOAT_EQ(times[k], c.times[k]) << c.what << " pass " << k;
        EXPECT_EQ(static_cast<int>(p.view.positions.size()), c.passes) << c.what;
        // Pixel 2 covers x from 2 up to but not including 3, for the grid offsets and the random
        // draws alike.
        for (vec2d const& pos : p.view.positions) {
            EXPECT_GE(pos.x, 2.0f);
            EXPECT_LT(pos.x, 3.0f);
        }
        int pass, passes;
        // The run has used up the sub-pixels, so init_subpass must rewind the oversampler before
        // it reports pass 1 again.
        c.os->init_subpass(p.root);
        c.os->subprogress(&pass, &passes);
        EXPECT_EQ(pass, 1) << c.what;
        EXPECT_EQ(passes, c.passes) << c.what;
        EXPECT_TRUE(c.os->supports_multipass());
        delete c.os;
    }
}

TEST(ImageOversamplers, CloneTakesTheSubPixel) {
    OnePixel p;
    iovs_grid a(3, true, false), b(3, true, false);
    a.init_subpass(p.root);
    b.init_subpass(p.root);
    // For n = 3, i starts at -2, and two steps take it to 2 with j still at -2: the third
    // sub-pixel of the first row, index 2.
    a.new_subpixel(p.root);
    a.new_subpixel(p.root);
    b.clone(&a);
    EXPECT_EQ(b.index, 2);
    EXPECT_EQ(b.xOffset, a.xOffset);
    EXPECT_EQ(b.yOffset, a.yOffset);
    iovs_random r1(4, false), r2(4, false);
    r1.init_subpass(p.root);
    r1.new_subpixel(p.root);
    r2.clone(&r1);
    // r2 takes r1's countdown, 4 - 1 = 3, without an init_subpass of its own.
    EXPECT_EQ(r2.remaining, 3);
}

TEST(ImageOversamplers, AdaptiveWithOneSampleTakesExactlyOne) {
    SyntheticView view(9, 7, white);
    view.kind = 102;
    // A maximum of 1 ends the adaptive loop after the first sample, even with a threshold of 0, so
    // the view counts one sample for each of its 63 pixels.
    view.record = rec(1, 1, 0.0f);
    ImageSampler sampler(view);
    ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
    EXPECT_EQ(sampler.sample_dof(), 1);
    sampler.submit_weights();
    EXPECT_EQ(view.samples.load(), 9 * 7);
    rgb c;
    view.screenMap.getcol(4, 3, &c);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
}

TEST(ImageOversamplers, EveryPixelOversampledMatchesCoverage) {
    // For the grid kinds the record gives the side of the grid, so 8 means 64 samples a pixel and
    // 6 means 36. Their even spread allows a tolerance of 0.07, where the kinds with random
    // positions need 0.2.
    CoverageCase cases[] = {
        {"grid 8", 101, rec(8, 8, 0.0f), 0.07},
        {"rotated grid 6", 105, rec(6, 6, 0.0f), 0.07},
        {"quasi-random 64", 103, rec(64, 64, 0.0f), 0.2},
        {"random 64", 104, rec(64, 64, 0.0f), 0.2},
        {"adaptive 32 to 64", 102, rec(32, 64, 0.01f), 0.2},
    };
    for (auto const& c : cases) {
        // The same bounds must hold whether one thread or four share the pixels.
        for (int threads : {1, 4}) {
            SyntheticView view(16, 14, diagonalEdge, threads);
            view.kind = c.kind;
            view.record = c.record;
            ImageSampler sampler(view);
            ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
            EXPECT_EQ(sampler.sample_dof(), 1) << c.what;
            sampler.submit_weights();
            for (int y = 0; y < 14; y++)
                for (int x = 0; x < 16; x++) {
                    rgb v;
                    view.screenMap.getcol(x, y, &v);
                    EXPECT_NEAR(v.r, diagonalCoverage(x, y), c.tolerance)
                        << c.what << " at " << x << "," << y;
                }
        }
    }
}

TEST(ImageOversamplers, SampleWithoutRayIsNeitherSplattedNorWeighed) {
    // No ray in the left half of every pixel: the right half's samples alone make the colour.
    SyntheticView view(5, 3, white);
    // A 2 x 2 grid samples x at 0.25 and 0.75 within the pixel, so the two samples on the left get
    // no ray.
    view.noRay = [](float x, float) { return x - std::floor(x) < 0.5f; };
    view.kind = 101;
    view.record = rec(2, 2, 0.0f);
    ImageSampler sampler(view);
    ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
    EXPECT_EQ(sampler.sample_dof(), 1);
    // Two hits of 1/4 leave a weight of 0.5 and a colour sum of 0.5, which submit_weights divides
    // to 1. The weight has to be read first, because submit_weights frees weightMap.
    EXPECT_FLOAT_EQ(sampler.weightMap->at(2, 1).v, 0.5f);
    sampler.submit_weights();
    rgb c;
    view.screenMap.getcol(2, 1, &c);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
}

// Records what the multipass strategy asks of the scene.
struct RecordingScene : ImageSamplerScene {
    int inits = 0, exits = 0;
    std::vector<float> times;
    bool frameInit() override {
        inits++;
        return true;
    }
    void frameExit() override { exits++; }
    bool setTime(float t) override {
        times.push_back(t);
        return true;
    }
};

TEST(ImageOversamplers, MultipassRendersOnePassPerSubPixelAndMovesTheTime) {
    auto gradient = [](float x, float y) { return rgb(x / 16.0f, y / 16.0f, 0.5f); };
    for (int threads : {1, 3}) {
        SyntheticView view(12, 9, gradient, threads);
        view.kind = 101;
        view.record = rec(2, 2, 0.0f);
        view.motion = 0.5f;
        ImageSampler sampler(view);
        ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
        RecordingScene scene;
        EXPECT_EQ(sampler.sample_multipass_dof(&scene), 1);
        sampler.post_submit_weights();
        // The 2 x 2 grid makes four passes. The first needs no setTime, and there is one frameExit
        // fewer than frameInit.
        EXPECT_EQ(scene.inits, 4);
        EXPECT_EQ(scene.exits, 3);
        ASSERT_EQ(scene.times.size(), 3u);
        // The pass times 1/3, 2/3 and 1 are multiplied by the view's motion of 0.5.
        EXPECT_FLOAT_EQ(scene.times[0], 0.5f / 3.0f);
        EXPECT_FLOAT_EQ(scene.times[1], 1.0f / 3.0f);
        EXPECT_FLOAT_EQ(scene.times[2], 0.5f);
        EXPECT_EQ(sampler.multipassOversamplers, nullptr);
        // A linear scene's mean over the 2 x 2 offsets is its value at the pixel centre.
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 12; x++) {
                rgb c;
                view.screenMap.getcol(x, y, &c);
                EXPECT_NEAR(c.r, (x + 0.5f) / 16.0f, 1e-6) << x << "," << y;
                EXPECT_NEAR(c.g, (y + 0.5f) / 16.0f, 1e-6) << x << "," << y;
            }
    }
}

TEST(ImageOversamplers, MultipassWithoutAnimatedSceneStopsWhenTheTimeMoves) {
    SyntheticView view(6, 4, white);
    view.kind = 101;
    view.record = rec(2, 2, 0.0f);
    view.motion = 1.0f;
    ImageSampler sampler(view);
    ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
    // The second pass would move the time to 1/3, which needs a scene; with none the call fails
    // and the count stays at one pass of 24 samples.
    EXPECT_EQ(sampler.sample_multipass_dof(nullptr), 0);
    EXPECT_EQ(view.samples.load(), 6 * 4); // the first pass ran

    // Without motion every pass has time 0 and no scene is needed.
    SyntheticView still(6, 4, white);
    still.kind = 101;
    still.record = rec(2, 2, 0.0f);
    ImageSampler s2(still);
    ASSERT_TRUE(s2.init_pixelserver(PixelServerMeta()));
    EXPECT_EQ(s2.sample_multipass_dof(nullptr), 1);
    // Four passes of 24 pixels, 96 samples in all.
    EXPECT_EQ(still.samples.load(), 4 * 6 * 4);
}

TEST(ImageOversamplers, MultipassWithAdaptiveKindRunsTheOnePassStrategy) {
    auto gradient = [](float x, float) { return rgb(x / 16.0f, 0.0f, 0.0f); };
    std::vector<float> images[2];
    for (int mode = 0; mode < 2; mode++) {
        SyntheticView view(8, 5, gradient);
        // The adaptive kind answers false to supports_multipass(), since it runs its whole loop
        // inside one sample() call.
        view.kind = 102;
        view.record = rec(4, 4, 0.0f);
        ImageSampler sampler(view);
        ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
        if (mode == 0) {
            EXPECT_EQ(sampler.sample_dof(), 1);
            sampler.submit_weights();
        } else {
            // No submit_weights follows here: the multipass call must leave a finished image on
            // the screen by itself.
            EXPECT_EQ(sampler.sample_multipass_dof(nullptr), 1);
        }
        for (int x = 0; x < 8; x++) {
            rgb c;
            view.screenMap.getcol(x, 2, &c);
            images[mode].push_back(c.r);
        }
    }
    // The comparison is exact, so both modes must take the same samples and not merely come close
    // in their means.
    EXPECT_EQ(images[0], images[1]);
}

} // namespace
