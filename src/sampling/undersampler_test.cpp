#include "sampling/undersampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "sampling/image_oversampler.h"
#include "sampling/image_sampler_test_support.h"

namespace {

// A gentle ramp: neighbouring pixels differ by 0.02 across and 0.01 down.
rgb gentleRamp(float x, float y) {
    return rgb(0.02f * x + 0.01f * y, 0.5f, 0.3f - 0.01f * y);
}

// Flat left of x = 4.5, steep (0.3 a pixel) to its right.
rgb kneeRamp(float x, float) {
    float v = x < 4.5f ? 0.01f * x : 0.045f + 0.3f * (x - 4.5f);
    return rgb(v, v, v);
}

struct Undersampled {
    std::unique_ptr<SyntheticView> view;
    std::unique_ptr<ImageSampler> sampler;

    Undersampled(int w, int h, SyntheticView::SceneFunction f, float threshold, bool edge, int threads = 1)
        : view(new SyntheticView(w, h, std::move(f), threads)) {
        view->recordSamples = true;
        view->detector.undersampleThreshold = threshold;
        view->detector.undersampleEdge = edge ? 1 : 0;
        sampler.reset(new ImageSampler(*view));
        sampler->init_pixelserver(PixelServerMeta());
    }
    int count(uint8_t mark) const {
        int n = 0;
        for (int y = 0; y < view->mask.height(); y++)
            for (int x = 0; x < view->mask.width(); x++)
                n += view->mask.at(x, y).v == mark;
        return n;
    }
    rgb pixel(int x, int y) const {
        rgb c;
        view->screenMap.getcol(x, y, &c);
        return c;
    }
    // No pixel was traced twice.
    bool tracedOnce() const {
        std::set<int> seen(view->firstPixels.begin(), view->firstPixels.end());
        return seen.size() == view->firstPixels.size();
    }
};

TEST(Undersampler, FirstBlockSize) {
    struct Case {
        int w, h, step, block;
    } cases[] = {
        {640, 400, 4, 256}, // doubles until it would pass the height, stopping at the width
        {9, 9, 4, 8},       {17, 17, 8, 16}, {400, 640, 4, 256}, // a tall view stops at the width
        {3, 5, 4, 2}, // a step not below the width is taken as it is
    };
    for (Case const& c : cases)
        EXPECT_EQ(undersampleFirstBlock(c.w, c.h, c.step), c.block)
            << c.w << "x" << c.h << " step " << c.step;
}

// What is traced and what is interpolated, worked out level by level for small views: the
// lines of the 4-grid (or 8-grid) hold the traced pixels; blocks wholly inside the view whose
// samples agree get their interiors interpolated; with the edge flag off the block borders keep
// mask 0 and are traced at the last level.
TEST(Undersampler, TracesTheCoarseGridAndWhatTheConditionsAskFor) {
    struct Case {
        char const* what;
        int size, step;
        SyntheticView::SceneFunction scene;
        float threshold;
        bool edge;
        int traced, filled;
    } cases[] = {
        // 13 grid points down to level 2, 32 border pixels at level 1; four 3x3 interiors.
        {"ramp, corners", 9, 4, gentleRamp, 0.5f, false, 45, 36},
        // The three rows and columns of the 4-grid; four 3x3 interiors.
        {"ramp, borders", 9, 4, gentleRamp, 0.5f, true, 45, 36},
        // Only the two left blocks agree; the right ones are split at level 2, which traces two
        // grid points and eight border pixels, and their centres are traced last.
        {"knee, borders", 9, 4, kneeRamp, 0.2f, true, 63, 18},
        // The 8-grid lines of 17 pixels; four 7x7 interiors.
        {"ramp, step 8", 17, 8, gentleRamp, 0.5f, true, 93, 196},
        {"ramp, step 8, corners", 17, 8, gentleRamp, 0.5f, false, 93, 196},
        // No threshold: nothing is ever interpolated.
        {"threshold 0", 9, 4, gentleRamp, 0.0f, true, 81, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Undersampled r(c.size, c.size, c.scene, c.threshold, c.edge);
        ASSERT_EQ(r.sampler->sample_undersample(c.step), 1);
        EXPECT_EQ(r.view->firstSamples.load(), c.traced);
        EXPECT_EQ(r.count(1), c.traced);
        EXPECT_EQ(r.count(2), c.filled);
        EXPECT_EQ(r.count(0), 0);
        EXPECT_TRUE(r.tracedOnce());
        // Traced pixels hold their sample; interpolated ones lie on the ramp.
        for (int y = 0; y < c.size; y++)
            for (int x = 0; x < c.size; x++) {
                rgb want = c.scene(x + 0.5f, y + 0.5f), got = r.pixel(x, y);
                float tolerance = r.view->mask.at(x, y).v == 2 ? 1e-5f : 0.0f;
                EXPECT_NEAR(got.r, want.r, tolerance) << x << "," << y;
                EXPECT_NEAR(got.g, want.g, tolerance) << x << "," << y;
                EXPECT_NEAR(got.b, want.b, tolerance) << x << "," << y;
            }
    }
}

// Interpolated blocks never hide an edge: every pixel whose colour differs from a neighbour's is
// traced, and the picture is the one a full trace gives. A straight edge already splits the
// corners of every block it crosses; a thin stripe passes between the corners of 8-blocks and is
// caught by the block borders. (Detail that touches no border of a block is lost: the price of
// undersampling.)
TEST(Undersampler, EveryPixelNextToASharpEdgeIsTraced) {
    struct Case {
        char const* what;
        SyntheticView::SceneFunction scene;
    } cases[] = {
        {"diagonal", diagonalEdge},
        {"stripe", [](float, float y) { return y > 4.0f && y < 6.0f ? rgb(1, 1, 1) : rgb(0, 0, 0); }},
    };
    int w = 40, h = 33;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Undersampled r(w, h, c.scene, 0.1f, true);
        ASSERT_EQ(r.sampler->sample_undersample(8), 1);
        EXPECT_GT(r.count(2), w * h / 2); // most of the picture is flat
        auto at = [&](int x, int y) { return c.scene(x + 0.5f, y + 0.5f).r; };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool nextToEdge =
                    (x > 0 && at(x - 1, y) != at(x, y)) || (x + 1 < w && at(x + 1, y) != at(x, y)) ||
                    (y > 0 && at(x, y - 1) != at(x, y)) || (y + 1 < h && at(x, y + 1) != at(x, y));
                if (nextToEdge) {
                    EXPECT_EQ(r.view->mask.at(x, y).v, 1) << x << "," << y;
                }
                EXPECT_NEAR(r.pixel(x, y).r, at(x, y), 1e-6f) << x << "," << y;
            }
    }
}

// Where the camera gives no ray there is no colour to blend: such pixels are all traced and
// keep the "not set" mark, even where all four corners of a block agree in having none.
TEST(Undersampler, PixelsWithoutARayAreNeverInterpolated) {
    for (bool edge : {false, true}) {
        SCOPED_TRACE(edge);
        Undersampled r(9, 9, gentleRamp, 0.5f, edge);
        r.view->noRay = [](float x, float) { return x > 5.0f; }; // columns 5 to 8
        ASSERT_EQ(r.sampler->sample_undersample(4), 1);
        EXPECT_EQ(r.count(2), 18); // the two left blocks
        RgbMulti c;
        c.h = r.view->screenMap.counters;
        for (int y = 0; y < 9; y++)
            for (int x = 5; x < 9; x++) {
                EXPECT_EQ(r.view->mask.at(x, y).v, 1) << x << "," << y;
                r.view->screenMap.getcol(x, y, &c);
                EXPECT_FALSE(sampleIsSet(c)) << x << "," << y;
            }
    }
}

// With step 1 no block is ever interpolated: the image is that of the one-pass sampler, bit for
// bit, also after the edge antialiaser.
TEST(Undersampler, StepOneIsTheSimpleSampler) {
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        Undersampled simple(23, 17, diagonalEdge, 0.5f, true), under(23, 17, diagonalEdge, 0.5f, true);
        simple.view->kind = under.view->kind = kind;
        ASSERT_EQ(simple.sampler->sample_simple(), 1);
        ASSERT_EQ(under.sampler->sample_undersample(1), 1);
        EXPECT_EQ(under.view->firstSamples.load(), 23 * 17);
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 23; x++) {
                rgb a = simple.pixel(x, y), b = under.pixel(x, y);
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
            }
    }
}

// However the threads share the levels, every pixel is traced or interpolated exactly once and
// the same ones are interpolated.
TEST(Undersampler, EveryPixelFinishedOnceOnAnyThreadCount) {
    std::vector<uint8_t> reference;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        Undersampled r(
            53, 37, [](float x, float y) { return x * x + y > 900.0f ? rgb(1, 1, 1) : gentleRamp(x, y); },
            0.1f, true, threads);
        ASSERT_EQ(r.sampler->sample_undersample(4), 1);
        EXPECT_EQ(r.count(0), 0);
        EXPECT_TRUE(r.tracedOnce());
        EXPECT_EQ(r.view->firstSamples.load(), r.count(1));
        EXPECT_GT(r.count(2), 0);
        std::vector<uint8_t> mask;
        for (int y = 0; y < 37; y++)
            for (int x = 0; x < 53; x++)
                mask.push_back(r.view->mask.at(x, y).v);
        if (reference.empty())
            reference = mask;
        else
            EXPECT_EQ(mask, reference);
    }
}

// The pre-pass form stops at the step: each point of the step's grid traced once, as a pre-pass
// ray, with nothing interpolated and the screen left alone.
TEST(Undersampler, PrepassTracesTheStepGridOnly) {
    Undersampled r(17, 17, gentleRamp, 0.5f, true, 3);
    ASSERT_TRUE(r.view->allocXtras(true));
    EXPECT_EQ(r.sampler->undersampleProgressive(4, false, true, false, false), 1);
    EXPECT_EQ(r.view->firstSamples.load(), 25);
    EXPECT_TRUE(r.tracedOnce());
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 17; x++) {
            EXPECT_EQ(r.view->mask.at(x, y).v, x % 4 == 0 && y % 4 == 0 ? 1 : 0) << x << "," << y;
            EXPECT_EQ(r.pixel(x, y).r, 0.0f);
        }
    for (uint32_t flags : r.view->sampleFlags)
        EXPECT_EQ(flags, static_cast<uint32_t>(sampleFlagsPrepass));
}

// A blocked render window: grid points outside it are not traced and blocks reaching its right
// or bottom edge are not interpolated.
TEST(Undersampler, StaysInsideTheWindow) {
    Undersampled r(20, 20, gentleRamp, 0.5f, true);
    r.view->win = ScreenWindow{2, 15, 3, 12};
    ASSERT_EQ(r.sampler->sample_undersample(4), 1);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            bool in = x >= 2 && x < 15 && y >= 3 && y < 12;
            EXPECT_EQ(r.view->mask.at(x, y).v != 0, in) << x << "," << y;
        }
    // Of the 4-blocks only (4, 4) and (8, 4) fit: one at x = 12 or y = 8 would reach the
    // window's edge. Of the 2-blocks (x from 2 to 12, y from 4 to 8) the eight inside those two
    // are already filled; the other ten get their centre.
    EXPECT_EQ(r.count(2), 2 * 9 + 10);
    EXPECT_EQ(r.view->firstSamples.load(), 13 * 9 - 28);
}

// A stop asked for by the user ends the levels: the strategy fails and leaves pixels untraced.
TEST(Undersampler, StoppedByTheUser) {
    for (int threads : {1, 3}) {
        // The user stops after 200 samples, in the level of 4-blocks, which traces the 540
        // pixels of the 4-grid's lines; thread 0 sees it at its next poll, at the latest between
        // two levels.
        SyntheticView* shown = nullptr;
        std::atomic<int> left{200};
        Undersampled r(
            40, 30,
            [&](float x, float y) {
                if (left.fetch_sub(1) == 1) shown->keysLeft = 0;
                return gentleRamp(x, y);
            },
            0.0f, true, threads);
        shown = r.view.get();
        EXPECT_EQ(r.sampler->sample_undersample(4), 0) << threads;
        EXPECT_LE(r.view->firstSamples.load(), 540) << threads;
    }
    Undersampled dof(40, 30, gentleRamp, 0.0f, true);
    dof.view->kind = 103;
    dof.view->record = samplerRecord(4, 4, 0.0f);
    dof.view->keysLeft = 100;
    EXPECT_EQ(dof.sampler->sample_undersample_dof(4), 0);
}

// The depth-of-field form oversamples every traced pixel into the filtered map; once the
// interpolated pixels are splatted too and the weights divided out, the ramp is back.
TEST(Undersampler, DepthOfFieldFormKeepsTheRamp) {
    Undersampled r(17, 17, gentleRamp, 0.5f, true);
    r.view->kind = 101; // a 2x2 grid of samples
    r.view->record = samplerRecord(2, 2, 0.0f);
    ASSERT_EQ(r.sampler->sample_undersample_dof(8), 1);
    EXPECT_EQ(r.sampler->dofOversamplers, nullptr);
    EXPECT_EQ(r.count(2), 196);
    EXPECT_EQ(r.view->samples.load(), 93 * 4);
    r.sampler->filter_undersampled();
    r.sampler->submit_weights();
    for (int y = 2; y < 15; y++)
        for (int x = 2; x < 15; x++) {
            rgb want = gentleRamp(x + 0.5f, y + 0.5f), got = r.pixel(x, y);
            EXPECT_NEAR(got.r, want.r, 0.02f) << x << "," << y;
            EXPECT_NEAR(got.b, want.b, 0.02f) << x << "," << y;
        }
}

// Whole-image passes, each undersampled: the sum of the passes is the ramp, every pass traces
// the same pixels.
TEST(Undersampler, MultipassFormAccumulatesThePasses) {
    Undersampled r(17, 17, gentleRamp, 0.5f, true);
    r.view->kind = 101;
    r.view->record = samplerRecord(2, 2, 0.0f);
    ASSERT_EQ(r.sampler->sample_undersample_multipass_dof(nullptr, 8), 1);
    EXPECT_EQ(r.sampler->multipassOversamplers, nullptr);
    EXPECT_EQ(r.sampler->accumulation, nullptr);
    EXPECT_EQ(r.view->samples.load(), 93 * 4);
    for (int y = 2; y < 15; y++)
        for (int x = 2; x < 15; x++) {
            rgb want = gentleRamp(x + 0.5f, y + 0.5f), got = r.pixel(x, y);
            EXPECT_NEAR(got.r, want.r, 0.02f) << x << "," << y;
            EXPECT_NEAR(got.b, want.b, 0.02f) << x << "," << y;
        }
}

} // namespace
