#include "sampling/image_filterer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace {

using Pixels = std::map<std::pair<int, int>, float>;

BitmapFilterSettings filterOf(int type, float size) {
    BitmapFilterSettings s;
    s.type = type;
    s.size = size;
    return s;
}

// Every pixel of a grey bitmap that is not 0.
Pixels nonZero(BitmapFloatGray const& b) {
    Pixels out;
    for (int y = 0; y < b.height(); y++)
        for (int x = 0; x < b.width(); x++)
            if (b.at(x, y).v != 0.0f) out[{x, y}] = b.at(x, y).v;
    return out;
}

struct Splat : ::testing::Test {
    BitmapFloatGray gray{20, 10};
    void SetUp() override { gray.set(0.0f); }
    Pixels splat(int type, float size, vec2d pos, float value = 1.0f) {
        ImageFiltersRGBAGray set(filterOf(type, size));
        EXPECT_TRUE(set.ok());
        set.addGray(gray, pos, value);
        return nonZero(gray);
    }
};

TEST_F(Splat, DefaultBoxLandsInItsOwnPixelOnly) {
    Pixels p = splat(1, 0.5f, vec2d(10.2f, 5.7f));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ((p[{10, 5}]), 1.0f);
}

TEST_F(Splat, ColourSplatsWeightEachChannel) {
    BitmapFloatRGB colour;
    colour.alloc(20, 10);
    colour.set(rgba(0, 0, 0, 1));
    ImageFiltersRGBAGray set(filterOf(1, 1.0f)); // footprint 3, weight 1/4 over |d| <= 1
    set.addRgb(colour, vec2d(10.2f, 5.7f), rgb(4.0f, 8.0f, -2.0f));
    int touched = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++) {
            rgb c = colour.at(x, y);
            bool inside = (x == 9 || x == 10) && (y == 5 || y == 6);
            if (inside) {
                touched++;
                EXPECT_EQ(c.r, 1.0f);
                EXPECT_EQ(c.g, 2.0f);
                EXPECT_EQ(c.b, -0.5f);
            } else {
                EXPECT_EQ(c.r, 0.0f) << x << "," << y;
            }
        }
    EXPECT_EQ(touched, 4);
}

TEST_F(Splat, TwoByTwoBlockFollowsTheSampleHalf) {
    // Cone of radius 0.9 (footprint 2): the sample's pixel and the neighbours left and below.
    double norm = 0.9 * 0.9 * 0.9 * M_PI / 3;
    auto cone = [&](double dx, double dy) {
        double r = std::sqrt(dx * dx + dy * dy);
        return r < 0.9 ? (0.9 - r) / norm : 0.0;
    };
    Pixels p = splat(2, 0.9f, vec2d(10.2f, 5.7f));
    ASSERT_EQ(p.size(), 3u); // (9, 6) lies 1.06 away
    EXPECT_NEAR((p[{10, 5}]), cone(0.3, -0.2), 1e-5);
    EXPECT_NEAR((p[{9, 5}]), cone(-0.7, -0.2), 1e-5);
    EXPECT_NEAR((p[{10, 6}]), cone(0.3, 0.8), 1e-5);
}

TEST_F(Splat, BlocksAreClippedAtTheBorders) {
    // Box of half-width 0.6 (footprint 2) at x = 0.3: column -1 is dropped, column 0 remains.
    Pixels p = splat(1, 0.6f, vec2d(0.3f, 0.5f));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ((p[{0, 0}]), 0.25f / 0.36f);

    // Three by three at the far corner: only the pixels inside the bitmap.
    gray.set(0.0f);
    p = splat(1, 1.0f, vec2d(19.5f, 9.5f));
    EXPECT_EQ(p.size(), 4u);
    for (auto const& e : p) {
        EXPECT_GE(e.first.first, 18);
        EXPECT_GE(e.first.second, 8);
    }
}

TEST_F(Splat, SamplesOffTheBitmapAddNothing) {
    const struct {
        int type;
        float size;
    } filters[] = {{1, 0.25f}, {1, 0.5f}, {1, 1.0f}, {4, 0.0f}};
    for (auto const& f : filters)
        for (vec2d pos : {vec2d(25.0f, 3.0f), vec2d(-5.3f, -2.0f), vec2d(3.0f, 40.0f), vec2d(-9.0f, 4.0f)})
            EXPECT_TRUE(splat(f.type, f.size, pos).empty())
                << f.type << " " << f.size << " at " << pos.x << "," << pos.y;
}

TEST_F(Splat, OnePixelStrategyEvaluatesTheKernel) {
    // Box of half-width 0.25: footprint 1, weight 4 within a quarter pixel of the centre.
    Pixels p = splat(1, 0.25f, vec2d(3.4f, 2.6f), 0.5f);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ((p[{3, 2}]), 2.0f);
    gray.set(0.0f);
    EXPECT_TRUE(splat(1, 0.25f, vec2d(3.7f, 2.2f)).empty()); // 0.3 from the centre in y
}

TEST_F(Splat, WideKernelsConserveTheSampleAwayFromBorders) {
    // Whatever the sub-pixel position, the weights of a smooth normalised kernel add up to about 1
    // (a one-lobe windowed sinc is too peaked for that on a pixel grid, so it is left out).
    for (int type : {2, 4, 5, 6, 7, 8}) {
        for (vec2d pos : {vec2d(10.5f, 5.5f), vec2d(10.1f, 4.9f)}) {
            gray.set(0.0f);
            Pixels p = splat(type, 1.5f, pos);
            double sum = 0;
            for (auto const& e : p)
                sum += e.second;
            EXPECT_NEAR(sum, 1.0, 0.12) << "type " << type;
        }
    }
}

TEST_F(Splat, CachedFormIgnoresTheFraction) {
    PixelFilterHolder h;
    ASSERT_EQ(h.set_filter(filterOf(2, 1.5f)), 1); // cone, footprint 4: a 5 x 5 block
    h.initFilter();
    BitmapFloatGray a(20, 10), b(20, 10);
    a.set(0.0f);
    b.set(0.0f);
    t_addcolfilterednn<BitmapFloatGray, float, true>(a, h, vec2d(10.1f, 5.1f), 1.0f);
    t_addcolfilterednn<BitmapFloatGray, float, true>(b, h, vec2d(10.9f, 5.9f), 1.0f);
    Pixels pa = nonZero(a), pb = nonZero(b);
    EXPECT_EQ(pa, pb);
    double norm = 1.5 * 1.5 * 1.5 * M_PI / 3;
    EXPECT_NEAR((pa[{10, 5}]), 1.5 / norm, 1e-6);
    EXPECT_NEAR((pa[{11, 5}]), 0.5 / norm, 1e-6);
    EXPECT_NEAR((pa[{9, 6}]), (1.5 - std::sqrt(2.0)) / norm, 1e-6);
    EXPECT_EQ(pa.size(), 9u); // the centre and the eight neighbours within 1.5
}

TEST(ImageFilterers, MultiChannelSampleSplatsEveryActiveChannelFromTheTable) {
    // Colour (id 0), alpha (id 1), distance (id 3) and direct light (id 4).
    BitmapMultiChannel screen;
    screen.allocBuffersFromFlags(1u | 2u | 8u | 16u);
    RgbMulti sample;
    sample.h.clear();
    sample.addChannel(mbc_rgb);
    sample.addChannel(mbc_direct);
    sample.h.addFloat(mbf_alpha);
    sample.h.addFloat(mbf_distance);
    sample.c[mbc_rgb] = rgb(4.0f, 8.0f, -2.0f);
    sample.c[mbc_direct] = rgb(1.0f, 2.0f, 3.0f);
    sample.alpha = 0.5f;
    sample.distance = 10.0f;

    const float cone09 = static_cast<float>(3.0 / (0.81 * M_PI)); // 0.9 / (0.9^3 pi / 3)
    const struct {
        int type;
        float size;
        vec2d pos;
        int x0, y0, x1, y1; // the pixels with a weight, inclusive
        float weight;       // the same for each of them
    } cases[] = {
        // Box of half-width 1 (footprint 3): the whole 3 x 3 block at 1/4, whatever the fraction.
        {1, 1.0f, vec2d(10.2f, 5.7f), 9, 4, 11, 6, 0.25f},
        {1, 1.0f, vec2d(10.9f, 5.1f), 9, 4, 11, 6, 0.25f},
        // Corner: only what lies inside the 20 x 10 screen.
        {1, 1.0f, vec2d(19.5f, 9.5f), 18, 8, 19, 9, 0.25f},
        // Footprint 2 box and cone: the neighbouring centres lie a whole pixel away, outside both.
        {1, 0.5f, vec2d(3.9f, 0.1f), 3, 0, 3, 0, 1.0f},
        {2, 0.9f, vec2d(10.2f, 5.7f), 10, 5, 10, 5, cone09},
    };
    for (auto const& c : cases) {
        screen.alloc(20, 10);
        PixelFilterHolder holder;
        ASSERT_EQ(holder.set_filter(filterOf(c.type, c.size)), 1);
        holder.initFilter();
        t_addcolfilterednn<BitmapMultiChannel, RgbMulti, true>(screen, holder, c.pos, sample);
        BitmapFloatRGB* colour = screen.colourBuffer(mbc_rgb);
        BitmapFloatRGB* direct = screen.colourBuffer(mbc_direct);
        BitmapFloatGray* alpha = screen.floatBuffer(mbf_alpha);
        BitmapFloatGray* distance = screen.floatBuffer(mbf_distance);
        ASSERT_TRUE(colour && direct && alpha && distance);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++) {
                float w = (x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1) ? c.weight : 0.0f;
                SCOPED_TRACE(testing::Message() << "filter " << c.type << " " << c.size << " at " << c.pos.x
                                                << "," << c.pos.y << ", pixel " << x << "," << y);
                rgb const& p = colour->at(x, y);
                rgb const& d = direct->at(x, y);
                EXPECT_NEAR(p.r, 4.0f * w, 1e-5);
                EXPECT_NEAR(p.g, 8.0f * w, 1e-5);
                EXPECT_NEAR(p.b, -2.0f * w, 1e-5);
                EXPECT_NEAR(d.r, 1.0f * w, 1e-5);
                EXPECT_NEAR(d.g, 2.0f * w, 1e-5);
                EXPECT_NEAR(d.b, 3.0f * w, 1e-5);
                EXPECT_NEAR(alpha->at(x, y).v, 0.5f * w, 1e-5);
                EXPECT_NEAR(distance->at(x, y).v, 10.0f * w, 1e-5);
            }
    }
    // The sample itself is left as it was.
    EXPECT_EQ(sample.c[mbc_rgb].r, 4.0f);
    EXPECT_EQ(sample.distance, 10.0f);
}

TEST(ImageFilterers, FootprintChoosesTheStrategy) {
    // Boxes wide enough to reach every pixel of their block: one pixel (footprint 1), the 2 x 2
    // block left and above (footprint 2), the full 3 x 3 block (footprint 3, borders included).
    const struct {
        float boxSize;
        float at;
        size_t pixels;
    } cases[] = {{0.25f, 4.4f, 1}, {0.95f, 4.4f, 4}, {1.0f, 4.5f, 9}};
    for (auto const& c : cases) {
        ImageFiltersRGBAGray set(filterOf(1, c.boxSize));
        BitmapFloatGray g(8, 8);
        g.set(0.0f);
        set.addGray(g, vec2d(c.at, c.at), 1.0f);
        EXPECT_EQ(nonZero(g).size(), c.pixels) << c.boxSize;
    }
}

} // namespace
