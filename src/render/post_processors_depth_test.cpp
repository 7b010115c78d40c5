#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "core/threads.h"
#include "render/extra_buffers.h"
#include "render/post_processors_depth.h"

namespace {

enum : unsigned { withColour = 0x1, withAlpha = 0x2, withDepth = 0x8 };

struct Image {
    explicit Image(int w, int h, unsigned buffers = withColour | withDepth) {
        multi.allocBuffersFromFlags(buffers);
        multi.alloc(w, h);
        for (int i = 0; i < multi.counters.rgbCount; ++i)
            multi.colour[i]->set(rgba(0, 0, 0, 1));
        for (int i = 0; i < multi.counters.floatCount; ++i)
            multi.floats[i]->set(rgba(0, 0, 0, 1));
    }
    BitmapFloatRGB& colour() { return *multi.colourBuffer(0); }
    BitmapFloatGray& depth() { return *multi.floatBuffer(BitmapMultiChannel::depthSlot); }
    BitmapFloatGray& alpha() { return *multi.floatBuffer(BitmapMultiChannel::alphaSlot); }
    double sum() {
        double s = 0;
        for (int y = 0; y < colour().height(); ++y)
            for (int x = 0; x < colour().width(); ++x)
                s += colour().at(x, y).r;
        return s;
    }
    BitmapMultiChannel multi;
};

// A flat white iris: each stamp spreads its colour evenly over a square.
Bitmap* whiteIris() {
    BitmapFloatRGB* iris = new BitmapFloatRGB;
    iris->alloc(8, 8);
    iris->set(rgba(1, 1, 1, 1));
    return iris;
}

// Where a row rises from 10% to 90% of white, walking left from the bright half: the distance
// between the two crossings, interpolated between columns.
double riseWidth(BitmapFloatRGB const& c, int row) {
    auto crossing = [&](float level) {
        for (int x = c.width() - 1; x > 0; --x)
            if (c.at(x - 1, row).r >= level && c.at(x, row).r < level)
                return (x - 1) + (c.at(x - 1, row).r - level) / (c.at(x - 1, row).r - c.at(x, row).r);
        return -1.0f;
    };
    return crossing(0.1f) - crossing(0.9f);
}

// Four bands of a white left half over black, each at its own depth; the focus at 10, factor 1.
// The edge of each band is blurred over a width proportional to the band's distance from the
// focal plane, the same in front of it as behind; the band in focus stays sharp, and the light
// is moved, not made.
TEST(DepthOfField, BlursInProportionToTheDistanceFromTheFocalPlane) {
    int const W = 120, H = 100, band = 25;
    float const depths[] = {10.0f, 14.0f, 6.0f, 18.0f};
    Image img(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            img.colour().at(x, y) = x < W / 2 ? rgb(1, 1, 1) : rgb(0, 0, 0);
            img.depth().at(x, y).v = depths[y / band];
        }
    double before = img.sum();
    OneBitmapEntry iris(whiteIris());
    p_dof dof(iris.link(), 10.0f, 1.0f, 40);
    EXPECT_EQ(dof.postProcess(&img.multi, nullptr), 1);

    double widths[4];
    for (int b = 0; b < 4; ++b)
        widths[b] = riseWidth(img.colour(), b * band + band / 2);
    EXPECT_LT(widths[0], 1.0) << "in focus";
    // A box of radius r rises from 10% to 90% over 0.8 x 2r.
    EXPECT_NEAR(widths[1], 0.8 * 2 * 4, 1.0) << "4 behind the focus";
    EXPECT_NEAR(widths[2], widths[1], 0.2) << "4 in front of the focus";
    EXPECT_NEAR(widths[3] / widths[1], 2.0, 0.15) << "8 behind the focus: twice as wide";
    EXPECT_NEAR(img.sum(), before, before * 1e-4);
    EXPECT_EQ(img.depth().at(0, 0).v, 10.0f) << "the depths are kept";
}

// Stamps are capped at maxsize / 2 - 1, and a pixel that hit nothing (negative depth) stamps with
// radius 0: both leave the image as it is. Without a depth map nothing happens at all.
TEST(DepthOfField, StampsOfRadiusZeroAndMissingDepthsLeaveTheImage) {
    struct Case {
        const char* what;
        int maxSize;
        float depth;
        unsigned buffers;
    } const cases[] = {
        {"maxsize 2", 2, 30.0f, withColour | withDepth},
        {"nothing hit", 40, -1.0f, withColour | withDepth},
        {"no depth map", 40, 30.0f, withColour},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Image img(9, 7, c.buffers);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                img.colour().at(x, y) = rgb(0.1f * x, 0.1f * y, 0.5f);
                if (c.buffers & withDepth) img.depth().at(x, y).v = c.depth;
            }
        OneBitmapEntry iris(whiteIris());
        p_dof(iris.link(), 10.0f, 1.0f, c.maxSize).postProcess(&img.multi, nullptr);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                EXPECT_NEAR(img.colour().at(x, y).r, 0.1f * x, 1e-6f) << x << "," << y;
                EXPECT_NEAR(img.colour().at(x, y).g, 0.1f * y, 1e-6f) << x << "," << y;
            }
    }
}

// Erode fills empty pixels (depth 0) from their rendered neighbours, one ring a pass, from the
// depth channel or else the extra buffers' depth map, and stops when nothing is left to fill.
TEST(Erode, GrowsRenderedPixelsIntoEmptyOnesOneRingAPass) {
    struct Case {
        int passes;
        bool depthInBuffers;
        int filledRadius; // pixels within this distance of the centre are red afterwards
    } const cases[] = {{0, false, 0}, {1, false, 1}, {2, true, 2}, {50, false, 100}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.passes << " passes");
        Image img(7, 7, c.depthInBuffers ? withColour : withColour | withDepth);
        extra_buffers xtras(extra_buffers::bufDepth, 7, 7);
        BitmapFloatGray& z = c.depthInBuffers ? xtras.depth : img.depth();
        z.set(rgba(0, 0, 0, 1));
        img.colour().at(3, 3) = rgb(1, 0, 0);
        z.at(3, 3).v = 5.0f;
        p_erode(c.passes).postProcess(&img.multi, &xtras);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                int d = std::abs(x - 3) + std::abs(y - 3);
                EXPECT_EQ(img.colour().at(x, y).r, d <= c.filledRadius ? 1.0f : 0.0f) << x << "," << y;
            }
        EXPECT_EQ(z.at(3, 4).v, 0.0f) << "the depth map is not changed";
    }
}

// The aberration: the pixel at the exact centre of an odd-sized image reads itself for every
// sample and keeps its colour; fewer than 3 samples count as 3; a negative strength shifts as
// its magnitude with the spectrum reversed; the result is the same on 1 and on 4 threads.
TEST(ChromaticAberration, CentreStaysAndOtherPixelsShiftPerWavelength) {
    int const W = 21, H = 15;
    BitmapFloatRGB source;
    source.alloc(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            source.at(x, y) = rgb(float(x) / W, float(y) / H, float((x * y) % 7) / 7);
    auto apply = [&](p_channelshift const& node, BitmapFloatRGB& image) {
        image.copy(source);
        node.postProcess(&image, nullptr);
    };
    p_channelshift plain(nullptr, 1, 2.0f, 1.0f, 2.0f, 1);
    EXPECT_EQ(plain.samples, 3);
    EXPECT_FALSE(plain.reverse);
    BitmapFloatRGB a;
    apply(plain, a);
    rgb const& centre = a.at(W / 2, H / 2);
    rgb const& want = source.at(W / 2, H / 2);
    EXPECT_NEAR(centre.r, want.r, 1e-5f);
    EXPECT_NEAR(centre.g, want.g, 1e-5f);
    EXPECT_NEAR(centre.b, want.b, 1e-5f);
    EXPECT_GT(std::fabs(a.at(1, 1).r - source.at(1, 1).r), 1e-3f) << "a corner pixel moves";

    BitmapFloatRGB three;
    apply(p_channelshift(nullptr, 1, 2.0f, 1.0f, 2.0f, 3), three);
    EXPECT_EQ(three.at(2, 3).r, a.at(2, 3).r);

    p_channelshift reversed(nullptr, 1, -2.0f, 1.0f, 2.0f, 5);
    EXPECT_TRUE(reversed.reverse);
    EXPECT_EQ(reversed.strength, 2.0f);
    BitmapFloatRGB r, f;
    apply(reversed, r);
    apply(p_channelshift(nullptr, 1, 2.0f, 1.0f, 2.0f, 5), f);
    EXPECT_GT(std::fabs(r.at(1, 1).r - f.at(1, 1).r), 1e-4f) << "the red weight moves to the other end";

    ez_group_implementation group;
    BitmapFloatRGB threaded;
    apply(p_channelshift(&group, 4, 2.0f, 1.0f, 2.0f, 5), threaded);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(threaded.at(x, y).g, f.at(x, y).g) << x << "," << y;
}

// saveZ writes the depth channel as a Radiance picture (the extra buffers' map when there is
// one); the image is not changed.
class SaveMaps : public BitmapFiles {};

TEST_F(SaveMaps, DepthGoesToAnHdrFile) {
    for (bool fromBuffers : {false, true}) {
        SCOPED_TRACE(fromBuffers ? "extra buffers" : "depth channel");
        Image img(6, 4);
        extra_buffers xtras(extra_buffers::bufDepth, 6, 4);
        BitmapFloatGray& z = fromBuffers ? xtras.depth : img.depth();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                z.at(x, y).v = 1.0f + x + 10.0f * y;
        std::string path = this->path(fromBuffers ? "b.hdr" : "z.hdr");
        p_savez(path.c_str(), mapSaveOptions()).postProcess(&img.multi, fromBuffers ? &xtras : nullptr);
        BitmapFloatRGB back;
        back.loadhdr(path.c_str());
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(back.width(), 6);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_NEAR(back.at(x, y).r, 1.0f + x + 10.0f * y, 0.01f * (1 + x + 10 * y));
        EXPECT_EQ(img.colour().at(0, 0).r, 0.0f);
    }
}

// The alpha effects: trimAlpha shrinks a lone opaque pixel; erodeAlpha leaves an image without
// an alpha channel as it is.
TEST(AlphaEffects, WorkOnTheAlphaChannelWhenThereIsOne) {
    Image img(5, 5, withColour | withAlpha);
    img.alpha().set(rgba(0, 0, 0, 1));
    img.alpha().at(2, 2).v = 1.0f;
    p_trimAlpha(1).postProcess(&img.multi, nullptr);
    EXPECT_LT(img.alpha().at(2, 2).v, 1.0f);

    Image plain(5, 5, withColour);
    plain.colour().at(1, 1) = rgb(1, 1, 1);
    p_erodeAlpha(0.5f, 3).postProcess(&plain.multi, nullptr);
    EXPECT_EQ(plain.colour().at(2, 2).r, 0.0f);
    EXPECT_EQ(plain.colour().at(1, 1).r, 1.0f);
}

// Far from the hidden disk every row repeats the pattern with its own period, lined up with the
// pattern position; a pattern wider than the image repeats its first columns; without a depth
// map nothing is drawn.
TEST(Stereogram, RowsRepeatThePatternFromItsPosition) {
    struct Case {
        int patternWidth, position, start;
        unsigned buffers;
    } const cases[] = {{8, 10, 10, withColour | withDepth},
                       {8, 38, 32, withColour | withDepth}, // moved left so that the whole pattern fits
                       {50, 0, 0, withColour | withDepth},
                       {8, 10, -1, withColour}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.patternWidth << " at " << c.position);
        BitmapFloatRGB* tile = new BitmapFloatRGB;
        tile->alloc(c.patternWidth, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < c.patternWidth; ++x)
                tile->at(x, y) = rgb(float(x), float(y), 0.5f);
        OneBitmapEntry pattern(tile);
        Image img(40, 5, c.buffers);
        p_stereogram(pattern.link(), c.position, 0).postProcess(&img.multi, nullptr);
        int const period = std::min(c.patternWidth, 40);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 40; ++x) {
                rgb const& got = img.colour().at(x, y);
                if (c.start < 0) {
                    EXPECT_EQ(got.b, 0.0f) << x << "," << y;
                    continue;
                }
                int column = ((x - c.start) % period + period) % period;
                EXPECT_EQ(got.r, float(column)) << x << "," << y;
                EXPECT_EQ(got.g, float(y % 3)) << x << "," << y;
            }
    }
}

// Glow keeps strength of each lit pixel in place and spreads the rest around it: strength 1
// changes nothing, strength 0 moves all of it into the neighbourhood without losing any.
TEST(Glow, KeepsItsStrengthAndSpreadsTheRest) {
    for (float strength : {1.0f, 0.0f}) {
        SCOPED_TRACE(strength);
        Image img(15, 15, withColour);
        img.colour().at(7, 7) = rgb(1, 1, 1);
        OneBitmapEntry shape(whiteIris());
        p_glow(shape.link(), strength, 3.0f).postProcess(&img.multi, nullptr);
        EXPECT_NEAR(img.sum(), 1.0, 1e-5);
        if (strength == 1.0f) {
            EXPECT_EQ(img.colour().at(7, 7).r, 1.0f);
            EXPECT_EQ(img.colour().at(8, 7).r, 0.0f);
        } else {
            EXPECT_LT(img.colour().at(7, 7).r, 0.1f);
            EXPECT_GT(img.colour().at(9, 7).r, 0.0f);
            EXPECT_EQ(img.colour().at(12, 7).r, 0.0f);
        }
    }
}

} // namespace
