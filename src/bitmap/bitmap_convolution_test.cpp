#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bitmap/bitmap_types.h"

namespace {

void fillRandom(BitmapFloatRGB& b, int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 2.0f);
    b.alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.at(x, y) = rgb(unit(random), unit(random), unit(random));
}

TEST(BitmapConvolution, SeparablePassesOverRowsAndColumns) {
    float kernel[4] = {0.25f, 0.5f, 0.25f, 100.0f};
    struct Case {
        int size;
        float expected[3];
    };
    // The fourth entry of an even size is never read; a negative half makes everything black.
    Case const cases[] = {{3, {1, 2, 1}}, {4, {1, 2, 1}}, {-1, {0, 0, 0}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        BitmapFloatRGB row, column;
        row.alloc(3, 1);
        row.putcol(1, 0, rgb(4.0f, 8.0f, -4.0f));
        column.alloc(1, 3);
        column.putcol(0, 1, rgb(4.0f, 8.0f, -4.0f));
        row.convolutionH(kernel, c.size);
        column.convolutionV(kernel, c.size);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(row.at(i, 0).r, c.expected[i]);
            EXPECT_FLOAT_EQ(row.at(i, 0).g, 2 * c.expected[i]);
            EXPECT_FLOAT_EQ(row.at(i, 0).b, -c.expected[i]);
            EXPECT_FLOAT_EQ(column.at(0, i).r, c.expected[i]);
        }
    }
    // Edge pixels repeat outwards: a 5-tap box over 1, 2, 3 sees 1 1 1 2 3 at the left end.
    float box[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    BitmapFloatRGB ramp;
    ramp.alloc(3, 2);
    for (int x = 0; x < 3; ++x) {
        ramp.putcol(x, 0, rgb(x + 1.0f, 0, 0));
        ramp.putcol(x, 1, rgb(0, x + 1.0f, 0));
    }
    ramp.convolutionH(box, 5);
    EXPECT_FLOAT_EQ(ramp.at(0, 0).r, 8 * 0.2f);
    EXPECT_FLOAT_EQ(ramp.at(1, 0).r, 10 * 0.2f);
    EXPECT_FLOAT_EQ(ramp.at(2, 0).r, 12 * 0.2f);
    EXPECT_FLOAT_EQ(ramp.at(2, 1).g, 12 * 0.2f);
    EXPECT_EQ(ramp.at(2, 1).r, 0.0f);
}

// The 5 x 5 convolution straight from its definition, for comparison.
rgb reference(BitmapFloatRGB const& b, float const* k, int x, int y) {
    rgb s(0, 0, 0);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            int sx = std::clamp(x + c - 2, 0, b.width() - 1), sy = std::clamp(y + r - 2, 0, b.height() - 1);
            rgb const& p = b.at(sx, sy);
            s.r += k[5 * r + c] * p.r;
            s.g += k[5 * r + c] * p.g;
            s.b += k[5 * r + c] * p.b;
        }
    return s;
}

TEST(BitmapConvolution, FiveByFiveOverARectangle) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    struct Case {
        char const* name;
        int x0, y0, x1, y1;
        int nonZero[25]; // 1 where the kernel gets a random entry
    };
    Case const cases[] = {
        {"full kernel, whole image", 0, 0, 9, 7, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"3 x 3 off-centre box, inner rectangle", 2, 1, 6, 5, {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0,
                                                               1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"one row at the bottom, touching edges", 0, 4, 9, 7, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0}},
        {"corners only", 1, 0, 9, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        float k[25];
        for (int i = 0; i < 25; ++i)
            k[i] = c.nonZero[i] ? unit(random) : 0.0f;
        BitmapFloatRGB before, b;
        fillRandom(before, 9, 7, 5);
        fillRandom(b, 9, 7, 5);
        b.convolution(k, c.x0, c.y0, c.x1, c.y1);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                rgb want = inside ? reference(before, k, x, y) : before.at(x, y);
                ASSERT_NEAR(b.at(x, y).r, want.r, 1e-5f) << x << "," << y;
                ASSERT_NEAR(b.at(x, y).g, want.g, 1e-5f) << x << "," << y;
                ASSERT_NEAR(b.at(x, y).b, want.b, 1e-5f) << x << "," << y;
            }
    }
}

TEST(BitmapConvolution, IdentityShiftAndZeroKernels) {
    BitmapFloatRGB before, b;
    fillRandom(before, 6, 4, 9);
    fillRandom(b, 6, 4, 9);
    float identity[25] = {};
    identity[12] = 1.0f;
    b.convolution(identity, 0, 0, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(b.at(x, y).g, before.at(x, y).g);

    // Row 2, column 4 reads the pixel two to the right: the content moves left, the last
    // column repeating at the right edge.
    float shift[25] = {};
    shift[14] = 1.0f;
    b.convolution(shift, 0, 0, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(b.at(x, y).r, before.at(std::min(x + 2, 5), y).r) << x << "," << y;

    float zero[25] = {};
    fillRandom(b, 6, 4, 9);
    b.convolution(zero, 1, 1, 3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            bool inside = x >= 1 && x < 3 && y >= 1;
            ASSERT_EQ(b.at(x, y).b, inside ? 0.0f : before.at(x, y).b) << x << "," << y;
        }
    // A rectangle reaching outside the image is cut to it.
    b.convolution(identity, -5, -5, 100, 100);
    EXPECT_EQ(b.at(0, 0).r, before.at(0, 0).r);
}

TEST(BitmapConvolution, GreyKernelAndTrim) {
    BitmapFloatGray g(5, 5);
    g.putcol(2, 2, 1.0f);
    float k[25] = {};
    k[7] = 0.5f;  // the pixel above
    k[11] = 2.0f; // the pixel to the left
    g.convolution(k);
    EXPECT_FLOAT_EQ(g.getgray(2, 3), 0.5f);
    EXPECT_FLOAT_EQ(g.getgray(3, 2), 2.0f);
    EXPECT_FLOAT_EQ(g.getgray(2, 2), 0.0f);
    EXPECT_FLOAT_EQ(g.getgray(0, 0), 0.0f);

    // A 1-valued 4 x 4 square in a 0-valued 8 x 8 map: after one round the corners keep
    // 4 * 10/78 + 4 * 7/78... worked out per neighbourhood: corner (2, 2) sees itself, two edge
    // neighbours and one diagonal inside: (3 * 10 + 7) / 78; edge (3, 2) sees 4 edge-weights
    // (itself, left, right, below) and 2 diagonals: (4 * 10 + 2 * 7) / 78; interior stays 1.
    BitmapFloatGray square(8, 8);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x)
            square.putcol(x, y, 1.0f);
    square.trim(1);
    EXPECT_NEAR(square.getgray(2, 2), 37.0f / 78.0f, 1e-6f);
    EXPECT_NEAR(square.getgray(3, 2), 54.0f / 78.0f, 1e-6f);
    EXPECT_NEAR(square.getgray(3, 3), 1.0f, 1e-6f);
    EXPECT_EQ(square.getgray(1, 1), 0.0f);
    EXPECT_EQ(square.getgray(0, 4), 0.0f);
    float afterOne = square.getgray(2, 2);
    square.trim(0);
    EXPECT_EQ(square.getgray(2, 2), afterOne);
    square.trim(2);
    EXPECT_LT(square.getgray(2, 2), afterOne);
}

TEST(BitmapDynamicRange, LimitsFromAboveAndBelow) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    BitmapFloatRGB b;
    b.alloc(3, 2);
    b.putcol(0, 0, rgb(2.0f, -1.0f, 0.5f));
    b.putcol(1, 0, rgb(nan, 5.0f, -3.0f));
    b.putcol(2, 1, rgb(7.0f, 7.0f, 7.0f));
    b.limitdr(0, 0, 2, 1, 1.0f); // only row 0, columns 0 and 1
    EXPECT_EQ(b.at(0, 0).r, 1.0f);
    EXPECT_EQ(b.at(0, 0).g, -1.0f);
    EXPECT_TRUE(std::isnan(b.at(1, 0).r));
    EXPECT_EQ(b.at(1, 0).g, 1.0f);
    EXPECT_EQ(b.at(2, 1).r, 7.0f);
    b.limitdrl(0, 0, 3, 2, 0.0f);
    EXPECT_EQ(b.at(0, 0).g, 0.0f);
    EXPECT_EQ(b.at(1, 0).b, 0.0f);
    EXPECT_TRUE(std::isnan(b.at(1, 0).r));
    EXPECT_EQ(b.at(0, 0).b, 0.5f);
    b.limitdr(2, 0, 2, 2, 0.0f); // empty rectangle
    EXPECT_EQ(b.at(2, 1).r, 7.0f);
}

TEST(BitmapStretchAdd, SpreadsExactlyTheColourShapedByTheBitmap) {
    BitmapFloatRGB white;
    white.alloc(4, 4);
    white.set(rgba(1, 1, 1, 1));
    AnisotropicBitmapFilterOptions options{0.0f, 8};
    rgb const colour(1.0f, 2.0f, 3.0f);
    std::vector<rgb> scratch(64);
    struct Case {
        float radius;
        float weights[3]; // column (and row) weights around the centre
    };
    Case const cases[] = {{0.5f, {0.0f, 1.0f, 0.0f}}, {1.2f, {0.7f, 1.0f, 0.7f}}, {0.0f, {0.0f, 1.0f, 0.0f}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.radius);
        BitmapFloatRGB b;
        b.alloc(9, 9);
        b.stretchAdd(white, options, 4, 4, c.radius, c.radius, colour, scratch.data(), 0.0f, 1.0f);
        float total = 0.0f;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                total += c.weights[i] * c.weights[j];
        rgb sum(0, 0, 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                sum.r += b.at(x, y).r;
                sum.g += b.at(x, y).g;
                sum.b += b.at(x, y).b;
                bool near = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
                float w = near ? c.weights[x - 3] * c.weights[y - 3] / total : 0.0f;
                EXPECT_NEAR(b.at(x, y).r, w * 1.0f, 1e-6f) << x << "," << y;
                EXPECT_NEAR(b.at(x, y).b, w * 3.0f, 1e-6f) << x << "," << y;
            }
        EXPECT_NEAR(sum.r, 1.0f, 1e-5f);
        EXPECT_NEAR(sum.g, 2.0f, 1e-5f);
        EXPECT_NEAR(sum.b, 3.0f, 1e-5f);
    }

    // A shape that is dark on its left half sends everything to the right of the centre; a
    // channel whose sum is 0 receives nothing.
    BitmapFloatRGB half;
    half.alloc(4, 1);
    half.putcol(2, 0, rgb(1.0f, 0.0f, 1.0f));
    half.putcol(3, 0, rgb(1.0f, 0.0f, 1.0f));
    BitmapFloatRGB b;
    b.alloc(9, 9);
    b.stretchAdd(half, options, 4, 4, 2.0f, 2.0f, colour, scratch.data(), 0.0f, 1.0f);
    float left = 0.0f, right = 0.0f, green = 0.0f;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            (x < 4 ? left : right) += b.at(x, y).r;
            green += b.at(x, y).g;
        }
    EXPECT_LT(left, 0.2f * right);
    EXPECT_NEAR(left + right, 1.0f, 1e-5f);
    EXPECT_EQ(green, 0.0f);

    // A footprint wholly outside the image adds nothing.
    BitmapFloatRGB clear;
    clear.alloc(3, 3);
    clear.stretchAdd(white, options, -10, 1, 1.0f, 1.0f, colour, scratch.data(), 0.0f, 1.0f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(clear.at(x, y).r, 0.0f);
}

// Where the image edge cuts a footprint, the pixels along the cut are inner pixels of the
// footprint with their full weight: a stamp of radius 0 in a corner keeps its colour in its own
// pixel, and a wider one at the edge still hands out all of its colour.
TEST(BitmapStretchAdd, FootprintsCutByTheImageEdgeKeepTheirColour) {
    BitmapFloatRGB white;
    white.alloc(4, 4);
    white.set(rgba(1, 1, 1, 1));
    AnisotropicBitmapFilterOptions options{0.0f, 8};
    std::vector<rgb> scratch(64);
    struct Case {
        int x, y;
        float radius;
    } const cases[] = {{0, 0, 0.0f}, {4, 0, 0.0f}, {0, 2, 1.2f}, {4, 4, 2.0f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " radius " << c.radius);
        BitmapFloatRGB b;
        b.alloc(5, 5);
        b.stretchAdd(white, options, c.x, c.y, c.radius, c.radius, rgb(1, 1, 1), scratch.data(), 0.0f, 1.0f);
        float sum = 0.0f;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                sum += b.at(x, y).r;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        if (c.radius == 0.0f) {
            EXPECT_NEAR(b.at(c.x, c.y).r, 1.0f, 1e-6f);
        }
    }
}

TEST(BitmapBlend, LinearBlendOverTheOverlap) {
    BitmapFloatGray a(4, 4), b(2, 3);
    a.set(0.8f);
    b.set(0.4f);
    BitmapFloatGray r;
    r.copyBlend(a, b, 0.0f);
    ASSERT_EQ(r.width(), 2);
    ASSERT_EQ(r.height(), 3);
    EXPECT_FLOAT_EQ(r.getgray(1, 2), 0.8f);
    r.copyBlend(a, b, 0.25f);
    EXPECT_FLOAT_EQ(r.getgray(0, 0), 0.8f * 0.75f + 0.4f * 0.25f);
    BitmapFloatGray empty;
    r.copyBlend(a, empty, 0.5f);
    EXPECT_EQ(r.width(), 0);
}

} // namespace
