/*
 * Checks the aperture samplers against hand-worked sequence values, against statistics over many
 * points and against small images whose accepted region is known. Where the number of random draws
 * matters, two generators start from the same seed: the sampler uses one, the test draws from the
 * other by hand, and equal state afterwards shows that both drew equally often. The quasi-random
 * tests also watch the opvec, since it carries the position in the sequences and in the acceptance
 * table between calls.
 */
#include "sampling/lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bitmap/bitmap_types.h"

namespace {

ThreadInfo seeded(int seed) {
    ThreadInfo t;
    t.init(0, seed);
    return t;
}

TEST(LensSequences, RadicalInverses) {
    ThreadInfo t = seeded(1);
    const double base2[] = {0.5, 0.25, 0.75, 0.125, 0.625, 0.375, 0.875, 0.0625};
    // The n-th term mirrors the base 3 digits of n behind the point: 5 is 12 in base 3, which
    // gives 0.21, or 7/9. The start value 0 is not part of the list.
    const double base3[] = {1 / 3.0, 2 / 3.0, 1 / 9.0, 4 / 9.0, 7 / 9.0, 2 / 9.0, 5 / 9.0, 8 / 9.0, 1 / 27.0};
    float x = 0.0f;
    for (double e : base2) {
        x = lensQuasiStep(x, 2, &t);
        EXPECT_NEAR(x, e, 1e-6);
    }
    x = 0.0f;
    for (double e : base3) {
        x = lensQuasiStep(x, 3, &t);
        EXPECT_NEAR(x, e, 1e-6);
    }
}

TEST(LensSequences, ExhaustedSequenceDrawsAFreshNumber) {
    for (int base : {2, 3}) {
        ThreadInfo t = seeded(7), copy = seeded(7);
        // In base 3 this start leaves no room at all (q is 0), so the carry loop finds no step and
        // the fallback draw is taken.
        float x = lensQuasiStep(0.99999f, base, &t);
        EXPECT_EQ(x, rand(&copy)) << base;
        EXPECT_EQ(std::memcmp(&t, &copy, sizeof(prand_ctx)), 0) << base; // exactly one draw
    }
}

TEST(LensCircle, PointsFillTheUnitDisc) {
    lens_circle lens;
    ThreadInfo t = seeded(3);
    int inner = 0, left = 0;
    const int n = 4000;
    for (int i = 0; i < n; i++) {
        vec2d o;
        rgb w;
        lens.pick_random(&t, &o, &w);
        float r2 = o.x * o.x + o.y * o.y;
        ASSERT_LE(r2, 1.0f);
        EXPECT_EQ(w.r, 1.0f);
        EXPECT_EQ(w.b, 1.0f);
        // The circle of radius 0.5 holds a quarter of the disc's area. Points picked with a
        // uniform radius would put half of them there instead.
        inner += r2 < 0.25f;
        left += o.x < 0;
    }
    // With 4000 points the standard deviation of this share is about 0.007, so the tolerance is
    // some four deviations wide.
    EXPECT_NEAR(inner / double(n), 0.25, 0.03); // uniform over the area
    EXPECT_NEAR(left / double(n), 0.5, 0.03);
}

TEST(LensCircle, QuasiRandomPointsFollowTheSequences) {
    lens_circle lens;
    ThreadInfo t = seeded(3);
    opvec seq{0.0f, 0.0f, 5};
    vec2d o;
    rgb w;
    lens.pick_quasi_random(&t, &seq, &o, &w);
    // The first step gives (1/2, 1/3), which maps to (0, -1/3); the second gives (1/4, 2/3), which
    // maps to (-1/2, 1/3). Both lie inside the disc, so neither call skips a term.
    EXPECT_FLOAT_EQ(o.x, 0.0f);
    EXPECT_NEAR(o.y, -1 / 3.0, 1e-6);
    lens.pick_quasi_random(&t, &seq, &o, &w);
    EXPECT_FLOAT_EQ(o.x, -0.5f);
    EXPECT_NEAR(o.y, 1 / 3.0, 1e-6);
    // (0.75, 1/9) maps to (0.5, -0.78): inside. Points outside the disc use up steps.
    for (int i = 0; i < 200; i++) {
        lens.pick_quasi_random(&t, &seq, &o, &w);
        ASSERT_LE(o.x * o.x + o.y * o.y, 1.0f);
    }
    EXPECT_EQ(seq.n, 5); // the disc lens leaves the counter alone
}

TEST(LensBitmap, BlackImageTakesTheFirstPoint) {
    BitmapFloatRGB black;
    black.alloc(5, 5);
    black.set(rgba(0, 0, 0, 1));
    lens_bitmap lens(&black);
    EXPECT_EQ(lens.m, 0.0f);
    ThreadInfo t = seeded(9), copy = seeded(9);
    vec2d o;
    rgb w;
    lens.pick_random(&t, &o, &w);
    // The copy repeats the sampler's order of draws: u, then v, then the threshold.
    float u = rand(&copy), v = rand(&copy);
    rand(&copy); // the acceptance draw
    EXPECT_EQ(o.x, 2 * u - 1);
    EXPECT_EQ(o.y, 2 * v - 1);
    EXPECT_EQ(w.r, 1.0f);
    EXPECT_EQ(w.g, 1.0f);
    EXPECT_EQ(std::memcmp(&t, &copy, sizeof(prand_ctx)), 0);

    // The quasi form accepts at once too and moves its counter on, wrapping at 32768.
    opvec seq{0.0f, 0.0f, 32767};
    lens.pick_quasi_random(&t, &seq, &o, &w);
    EXPECT_EQ(seq.n, 0);
    // One step takes u from 0 to 0.5, the middle of the aperture, so a single point was tried.
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(w.b, 1.0f);
}

TEST(LensBitmap, OneColouredPixelShapesTheAperture) {
    // An 8 x 8 black image with one pixel (1, 0.5, 0) at (2, 5): its bilinear footprint covers
    // u in (1.5/8, 3.5/8) and v in (4.5/8, 6.5/8); the weight c / p is c over its grey, (2, 1, 0).
    BitmapFloatRGB image;
    image.alloc(8, 8);
    image.set(rgba(0, 0, 0, 1));
    image.putcol(2, 5, rgb(1.0f, 0.5f, 0.0f));
    lens_bitmap lens(&image);
    EXPECT_EQ(lens.m, 1.0f);
    ThreadInfo t = seeded(11);
    for (int i = 0; i < 50; i++) {
        vec2d o;
        rgb w;
        lens.pick_random(&t, &o, &w);
        float u = (o.x + 1) / 2, v = (o.y + 1) / 2;
        EXPECT_GT(u, 1.5f / 8);
        EXPECT_LT(u, 3.5f / 8);
        EXPECT_GT(v, 4.5f / 8);
        EXPECT_LT(v, 6.5f / 8);
        // The interpolation factor scales c and p alike and cancels out, so the weight is the same
        // at the faint edge of the footprint as at its centre.
        EXPECT_NEAR(w.r, 2.0f, 1e-4);
        EXPECT_NEAR(w.g, 1.0f, 1e-4);
        EXPECT_EQ(w.b, 0.0f);
    }
    opvec seq{0.0f, 0.0f, 0};
    for (int i = 0; i < 5; i++) {
        vec2d o;
        rgb w;
        lens.pick_quasi_random(&t, &seq, &o, &w);
        EXPECT_TRUE(std::isfinite(w.r));
        EXPECT_NEAR(w.r, 2.0f, 1e-4);
        EXPECT_NEAR(w.g, 1.0f, 1e-4);
    }
    // Five accepted points alone would leave n at 5. The first try already has u = 0.5, outside
    // the footprint that ends at 3.5/8, and uses up an entry.
    EXPECT_GT(seq.n, 5); // rejected points used up table entries
}

TEST(LensBitmap, BrightImagesAndTheAcceptanceTable) {
    BitmapFloatGray bright(3, 3);
    bright.set(3.0f);
    lens_bitmap a(&bright), b(&bright);
    EXPECT_EQ(a.m, 1.0f); // at most 1
    EXPECT_EQ(std::memcmp(a.table, b.table, sizeof a.table), 0);
    double sum = 0;
    for (float x : a.table) {
        // Entries below 1 let a point with p = 1 pass at any table position.
        ASSERT_GE(x, 0.0f);
        ASSERT_LT(x, 1.0f);
        sum += x;
    }
    EXPECT_NEAR(sum / lens_bitmap::tableSize, 0.5, 0.01);
}

} // namespace
