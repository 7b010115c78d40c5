#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "render/post_processors.h"
#include "shading/scene_nodes.h"
#include "shading/shader_compile_context.h"

namespace {

using Pixels = std::vector<rgb>;

BitmapFloatRGB* image(int w, int h, Pixels const& p) {
    BitmapFloatRGB* b = new BitmapFloatRGB;
    b->alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->at(x, y) = p[static_cast<size_t>(y * w + x)];
    return b;
}

void expectPixels(BitmapFloatRGB const& b, Pixels const& expected, std::string const& what) {
    ASSERT_EQ(static_cast<size_t>(b.width() * b.height()), expected.size()) << what;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            rgb const& got = b.at(x, y);
            rgb const& want = expected[static_cast<size_t>(y * b.width() + x)];
            EXPECT_NEAR(got.r, want.r, 2e-6f) << what << " at " << x << "," << y;
            EXPECT_NEAR(got.g, want.g, 2e-6f) << what << " at " << x << "," << y;
            EXPECT_NEAR(got.b, want.b, 2e-6f) << what << " at " << x << "," << y;
        }
}

p_filter* filterOf(std::vector<float> const& mask) {
    p_filter* f = new p_filter;
    EXPECT_TRUE(f->setMask(mask.data(), static_cast<int>(mask.size())));
    return f;
}

using OneEntry = OneBitmapEntry;

// A 2 x 2 image: two colours on top, black and mid grey below.
Pixels const square = {{0.2f, 0.4f, 0.6f}, {1.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}};

TEST(PostProcessors, EffectsOnASmallImage) {
    auto overlay = new BitmapFloatRGBA;
    overlay->alloc(1, 1);
    overlay->putcol(0, 0, rgba(1.0f, 0.0f, 0.0f, 0.5f));
    OneEntry entry(overlay);

    struct Case {
        char const* name;
        MPostProcessor* effect;
        int w, h;
        Pixels in, out;
    } cases[] = {
        {"add",
         new p_add(rgb(0.1f, 0.2f, -0.1f)),
         2,
         2,
         square,
         {{0.3f, 0.6f, 0.5f}, {1.1f, 0.2f, 0.4f}, {0.1f, 0.2f, -0.1f}, {0.6f, 0.7f, 0.4f}}},
        {"mult",
         new p_mult(rgb(2.0f, 0.5f, 0.0f)),
         2,
         2,
         square,
         {{0.4f, 0.2f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 0.25f, 0.0f}}},
        {"gamma 2",
         new p_gamma(2.0f),
         2,
         2,
         square,
         {{0.04f, 0.16f, 0.36f}, {1.0f, 0.0f, 0.25f}, {0.0f, 0.0f, 0.0f}, {0.25f, 0.25f, 0.25f}}},
        // Halfway to the pixel's mean (0.4, 0.5, 0 and 0.5).
        {"desaturate 0.5",
         new p_desaturate(0.5f),
         2,
         2,
         square,
         {{0.3f, 0.4f, 0.5f}, {0.75f, 0.25f, 0.5f}, {0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}}},
        // Mean of the pixel means: (1.7 + 0.9 + 1.6) / 3 / 4 = 0.35; blend 1 scales by 1 / 0.35.
        {"autoExp 1",
         new p_autoexposure(1.0f),
         2,
         2,
         square,
         {{0.5714286f, 1.1428571f, 1.7142857f},
          {2.8571429f, 0.0f, 1.4285714f},
          {0.0f, 0.0f, 0.0f},
          {1.4285714f, 1.4285714f, 1.4285714f}}},
        // Blend 0.5: 1 / (0.35 * 0.5 + 0.5) = 1 / 0.675.
        {"autoExp 0.5",
         new p_autoexposure(0.5f),
         2,
         2,
         square,
         {{0.2962963f, 0.5925926f, 0.8888889f},
          {1.4814815f, 0.0f, 0.7407407f},
          {0.0f, 0.0f, 0.0f},
          {0.7407407f, 0.7407407f, 0.7407407f}}},
        {"autoExp 0", new p_autoexposure(0.0f), 2, 2, square, square},
        // A black image has no mean to bring to 1: it stays black (no division by zero).
        {"autoExp black", new p_autoexposure(1.0f), 1, 1, {{0, 0, 0}}, {{0, 0, 0}}},
        // One weight sits at the kernel's centre: a plain multiplication.
        {"filter 1x1",
         filterOf({0.5f}),
         2,
         2,
         square,
         {{0.1f, 0.2f, 0.3f}, {0.5f, 0.0f, 0.25f}, {0.0f, 0.0f, 0.0f}, {0.25f, 0.25f, 0.25f}}},
        // A 2 x 2 mask covers kernel rows and columns 1 and 2: its top right weight reads the
        // pixel above (the top row repeats upwards).
        {"filter 2x2",
         filterOf({0.0f, 1.0f, 0.0f, 0.0f}),
         2,
         2,
         square,
         {square[0], square[1], square[0], square[1]}},
        // A 3 x 3 mask covers rows and columns 1 to 3: its left middle weight reads the pixel on
        // the left.
        {"filter 3x3",
         filterOf({0, 0, 0, 1, 0, 0, 0, 0, 0}),
         2,
         2,
         square,
         {square[0], square[0], square[2], square[2]}},
        // A 4 x 4 mask covers rows and columns 0 to 3: its last weight reads one right, one down.
        {"filter 4x4",
         filterOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         2,
         2,
         square,
         {square[3], square[3], square[3], square[3]}},
        // Three taps of exp(-(k 5 / 3)^2): 0.0552998, 0.8894004, 0.0552998 after normalising.
        {"gBlur 3",
         new p_gblur(3.0f, 0.0f, 5.0f),
         3,
         1,
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
         {{0.0552998f, 0.0552998f, 0.0552998f},
          {0.8894004f, 0.8894004f, 0.8894004f},
          {0.0552998f, 0.0552998f, 0.0552998f}}},
        {"gBlur 3 half",
         new p_gblur(3.0f, 0.5f, 5.0f),
         3,
         1,
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
         {{0.0276499f, 0.0276499f, 0.0276499f},
          {0.9447002f, 0.9447002f, 0.9447002f},
          {0.0276499f, 0.0276499f, 0.0276499f}}},
        // Size 4 also has three taps, each with exp(-(k 5 / 4)^2): 0.2096114 / 1.4192228.
        {"gBlur 4",
         new p_gblur(4.0f, 0.0f, 5.0f),
         3,
         1,
         {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
         {{0.1476945f, 0.1476945f, 0.1476945f},
          {0.7046110f, 0.7046110f, 0.7046110f},
          {0.1476945f, 0.1476945f, 0.1476945f}}},
        {"gBlur 1", new p_gblur(1.0f, 0.0f, 5.0f), 2, 2, square, square},
        {"gBlur keep all", new p_gblur(5.0f, 1.0f, 5.0f), 2, 2, square, square},
        // Sizes without a tap of their own leave the image as it is (never black or not a number).
        {"gBlur 0", new p_gblur(0.0f, 0.0f, 5.0f), 2, 2, square, square},
        {"gBlur -3", new p_gblur(-3.0f, 0.0f, 5.0f), 2, 2, square, square},
        {"gBlur NaN", new p_gblur(std::nanf(""), 0.0f, 5.0f), 2, 2, square, square},
        // Means 0.125, 0.25, 0.375, 0.875 in bins of 1/1000. low 0.5 of 4 pixels: below 2 up to
        // bin 249; high 0.75: fewer than 3 before bins up to 375, so the range is 249 to 376.
        {"histogramFix",
         new p_histogramfix(0.5f, 0.75f),
         4,
         1,
         {{0.125f, 0.125f, 0.125f},
          {0.25f, 0.25f, 0.25f},
          {0.375f, 0.375f, 0.375f},
          {0.875f, 0.875f, 0.875f}},
         {{0, 0, 0},
          {0.007874016f, 0.007874016f, 0.007874016f},
          {0.992126f, 0.992126f, 0.992126f},
          {1, 1, 1}}},
        // low 0 keeps the low end at bin 0; all four pixels lie below bin 876.
        {"histogramFix 0..1",
         new p_histogramfix(0.0f, 1.0f),
         4,
         1,
         {{0.125f, 0.125f, 0.125f},
          {0.25f, 0.25f, 0.25f},
          {0.375f, 0.375f, 0.375f},
          {0.875f, 0.875f, 0.875f}},
         {{0.1426941f, 0.1426941f, 0.1426941f},
          {0.2853881f, 0.2853881f, 0.2853881f},
          {0.4280822f, 0.4280822f, 0.4280822f},
          {0.9988584f, 0.9988584f, 0.9988584f}}},
        // low 2 puts the low end at the last bin, with nothing above it: nothing to stretch.
        {"histogramFix empty range", new p_histogramfix(2.0f, 1.0f), 2, 2, square, square},
        // Fractions far outside 0..1 count no pixel below the low end and every pixel below the
        // high one: the range is bins 0 to 999.
        {"histogramFix beyond the pixels",
         new p_histogramfix(-1e30f, 1e30f),
         4,
         1,
         {{0.125f, 0.125f, 0.125f},
          {0.25f, 0.25f, 0.25f},
          {0.375f, 0.375f, 0.375f},
          {0.875f, 0.875f, 0.875f}},
         {{0.125f / 0.999f, 0.125f / 0.999f, 0.125f / 0.999f},
          {0.25f / 0.999f, 0.25f / 0.999f, 0.25f / 0.999f},
          {0.375f / 0.999f, 0.375f / 0.999f, 0.375f / 0.999f},
          {0.875f / 0.999f, 0.875f / 0.999f, 0.875f / 0.999f}}},
        // Half-transparent red over (1, 0, 0.5).
        {"bitmapOverlay",
         new p_bitmapoverlay(entry.link(), 1, 0),
         2,
         2,
         square,
         {square[0], {1.0f, 0.0f, 0.25f}, square[2], square[3]}},
        {"setDirectionsMapFormat compress",
         new p_compressDirectionMap(true, true),
         2,
         1,
         {{1, 0, 0}, {0, -1, 0}},
         {{1, 0.5f, 0.5f}, {0.5f, 0, 0.5f}}},
        // Already packed: checked first, nothing changes.
        {"setDirectionsMapFormat packed",
         new p_compressDirectionMap(true, true),
         1,
         1,
         {{0.5f, 0.5f, 1}},
         {{0.5f, 0.5f, 1}}},
        {"setDirectionsMapFormat unchecked",
         new p_compressDirectionMap(true, false),
         1,
         1,
         {{0.5f, 0.5f, 1}},
         {{0.75f, 0.75f, 1}}},
        {"setDirectionsMapFormat decompress",
         new p_compressDirectionMap(false, false),
         2,
         1,
         {{1, 0.5f, 0.5f}, {0.5f, 0, 0.5f}},
         {{1, 0, 0}, {0, -1, 0}}},
        {"tone map limitDr 0.5",
         new p_tonemap(
             new MToneMapperSingle(MToneMapDescription{0.5f, 1.0f, MToneMapDescription::kindLimitDr})),
         2,
         2,
         square,
         {{0.2f, 0.4f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}}},
    };
    for (Case& c : cases) {
        c.effect->addUse();
        EXPECT_EQ(c.effect->postProcessBuffers() & MPostProcessor::worksOnRgb, MPostProcessor::worksOnRgb)
            << c.name;
        std::unique_ptr<BitmapFloatRGB> b(image(c.w, c.h, c.in));
        EXPECT_EQ(c.effect->postProcess(b.get(), nullptr), 1);
        expectPixels(*b, c.out, c.name);
        c.effect->dropUse();
    }
}

TEST(PostProcessors, FilterMaskSizes) {
    float weights[25] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int n : {0, 2, 3, 5, 8, 10, 25, -1}) {
        p_filter f;
        f.kernel[12] = 7.0f;
        EXPECT_FALSE(f.setMask(weights, n)) << n;
        EXPECT_EQ(f.kernel[12], 7.0f) << "a refused mask leaves the kernel as it was";
    }
    EXPECT_STREQ(p_filter::badMaskSize, "Bad filter mask size");
    // Where each accepted size lands: rows and columns 2, 1..2, 1..3 and 0..3.
    struct Placement {
        int n, first, side;
    } const placements[] = {{1, 2, 1}, {4, 1, 2}, {9, 1, 3}, {16, 0, 4}};
    for (Placement const& p : placements) {
        p_filter f;
        ASSERT_TRUE(f.setMask(weights, p.n));
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) {
                bool inside = r >= p.first && r < p.first + p.side && c >= p.first && c < p.first + p.side;
                float want = inside ? weights[(r - p.first) * p.side + (c - p.first)] : 0.0f;
                EXPECT_EQ(f.kernel[5 * r + c], want) << p.n << " weights, row " << r << " column " << c;
            }
    }
}

TEST(PostProcessors, ImagesOfOtherFormsAreConvertedAndCopiedBack) {
    // A byte image through an effect that works on float RGB: processed, alpha kept.
    BitmapCharRGBA bytes;
    bytes.alloc(1, 1);
    bytes.putcol(0, 0, rgba(200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 128 / 255.0f));
    p_mult half(rgb(0.5f, 0.5f, 0.5f));
    half.postProcess(&bytes, nullptr);
    CharRGBA const& p = bytes.at(0, 0);
    EXPECT_EQ(p.r, 100);
    EXPECT_EQ(p.g, 50);
    EXPECT_EQ(p.b, 25);
    EXPECT_EQ(p.a, 128);

    // A float RGBA image through the filter, which prefers a multi-channel image: colour and
    // alpha are both filtered.
    BitmapFloatRGBA withAlpha;
    withAlpha.alloc(1, 1);
    withAlpha.putcol(0, 0, rgba(1.0f, 0.5f, 0.25f, 1.0f));
    p_filter f;
    float w = 0.5f;
    ASSERT_TRUE(f.setMask(&w, 1));
    f.postProcess(&withAlpha, nullptr);
    rgba q;
    withAlpha.getcol(0, 0, &q);
    EXPECT_FLOAT_EQ(q.r, 0.5f);
    EXPECT_FLOAT_EQ(q.g, 0.25f);
    EXPECT_FLOAT_EQ(q.b, 0.125f);
    EXPECT_FLOAT_EQ(q.a, 0.5f);

    // A multi-channel image: the filter takes its colour and alpha, an RGB effect its colour.
    BitmapMultiChannel screen;
    screen.allocBuffersFromFlags(0x1 | 0x2 | 0x4); // colour, alpha, one more colour channel
    screen.alloc(1, 1);
    screen.putcol(0, 0, rgba(1.0f, 1.0f, 1.0f, 1.0f));
    BitmapFloatRGB* colour = screen.colourBuffer(0);
    ASSERT_NE(colour, nullptr);
    f.postProcess(&screen, nullptr);
    EXPECT_FLOAT_EQ(colour->at(0, 0).g, 0.5f);
    EXPECT_FLOAT_EQ(screen.floatBuffer(BitmapMultiChannel::alphaSlot)->at(0, 0).v, 0.5f);
    p_add plus(rgb(0.25f, 0.0f, 0.0f));
    plus.postProcess(&screen, nullptr);
    EXPECT_FLOAT_EQ(colour->at(0, 0).r, 0.75f);
    EXPECT_FLOAT_EQ(colour->at(0, 0).g, 0.5f);

    // A post-processor used as a tone mapper is the neutral one.
    MultiByteAllocator products(4096, 32, 8);
    MShaderCompileContext ctx(&products);
    ToneMapper* neutral = plus.getToneMapper(ctx);
    ASSERT_NE(neutral, nullptr);
    EXPECT_TRUE(neutral->linear());
}

class SaveImageEffect : public BitmapFiles {};

TEST_F(SaveImageEffect, SavesWithoutChangingTheImage) {
    bmp_save_options options;
    options.defaults();
    options.format.setFormat(image_format_bmp);
    std::string file = path("post.bmp");
    p_saveimage save(file.c_str(), options);
    std::unique_ptr<BitmapFloatRGB> b(image(2, 1, {{1, 0, 0}, {0, 0, 1}}));
    save.postProcess(b.get(), nullptr);
    expectPixels(*b, {{1, 0, 0}, {0, 0, 1}}, "after saving");
    BitmapFloatRGB back;
    back.load(file.c_str(), 1.0f);
    ASSERT_TRUE(back.ok());
    expectPixels(back, {{1, 0, 0}, {0, 0, 1}}, "read back");

    p_saveimage nowhere((dir + "/no/such/folder/x.bmp").c_str(), options);
    nowhere.postProcess(b.get(), nullptr);
    expectPixels(*b, {{1, 0, 0}, {0, 0, 1}}, "after a failed save");
}

} // namespace
