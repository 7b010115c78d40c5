#include "sampling/pixel_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<PixelFilterHolder> holderFor(int type, float size) {
    auto h = std::make_unique<PixelFilterHolder>();
    BitmapFilterSettings s;
    s.type = type;
    s.size = size;
    EXPECT_EQ(h->set_filter(s), 1);
    h->initFilter();
    return h;
}

// Midpoint rule over the square [-R, R]^2 that holds the kernel's support.
double planeIntegral(PixelFilter const& f, float R) {
    const int perUnit = 128;
    int n = static_cast<int>(2.0f * R * perUnit);
    double h = 2.0 * R / n, sum = 0.0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            sum += f.compute(
                vec2d(static_cast<float>(-R + (j + 0.5) * h), static_cast<float>(-R + (i + 0.5) * h)));
    return sum * h * h;
}

struct FilterCase {
    int type;
    float size;
    float support; // half side of a square that holds the whole kernel
};

TEST(PixelFilter, EveryKernelIntegratesToOne) {
    const FilterCase cases[] = {
        {1, 0.5f, 0.5f}, {1, 0.6f, 0.6f}, {1, 1.0f, 1.0f}, {2, 0.7f, 0.7f},   {2, 1.5f, 1.5f},
        {3, 1.0f, 1.0f}, {3, 2.0f, 2.0f}, {3, 3.0f, 3.0f}, {3, 10.0f, 10.0f}, {4, 0.0f, 2.0f},
        {5, 0.0f, 2.0f}, {6, 0.0f, 2.0f}, {7, 0.5f, 0.5f}, {7, 1.0f, 1.0f},   {7, 2.0f, 2.0f},
        {7, 3.0f, 3.0f}, {8, 0.5f, 0.5f}, {8, 1.0f, 1.0f}, {8, 2.0f, 2.0f},
    };
    for (auto const& c : cases) {
        auto h = holderFor(c.type, c.size);
        EXPECT_NEAR(planeIntegral(*h->kernel(), c.support), 1.0, 3e-3)
            << "type " << c.type << " size " << c.size;
        // Nothing lies outside the stated support.
        EXPECT_EQ(h->kernel()->compute(vec2d(c.support + 0.01f, 0.0f)), 0.0f) << "type " << c.type;
    }
}

TEST(PixelFilter, RangesAndBoxTest) {
    struct {
        int type;
        float size;
        int range;
        bool isBox;
    } const cases[] = {
        {1, 0.5f, 2, true},    {1, 0.6f, 2, false}, {1, 1.0f, 3, false},
        {1, 0.25f, 1, true},   {2, 1.5f, 4, false}, {7, 2.0f, 5, false},
        {8, 0.7f, 2, false},   {3, 0.0f, 3, false}, {3, -4.0f, 3, false},
        {3, 12.7f, 21, false}, {3, 2.9f, 5, false}, {4, 7.0f, 5, false},
        {5, 0.1f, 5, false},   {6, 3.0f, 5, false}, {99, 1.0f, 3, false},
        {0, 0.5f, 2, true}, // unknown types are boxes of that half-width
    };
    for (auto const& c : cases) {
        auto h = holderFor(c.type, c.size);
        EXPECT_EQ(h->range(), c.range) << "type " << c.type << " size " << c.size;
        EXPECT_EQ(h->footprint, c.range) << "type " << c.type << " size " << c.size;
        EXPECT_EQ(h->kernel()->isBox(), c.isBox) << "type " << c.type << " size " << c.size;
    }
}

TEST(PixelFilter, LanczosLobesFollowTheSize) {
    // Size 2.9 keeps two lobes: the kernel ends at radius 2 and has the two-lobe normaliser.
    auto h = holderFor(3, 2.9f);
    EXPECT_EQ(h->kernel()->compute(vec2d(2.0f, 0.0f)), 0.0f);
    EXPECT_NEAR(h->kernel()->compute(vec2d(0.0f, 0.0f)), 1.0 / 0.73953575, 1e-6);
    // Half way between the zeros at 1 and 2 the first factor is negative: sin(1.5 pi)/(1.5 pi).
    double x = 1.5 * M_PI;
    EXPECT_NEAR(h->kernel()->compute(vec2d(1.5f, 0.0f)),
                (std::sin(x) / x) * (std::sin(x / 2) / (x / 2)) / 0.73953575, 1e-5);
}

TEST(PixelFilter, CentreValuesAndNegativeLobes) {
    EXPECT_FLOAT_EQ(holderFor(4, 0)->kernel()->compute(vec2d(0, 0)), 14 * 0.04547284f);
    EXPECT_FLOAT_EQ(holderFor(5, 0)->kernel()->compute(vec2d(0, 0)), 4 * 0.113682106f);
    EXPECT_FLOAT_EQ(holderFor(6, 0)->kernel()->compute(vec2d(0, 0)), 2 * 0.6820926f);

    auto catmull = holderFor(6, 0);
    auto mitchell = holderFor(4, 0);
    for (float r : {1.1f, 1.5f, 1.9f})
        EXPECT_LT(catmull->kernel()->compute(vec2d(0, r)), 0.0f) << r;
    for (float r : {1.45f, 1.7f, 1.95f})
        EXPECT_LT(mitchell->kernel()->compute(vec2d(r, 0)), 0.0f) << r;
    EXPECT_GT(mitchell->kernel()->compute(vec2d(1.3f, 0)), 0.0f);
    // Diagonal offsets go by distance: (0.6, 0.8) lies at radius 1.
    EXPECT_NEAR(catmull->kernel()->compute(vec2d(0.6f, 0.8f)), 0.0f, 1e-6);
}

TEST(PixelFilter, CubicAndQuadricNormalisersScaleWithTheArea) {
    // Smooth step: plane integral 0.3 pi s^2; parabola: pi s^2 / 2.
    for (float s : {1.0f, 2.0f, 3.0f}) {
        EXPECT_NEAR(holderFor(7, s)->kernel()->compute(vec2d(0, 0)), 1.0 / (0.3 * M_PI * s * s), 1e-6) << s;
        EXPECT_NEAR(holderFor(8, s)->kernel()->compute(vec2d(0, 0)), 2.0 / (M_PI * s * s), 1e-6) << s;
    }
}

TEST(PixelFilter, BoxBordersAreInside) {
    auto h = holderFor(1, 0.5f);
    PixelFilter const& f = *h->kernel();
    EXPECT_EQ(f.compute(vec2d(0.5f, -0.5f)), 1.0f);
    EXPECT_EQ(f.compute(vec2d(-0.5f, 0.5f)), 1.0f);
    EXPECT_EQ(f.compute(vec2d(0.50001f, 0.0f)), 0.0f);
    EXPECT_EQ(f.compute(vec2d(0.0f, -0.50001f)), 0.0f);
}

TEST(PixelFilter, WeightTableHoldsTheKernelAtPixelCentres) {
    auto h = holderFor(2, 1.5f); // cone, range 4, normaliser 1.5^3 * pi / 3
    PixelFilter const& f = *h->kernel();
    ASSERT_NE(f.weights(), nullptr);
    EXPECT_EQ(f.tableHalfSide(), 4);
    EXPECT_EQ(f.tableSide(), 9);
    double norm = 1.5 * 1.5 * 1.5 * M_PI / 3;
    EXPECT_NEAR(f.cached(0, 0), 1.5 / norm, 1e-6);
    EXPECT_NEAR(f.cached(1, 0), 0.5 / norm, 1e-6);
    EXPECT_NEAR(f.cached(0, -1), 0.5 / norm, 1e-6);
    EXPECT_NEAR(f.cached(-1, 1), (1.5 - std::sqrt(2.0)) / norm, 1e-6);
    EXPECT_EQ(f.cached(2, 0), 0.0f);
    EXPECT_EQ(f.cached(-4, 4), 0.0f);
    // Row-major with the row being the y offset.
    EXPECT_EQ(f.weights()[(0 + 4) * 9 + (1 + 4)], f.compute(vec2d(1, 0)));

    auto box = holderFor(1, 0.5f);
    float const* t = box->kernel()->weights();
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(t[i], i == 12 ? 1.0f : 0.0f) << i;
}

TEST(PixelFilter, BorderFactors) {
    // The default box never reaches a neighbour: nothing to compensate.
    auto small = holderFor(1, 0.5f);
    EXPECT_EQ(small->cornerFactor, 1.0f);
    EXPECT_EQ(small->edgeFactor, 1.0f);
    EXPECT_NEAR(small->equalize_coefs(100), 1.0, 1e-9);

    // A box of half-width 1 (weight 1/4) reaches half of the edge neighbour's samples and a
    // quarter of the diagonal one's: E = 1/8, K = 1/16.
    auto wide = holderFor(1, 1.0f);
    EXPECT_FLOAT_EQ(wide->cornerFactor, 1.0f - 2 * 0.125f - 3 * 0.0625f);
    EXPECT_FLOAT_EQ(wide->edgeFactor, 1.0f - 0.125f - 2 * 0.0625f);
    EXPECT_NEAR(wide->equalize_coefs(100), 1.0, 1e-6);
}

TEST(PixelFilter, ReplacingTheKernel) {
    PixelFilterHolder h;
    BitmapFilterSettings s;
    s.defaults();
    ASSERT_EQ(h.set_filter(s), 1);
    s.type = BitmapFilterSettings::typeCatmull;
    ASSERT_EQ(h.set_filter(s), 1);
    h.initFilter();
    EXPECT_EQ(h.footprint, 5);
    EXPECT_FALSE(h.kernel()->isBox());
}

TEST(PixelFilter, AbsurdSizesStayBounded) {
    // A size that is no number or far beyond any image still gives a kernel with a table.
    for (float size : {NAN, 1e30f, -3.0f}) {
        auto h = holderFor(7, size);
        EXPECT_GE(h->range(), 1);
        EXPECT_LE(h->range(), 1023);
    }
}

} // namespace
