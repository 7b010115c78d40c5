/*
 * Drives the image sampler over a synthetic view, whose colour is a function of the film position,
 * and compares what reaches the screen, the maps, the printed lines and the preview with values
 * worked out by hand. The buffer tests write sums, weights and mask values straight into the
 * bitmaps, run one operation and read the result, so no sampling strategy is involved. The
 * finishing tests run the one-sample strategies or post_classic with a chosen antialiaser and look
 * at the return value, the messages and the number of samples taken. The view is constructed
 * before the sampler in each test because the sampler keeps a reference to it.
 */
#include "sampling/image_sampler.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "sampling/antialiaser.h"
#include "sampling/image_oversampler.h"
#include "sampling/image_sampler_test_support.h"
#include "render/misc_buffer.h"
#include "sampling/pixel_server_mode.h"

namespace {

rgb black(float, float) {
    return rgb(0.0f, 0.0f, 0.0f);
}

// Only the first colour entry receives c; the other entries stay as clear() left them.
void putColour(BitmapMultiChannel* map, int x, int y, rgb c) {
    RgbMulti m;
    m.h = map->counters;
    m.clear();
    m.c[0] = c;
    map->putcol(x, y, m);
}

rgb screenColour(SyntheticView& v, int x, int y) {
    rgb c;
    v.screenMap.getcol(x, y, &c);
    return c;
}

// The cases lie side by side in a bitmap one pixel high, so i is both the case number and the x
// coordinate.
TEST(ImageSamplerBuffers, SubmitWeightsNormalisesAndClearsWhatIsNotFinite) {
    float inf = std::numeric_limits<float>::infinity();
    float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        rgb sum;
        float weight;
        rgb expected;
    } cases[] = {
        {rgb(2.0f, 4.0f, 6.0f), 2.0f, rgb(1.0f, 2.0f, 3.0f)},   // divided by the weight
        {rgb(0.5f, 0.25f, 0.5f), 0.0f, rgb(0.5f, 0.25f, 0.5f)}, // no weight: kept unscaled
        {rgb(inf, 1.0f, 1.0f), 1.0f, rgb(0.0f, 0.0f, 0.0f)},    // infinite mean: cleared
        {rgb(nan, 0.0f, 0.0f), 1.0f, rgb(0.0f, 0.0f, 0.0f)},    // not a number: cleared
        {rgb(-1.0f, 2.0f, 3.0f), 1.0f, rgb(0.0f, 2.0f, 3.0f)},  // negative channel raised to 0
        {rgb(-inf, 1.0f, 1.0f), 1.0f, rgb(0.0f, 0.0f, 0.0f)},   // minus infinity: cleared
    };
    int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    SyntheticView view(n, 1, black);
    ImageSampler sampler(view);
    // This creates the filtered map and the weight map together; both pointers are null until
    // then, so the sums and weights can only be written after it.
    ASSERT_TRUE(sampler.alloc_filteredmap());
    for (int i = 0; i < n; i++) {
        putColour(sampler.filteredMap, i, 0, cases[i].sum);
        sampler.weightMap->at(i, 0).v = cases[i].weight;
    }
    // The maps are gone after this call, which is why the results are read from the screen.
    sampler.submit_weights();
    EXPECT_EQ(sampler.weightMap, nullptr);
    EXPECT_EQ(sampler.filteredMap, nullptr);
    for (int i = 0; i < n; i++) {
        rgb c = screenColour(view, i, 0);
        EXPECT_FLOAT_EQ(c.r, cases[i].expected.r) << "case " << i;
        EXPECT_FLOAT_EQ(c.g, cases[i].expected.g) << "case " << i;
        EXPECT_FLOAT_EQ(c.b, cases[i].expected.b) << "case " << i;
    }
}

// Each pass adds its own mean times the pass weight. Pixel 0 gets 2 / 2 * 0.5 = 0.5 from the first
// pass and 3 / 1 * 0.5 = 1.5 from the second, which makes 2.
TEST(ImageSamplerBuffers, AddWeightsMakesTheWeightedMeanOfPasses) {
    SyntheticView view(2, 1, black);
    ImageSampler sampler(view);
    // The passes are added to what the screen already holds, so it has to start at zero.
    view.screenMap.clear();
    ASSERT_TRUE(sampler.alloc_filteredmap());
    // Pass 1: pixel 0 summed 2 over weight 2 (mean 1); pixel 1 has no weight and adds as it is.
    putColour(sampler.filteredMap, 0, 0, rgb(2.0f, 2.0f, 2.0f));
    sampler.weightMap->at(0, 0).v = 2.0f;
    putColour(sampler.filteredMap, 1, 0, rgb(0.25f, 0.25f, 0.25f));
    sampler.add_weights(0.5f);
    // The weight and the sum must both be back at zero, or the second pass would count the first
    // one again.
    EXPECT_EQ(sampler.weightMap->at(0, 0).v, 0.0f);
    rgb cleared;
    sampler.filteredMap->getcol(0, 0, &cleared);
    EXPECT_EQ(cleared.r, 0.0f);
    // Pass 2: pixel 0 mean 3, negative green raised to 0.
    putColour(sampler.filteredMap, 0, 0, rgb(3.0f, -3.0f, 3.0f));
    sampler.weightMap->at(0, 0).v = 1.0f;
    sampler.add_weights(0.5f);
    rgb p0 = screenColour(view, 0, 0);
    EXPECT_FLOAT_EQ(p0.r, 2.0f); // 0.5 * 1 + 0.5 * 3
    // The first pass leaves 0.5 here. The second pass has a mean of -3, which is raised to 0
    // before it is added and so takes nothing away.
    EXPECT_FLOAT_EQ(p0.g, 0.5f);
    rgb p1 = screenColour(view, 1, 0);
    // Without a weight the sum is not multiplied by the pass weight either; scaling would have
    // given 0.125. The second pass finds the pixel cleared and adds nothing.
    EXPECT_FLOAT_EQ(p1.r, 0.25f);
    sampler.post_submit_weights();
    EXPECT_EQ(sampler.weightMap, nullptr);
}

TEST(ImageSamplerBuffers, InterpolatedPixelsGetTheirFilteredWeight) {
    SyntheticView view(3, 2, black);
    // Besides making the mask this zeroes it, so pixel (2, 1), which has a colour but is never
    // marked, stands for the pixels with mask value 0.
    view.allocXtras(true);
    ImageSampler sampler(view);
    putColour(&view.screenMap, 0, 0, rgb(0.6f, 0.6f, 0.6f));
    putColour(&view.screenMap, 1, 0, rgb(0.8f, 0.8f, 0.8f));
    putColour(&view.screenMap, 2, 1, rgb(0.4f, 0.4f, 0.4f));
    RgbMulti unset;
    unset.h = view.screenMap.counters;
    unset.clear();
    // Marks the colour as one that was never sampled, so that pixel (1, 1) differs from an
    // interpolated pixel that is merely black.
    sampleUnset(unset);
    view.screenMap.putcol(1, 1, unset);
    view.mask.at(0, 0).v = 2; // interpolated: splatted
    view.mask.at(1, 0).v = 1; // traced (an edge): left alone
    view.mask.at(1, 1).v = 2; // interpolated but never set: left alone
    ASSERT_TRUE(sampler.alloc_filteredmap());
    sampler.filter_undersampled();
    rgb c;
    sampler.filteredMap->getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 0.6f);
    EXPECT_FLOAT_EQ(sampler.weightMap->at(0, 0).v, 1.0f);
    // One pixel for each reason to be skipped: traced, never set and unmarked. Their zero weights
    // also show that the splat of (0, 0) stayed within its own pixel.
    for (auto p : {std::make_pair(1, 0), std::make_pair(1, 1), std::make_pair(2, 1)}) {
        sampler.filteredMap->getcol(p.first, p.second, &c);
        EXPECT_EQ(c.r, 0.0f);
        EXPECT_EQ(sampler.weightMap->at(p.first, p.second).v, 0.0f);
    }
}

// An antialiaser or oversampler whose sample records could not be allocated would leave pixels
// without their samples: the strategy fails and says why instead.
TEST(ImageSamplerFinish, SamplerWithoutItsRecordsFailsWithAMessage) {
    // Only the answer of ready() is changed, so the failure path runs without memory really being
    // short.
    struct Unready : AntialiaserNone {
        using AntialiaserNone::AntialiaserNone;
        bool ready() const override { return false; }
    };
    struct UnreadyOversampler : iovs_random {
        UnreadyOversampler() : iovs_random(4, false) {}
        bool ready() const override { return false; }
    };
    struct View : SyntheticView {
        using SyntheticView::SyntheticView;
        Antialiaser* create_antialiaser(ImageSampler const* s) override { return new Unready(s); }
        ImageOversampler* create_imagesampler() override { return new UnreadyOversampler; }
    };
    const char* const line = "!!! Not enough memory for the sample records of the image sampler";
    // With three threads the view also has a thread group. The message must still appear once in
    // all, not once per thread.
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        View view(4, 3, black, threads);
        ImageSampler sampler(view);
        ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
        EXPECT_EQ(sampler.sample_simple(), 0);
        EXPECT_EQ(view.samples.load(), 0) << "nothing is traced";
        ASSERT_EQ(view.lines.size(), 1u);
        EXPECT_EQ(view.lines[0], line);
        // Emptied so that the count after the second strategy covers that strategy alone.
        view.lines.clear();
        EXPECT_EQ(sampler.sample_dof(), 0);
        EXPECT_EQ(view.samples.load(), 0);
        ASSERT_EQ(view.lines.size(), 1u);
        EXPECT_EQ(view.lines[0], line);
    }
    // The real records: a grid without its offsets is not ready; records that were had are.
    SyntheticView view(4, 3, black, 2);
    ImageSampler sampler(view);
    AntialiaserAdaptive adaptive(&sampler, samplerRecord(4, 64, 0.0f), true);
    EXPECT_TRUE(adaptive.ready());
    AntialiaserGrid grid(&sampler, 3, false);
    EXPECT_TRUE(grid.ready());
    // Takes the offsets away from a grid that was ready. The pointer is set to null afterwards so
    // that ready() sees the loss and nothing is left pointing at freed memory.
    delete[] grid.grid;
    grid.grid = nullptr;
    EXPECT_FALSE(grid.ready());
}

TEST(ImageSamplerFinish, NoAntialiaserWithBoxFilterLeavesTheImageAlone) {
    SyntheticView view(3, 2, black);
    ImageSampler sampler(view);
    putColour(&view.screenMap, 1, 1, rgb(0.7f, 0.2f, 0.1f));
    AntialiaserNone none(&sampler);
    // The filter settings are the view's defaults here. Success is 1, and neither a message nor a
    // weight map may be left behind.
    EXPECT_EQ(sampler.post_classic(&none), 1);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_FLOAT_EQ(screenColour(view, 1, 1).r, 0.7f);
    EXPECT_EQ(sampler.weightMap, nullptr);
}

TEST(ImageSamplerFinish, NoAntialiaserWithWideFilterAppliesTheFilter) {
    // A cone filter spreads a lone bright pixel over its neighbours; the normalised image keeps a
    // flat area flat.
    SyntheticView view(5, 5, black);
    view.filter.type = BitmapFilterSettings::typeCone;
    view.filter.size = 1.5f;
    ImageSampler sampler(view);
    // The flat 0.5 matters at the corners: fewer neighbours contribute there, so only the division
    // by the summed weight brings the value back to 0.5.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++)
            putColour(&view.screenMap, x, y, rgb(0.5f, 0.5f, 0.5f));
    putColour(&view.screenMap, 2, 2, rgb(5.0f, 5.0f, 5.0f));
    AntialiaserNone none(&sampler);
    EXPECT_EQ(sampler.post_classic(&none), 1);
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0], "*** Applying pixel filter.");
    // The bright pixel must lose some of its value and remain the maximum, while its neighbour
    // rises above the flat level. Pixel (0, 0) is about 2.83 pixels away from it, beyond a size of
    // 1.5.
    float centre = screenColour(view, 2, 2).r;
    float beside = screenColour(view, 1, 2).r;
    EXPECT_LT(centre, 5.0f);
    EXPECT_GT(centre, beside);
    EXPECT_GT(beside, 0.5f);
    EXPECT_FLOAT_EQ(screenColour(view, 0, 0).r, 0.5f); // beyond the cone's reach of the bright pixel
}

TEST(ImageSamplerFinish, EnhancedCountZeroResamplesEveryPixelOfTheWindow) {
    SyntheticView view(6, 4, black);
    // The window is given as x start, x end, y start, y end with the ends excluded: columns 1 to 4
    // and rows 1 to 2, which is 8 pixels.
    view.win = ScreenWindow{1, 5, 1, 3};
    view.detector.enhancedAA = 0;
    view.allocXtras(true);
    ImageSampler sampler(view);
    AntialiaserGrid grid(&sampler, 2, false);
    // No first pass has run, so every sample counted below comes from the resampling. A grid of
    // side 2 takes 4 per pixel, 32 in all.
    EXPECT_EQ(sampler.post_classic(&grid), 1);
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0], "*** Resampling edges.");
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) {
            bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(view.mask.at(x, y).v, inside ? 1 : 0) << x << "," << y;
        }
    EXPECT_EQ(view.samples.load(), 8 * 4); // four new samples in each of the 8 window pixels
}

TEST(ImageSamplerPreview, ShowsTheFirstPassColourOrTheAlphaAsGrey) {
    for (unsigned mask : {1u, 2u}) { // colour buffer; alpha buffer alone
        // Red encodes the column and green the row, so each previewed colour can be checked
        // against its own position. Pixel (2, 1) sampled at its centre gives red 2.5 / 4 = 0.625
        // and green 1.5 / 3 = 0.5.
        SyntheticView view(4, 3, [](float x, float y) { return rgb(x / 4.0f, y / 3.0f, 0.5f); });
        // The view's constructor has already set up a colour buffer, so the buffers are chosen
        // again and the bitmap allocated anew before the sampler sees it.
        view.screenMap.allocBuffersFromFlags(mask);
        view.screenMap.alloc(4, 3);
        // Without this the view only counts preview pixels and keeps no list of them.
        view.recordSamples = true;
        ImageSampler sampler(view);
        ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
        EXPECT_EQ(sampler.sample_simple(), 1);
        ASSERT_EQ(view.previewed.size(), 12u) << mask;
        for (auto const& p : view.previewed) {
            EXPECT_EQ(p.size, 1);
            if (mask == 1u) {
                EXPECT_FLOAT_EQ(p.colour.r, (p.x + 0.5f) / 4.0f);
                EXPECT_FLOAT_EQ(p.colour.g, (p.y + 0.5f) / 3.0f);
            } else {
                EXPECT_FLOAT_EQ(p.colour.r, 1.0f); // the sample's alpha
                EXPECT_FLOAT_EQ(p.colour.g, 1.0f);
            }
        }
    }
}

} // namespace
