/*
 * Checks the colour type against worked values: RGBE packing and unpacking, raising negative
 * channels, the spectrum curve, seeded random colours, and copies to and from vectors. The packing
 * tests send a colour through torgbe and back through torgb, once with exact bytes and once with
 * bounds on random input. The random-colour test replays the same draws on a generator of its own.
 */
#include "core/rgb.h"

#include <cmath>

#include "core/prand.h"
#include "core/vec.h"

#include <gtest/gtest.h>

TEST(Rgbe, PacksAndUnpacks) {
    // A channel is its mantissa byte / 256 * 2^(e - 128). For 1000 that is 250 / 256 * 2^10, hence
    // e = 138; beside it 0.75 and 3 fall below one mantissa step of 4 and come back as 0.
    struct Case {
        rgb in;
        uint8_t r, g, b, e;
        rgb back;
    } cases[] = {
        {{0, 0, 0}, 0, 0, 0, 0, {0, 0, 0}},
        {{1, 0.5f, 0.25f}, 128, 64, 32, 129, {1, 0.5f, 0.25f}},
        {{-0.5f, 2, 0}, 0, 128, 0, 130, {0, 2, 0}},
        {{1e-33f, 0, 0}, 0, 0, 0, 0, {0, 0, 0}},
        {{3, 0.75f, 1000}, 0, 0, 250, 138, {0, 0, 1000}},
    };
    for (auto& c : cases) {
        CharRGBE p;
        c.in.torgbe(&p);
        EXPECT_EQ(p.r, c.r);
        EXPECT_EQ(p.g, c.g);
        EXPECT_EQ(p.b, c.b);
        EXPECT_EQ(p.e, c.e);
        rgb back;
        p.torgb(&back);
        EXPECT_FLOAT_EQ(back.r, c.back.r);
        EXPECT_FLOAT_EQ(back.g, c.back.g);
        EXPECT_FLOAT_EQ(back.b, c.back.b);
    }
}

TEST(Rgbe, RoundTripKeepsEightBitsOfTheLargestChannel) {
    prand_ctx ctx;
    ctx.initSplit(5u);
    for (int n = 0; n < 1000; n++) {
        rgb c(rand(&ctx) * 50.0f, rand(&ctx) * 50.0f, rand(&ctx) * 50.0f);
        CharRGBE p;
        c.torgbe(&p);
        rgb back;
        p.torgb(&back);
        // The shared exponent makes one mantissa step at most m / 128, whichever channel is the
        // largest.
        float m = std::fmax(c.r, std::fmax(c.g, c.b));
        // Packing cuts the mantissa off instead of rounding it, so a channel cannot come back
        // larger.
        EXPECT_LE(back.r, c.r);
        EXPECT_NEAR(back.r, c.r, m / 128.0f);
        EXPECT_NEAR(back.g, c.g, m / 128.0f);
        EXPECT_NEAR(back.b, c.b, m / 128.0f);
    }
}

TEST(Rgb, Constrain) {
    rgb c(-0.2f, 0.5f, 1.0f);
    EXPECT_TRUE(c.constrain());
    EXPECT_FLOAT_EQ(c.r, 0.0f);
    EXPECT_FLOAT_EQ(c.g, 0.7f);
    EXPECT_FLOAT_EQ(c.b, 1.2f);
    rgb d(0.0f, 0.5f, 1.0f);
    EXPECT_FALSE(d.constrain());
    EXPECT_EQ(d.r, 0.0f);
}

TEST(Rgb, SpectrumPeaksAtItsChannel) {
    rgb c;
    c.spectrum(0.5f);
    EXPECT_FLOAT_EQ(c.g, 3.1594615f);
    EXPECT_FLOAT_EQ(c.r, c.b);
    // Red and blue lie 1/6 from the middle, so the squared distance is 1/36.
    EXPECT_FLOAT_EQ(c.r, 3.1594615f * std::exp(-31.36f / 36.0f));
}

TEST(Rgb, RandomColours) {
    prand_ctx ctx;
    ctx.initSplit(321u);
    rgb a;
    a.frand(321);
    EXPECT_EQ(a.r, rand(&ctx));
    EXPECT_EQ(a.g, rand(&ctx));
    EXPECT_EQ(a.b, rand(&ctx));
    rgb b;
    b.frand(321);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.b, b.b);
}

TEST(Rgb, VectorAndNormalCopies) {
    rgb c;
    c.copy_normal(vec(1, 0, -1));
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 0.5f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    vec n;
    c.copyto_normal(&n);
    EXPECT_FLOAT_EQ(n.x, 1.0f);
    EXPECT_FLOAT_EQ(n.y, 0.0f);
    EXPECT_FLOAT_EQ(n.z, -1.0f);
    rgb d = vec2rgb(vec(1, 2, 3));
    EXPECT_EQ(d.b, 3.0f);
    d = Vec2RG{4, 5};
    EXPECT_EQ(d.r, 4.0f);
    EXPECT_EQ(d.b, 0.0f);
    rgba e(1, 1, 1, 0);
    e = Vec2RG{4, 5};
    EXPECT_EQ(e.r, 0.0f);
    EXPECT_EQ(e.a, 1.0f);
}
