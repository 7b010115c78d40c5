#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "bitmap/bitmap_types.h"

namespace {

void expectRgba(Bitmap const& b, int x, int y, rgba const& want, float tolerance = 1e-6f) {
    rgba c;
    b.getcol(x, y, &c);
    EXPECT_NEAR(c.r, want.r, tolerance) << x << "," << y;
    EXPECT_NEAR(c.g, want.g, tolerance) << x << "," << y;
    EXPECT_NEAR(c.b, want.b, tolerance) << x << "," << y;
    EXPECT_NEAR(c.a, want.a, tolerance) << x << "," << y;
}

TEST(BitmapHitMap, PositionPlusDirectionTimesDistance) {
    BitmapFloatRGBA positions, directions;
    positions.alloc(3, 2);
    directions.alloc(2, 3);
    BitmapFloatGray distances(4, 4);
    positions.set(rgba(1, 1, 1, 1));
    directions.set(rgba(0, 0, 1, 0));
    distances.set(2.0f);
    directions.putcol(1, 0, rgba(1, -1, 0, 0.5f));
    distances.putcol(0, 1, FLT_MAX);
    BitmapFloatRGBA hits;
    hits.computeHitMap(positions, directions, distances);
    ASSERT_EQ(hits.width(), 2);
    ASSERT_EQ(hits.height(), 2);
    expectRgba(hits, 0, 0, rgba(1, 1, 3, 1));
    expectRgba(hits, 1, 0, rgba(3, -1, 1, 2));
    rgba miss;
    hits.getcol(0, 1, &miss);
    EXPECT_EQ(miss.r, FLT_MAX);
    EXPECT_EQ(miss.b, FLT_MAX);
    EXPECT_EQ(miss.a, 1.0f);
}

TEST(BitmapNormalMap, NormalsOfAPositionMap) {
    // The plane z = 0 with the point (x, y, 0) at pixel (x, y): normal (0, 0, 1) everywhere,
    // borders included, except at the top-right and bottom-left corners, where each neighbour
    // pair has one neighbour outside the bitmap.
    BitmapFloatRGB plane;
    plane.alloc(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            plane.putcol(x, y, rgb(float(x), float(y), 0.0f));
    BitmapFloatRGBA normals;
    normals.computeNormalMap(plane);
    ASSERT_EQ(normals.width(), 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            bool const lonelyCorner = (x == 3 && y == 0) || (x == 0 && y == 2);
            expectRgba(normals, x, y, lonelyCorner ? rgba(0, 0, 0, 0) : rgba(0, 0, 1, 0));
        }

    // The tilted plane z = x: both cross products give (-1, 0, 1) before normalising.
    BitmapFloatRGB tilted;
    tilted.alloc(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            tilted.putcol(x, y, rgb(float(x), float(y), float(x)));
    // A miss at (2, 1): pixel (1, 1) keeps only its left/up pair; pixel (2, 2) loses its
    // left/up pair's upper neighbour and has no right/down pair at the corner.
    tilted.putcol(2, 1, rgb(FLT_MAX, 0, 0));
    normals.computeNormalMap(tilted);
    float const s = 1.0f / std::sqrt(2.0f);
    expectRgba(normals, 0, 0, rgba(-s, 0, s, 0));
    expectRgba(normals, 1, 1, rgba(-s, 0, s, 0));
    expectRgba(normals, 2, 1, rgba(0, 0, 0, 0));
    expectRgba(normals, 2, 2, rgba(0, 0, 0, 0));

    // The two flavours directly: a border pixel treats outside neighbours as misses.
    BitmapFloatRGBA one;
    one.alloc(1, 1);
    BitmapFloatRGB single;
    single.alloc(1, 1);
    computeNormal<(char)1>(one, single, 0, 0);
    expectRgba(one, 0, 0, rgba(0, 0, 0, 0));
}

TEST(BitmapAlpha, BlendOverBlackOrAnotherBitmap) {
    BitmapFloatRGBA b;
    b.alloc(2, 1);
    b.putcol(0, 0, rgba(1, 0.5f, 0, 0.5f));
    b.putcol(1, 0, rgba(0.2f, 0.4f, 0.6f, 1.5f));
    b.blendAlpha(nullptr);
    expectRgba(b, 0, 0, rgba(0.5f, 0.25f, 0, 0.75f));
    expectRgba(b, 1, 0, rgba(0.3f, 0.6f, 0.9f, 2.25f)); // alpha above 1 gives the background nothing

    BitmapFloatRGBA over;
    over.alloc(2, 1);
    over.putcol(0, 0, rgba(1, 0.5f, 0, 0.5f));
    over.putcol(1, 0, rgba(0, 0, 0, 0.25f));
    BitmapFloatRGB background; // 1 x 1: the second pixel is laid over black
    background.alloc(1, 1);
    background.putcol(0, 0, rgb(0, 1, 1));
    over.blendAlpha(&background);
    expectRgba(over, 0, 0, rgba(0.5f, 0.25f + 0.5f, 0.5f, 0.25f + 0.5f));
    expectRgba(over, 1, 0, rgba(0, 0, 0, 0.0625f + 0.75f));

    BitmapFloatRGBA sum;
    sum.alloc(2, 1);
    sum.set(rgba(0.1f, 0.2f, 0.3f, 0.5f));
    BitmapFloatRGB extra;
    extra.alloc(2, 1);
    extra.set(rgba(1, 1, 1, 1));
    sum.add(extra);
    expectRgba(sum, 1, 0, rgba(1.1f, 1.2f, 1.3f, 0.5f));
    BitmapFloatRGB wrongSize;
    wrongSize.alloc(1, 1);
    wrongSize.set(rgba(5, 5, 5, 1));
    sum.add(wrongSize);
    expectRgba(sum, 0, 0, rgba(1.1f, 1.2f, 1.3f, 0.5f));
}

TEST(BitmapErode, ColourGrowsIntoTransparentPixels) {
    // Red opaque pixel, then a pixel of alpha 0.25 and blue colour, then a transparent one.
    auto make = [](BitmapFloatRGBA& b) {
        b.alloc(3, 1);
        b.putcol(0, 0, rgba(1, 0, 0, 1));
        b.putcol(1, 0, rgba(0, 0, 1, 0.25f));
        b.putcol(2, 0, rgba(0, 1, 0, 0));
    };
    BitmapFloatRGBA none, one, two;
    make(none);
    make(one);
    make(two);
    none.erodeAlpha(0.5f, 0, nullptr);
    expectRgba(none, 1, 0, rgba(0, 0, 1, 0.25f));

    // One round: pixel 1 takes red mixed by 1 - 0.25 / 0.5; pixel 2 is not reached yet.
    one.erodeAlpha(0.5f, 1, nullptr);
    expectRgba(one, 1, 0, rgba(0.5f, 0, 0.5f, 0.25f));
    expectRgba(one, 2, 0, rgba(0, 1, 0, 0));
    // Two rounds reach pixel 2, which is fully transparent: pure grown red.
    two.erodeAlpha(0.5f, 5, nullptr);
    expectRgba(two, 2, 0, rgba(1, 0, 0, 0));

    // With an alpha source its grey decides, and it is written back.
    BitmapFloatRGB colours;
    colours.alloc(2, 1);
    colours.putcol(0, 0, rgb(0, 1, 0));
    colours.putcol(1, 0, rgb(1, 1, 1));
    BitmapFloatGray alpha(2, 1);
    alpha.putcol(0, 0, 1.0f);
    alpha.putcol(1, 0, 0.0f);
    colours.erodeAlpha(0.5f, 1, &alpha);
    rgb c;
    colours.getcol(1, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 0.0f);
    EXPECT_FLOAT_EQ(c.g, 1.0f);
    EXPECT_EQ(alpha.getgray(1, 0), 0.0f);
    // A smaller alpha source is not read outside its pixels: nothing changes.
    BitmapFloatGray small(1, 1);
    colours.putcol(1, 0, rgb(1, 1, 1));
    colours.erodeAlpha(0.5f, 1, &small);
    colours.getcol(1, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
}

TEST(BitmapErode, OneRoundMeansOfCoveredNeighbours) {
    // 3 x 3, coverage: the centre column covered with 1 and 3; the rest not.
    BitmapFloatRGB b;
    b.alloc(3, 3);
    b.putcol(1, 0, rgb(1, 0, 0));
    b.putcol(1, 1, rgb(0, 1, 0));
    float in[9] = {-1, 1, -1, -1, 3, -1, -1, -1, -1};
    float out[9];
    std::copy(in, in + 9, out);
    EXPECT_EQ(b.erode(in, out), 5);
    rgb c;
    b.getcol(0, 0, &c); // only (1, 0) next to it
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    b.getcol(0, 1, &c); // only (1, 1)
    EXPECT_FLOAT_EQ(c.g, 1.0f);
    EXPECT_FLOAT_EQ(out[3], 3.0f);
    b.getcol(1, 2, &c); // below the centre: (1, 1) only; (1, 2)'s other neighbours are uncovered
    EXPECT_FLOAT_EQ(out[7], 3.0f);
    EXPECT_FLOAT_EQ(out[6], -1.0f); // corner (0, 2) has no covered neighbour
    EXPECT_EQ(out[4], 3.0f);

    float nothing[9] = {-1, -1, -1, -1, 0, -1, -1, -1, -1};
    EXPECT_EQ(b.erode(nothing, out), 0);
}

} // namespace
