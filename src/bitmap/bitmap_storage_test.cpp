/*
 * Checks the pixel storage classes through the Bitmap interface: allocation, conversion of single
 * pixels, bilinear lookups and borrowed memory. Rules common to the formats run in loops over
 * everyClass, while format-specific arithmetic uses concrete classes and small images whose
 * results can be worked out by hand. Exact comparison is the norm, so many expectations repeat the
 * float constants and the order of operations of the conversions. Tolerant comparison is kept for
 * blends whose weights may round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bitmap/bitmap_types.h"

namespace {

// Hands out new, empty bitmaps on each call, so a test may resize or refill them without affecting
// another test.
std::vector<std::unique_ptr<Bitmap>> everyClass() {
    std::vector<std::unique_ptr<Bitmap>> v;
    v.emplace_back(new BitmapFloatGray());
    v.emplace_back(new BitmapFloatRGB());
    v.emplace_back(new BitmapFloatRGBA());
    v.emplace_back(new BitmapCharGray());
    v.emplace_back(new BitmapCharRGBA());
    v.emplace_back(new BitmapVec2d());
    v.emplace_back(new BitmapVec2dCore());
    return v;
}

TEST(BitmapStorage, FormatsAndPixelSizes) {
    EXPECT_EQ(BitmapFloatGray().pixelFormat(), vpf_floatGray);
    EXPECT_EQ(BitmapFloatRGB().pixelFormat(), vpf_floatRgb);
    EXPECT_EQ(BitmapFloatRGBA().pixelFormat(), vpf_floatRgba);
    EXPECT_EQ(BitmapCharGray().pixelFormat(), vpf_charGray);
    EXPECT_EQ(BitmapCharRGBA().pixelFormat(), vpf_charRgba);
    EXPECT_EQ(BitmapVec2d().pixelFormat(), vpf_vec2);
    EXPECT_EQ(vpf_floatRgb4, 3);
    EXPECT_EQ(vpf_bitPlane, 8);
    // Borrowed memory is cast straight to the pixel type, so these sizes fix the layout a caller's
    // array must have.
    EXPECT_EQ(sizeof(FloatGray), 4u);
    EXPECT_EQ(sizeof(rgb), 12u);
    EXPECT_EQ(sizeof(rgba), 16u);
    EXPECT_EQ(sizeof(CharGray), 1u);
    EXPECT_EQ(sizeof(CharRGBA), 4u);
    EXPECT_EQ(sizeof(Vec2RG), 8u);
}

TEST(BitmapStorage, AllocSizesAndFillsOpaqueBlack) {
    for (auto& b : everyClass()) {
        // One bad dimension clears both: the height reads 0 here, not 5.
        b->alloc(0, 5);
        EXPECT_FALSE(b->ok());
        EXPECT_EQ(b->width(), 0);
        EXPECT_EQ(b->height(), 0);
        b->alloc(-3, 4);
        EXPECT_FALSE(b->ok());
        EXPECT_EQ(b->height(), 0);

        // The same object must recover after the two refused sizes.
        b->alloc(1, 1);
        ASSERT_TRUE(b->ok());
        EXPECT_TRUE(b->flags() & Bitmap::flagStale);
        rgba c;
        b->getcol(0, 0, &c);
        EXPECT_EQ(c.r, 0.0f);
        EXPECT_EQ(c.g, 0.0f);
        EXPECT_EQ(c.b, 0.0f);
        // Formats without alpha answer a constant 1; the others must have it stored by the fill.
        EXPECT_EQ(c.a, 1.0f) << b->pixelFormat();
    }
    BitmapFloatRGBA huge; // a byte count beyond 64 bits
    // The pixel count, about 4.6e18, still fits in 64 bits, but 16 bytes for each pixel do not.
    // alloc therefore compares the count with SIZE_MAX / sizeof(P) before it multiplies.
    huge.alloc(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    EXPECT_FALSE(huge.ok());
    EXPECT_EQ(huge.width(), 0);

    BitmapCharRGBA c;
    c.alloc(2, 1);
    uint8_t const* bytes = static_cast<uint8_t const*>(c.pixels());
    // These are the alpha bytes of both pixels. alloc writes pixel 0 first as a probe, so only the
    // second check shows that the fill reached the rest.
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(bytes[7], 255);

    BitmapFloatGray sized(3, 2);
    EXPECT_TRUE(sized.ok());
    EXPECT_EQ(sized.width(), 3);
}

TEST(BitmapStorage, ByteConversions) {
    BitmapCharRGBA c;
    c.alloc(1, 1);
    CharRGBA const* p = static_cast<CharRGBA const*>(c.pixels());
    // 0.5 * 255 is 127.5 and is stored as 127: the fraction is dropped, not rounded.
    c.putcol(0, 0, 0.5f);
    EXPECT_EQ(p->r, 127);
    EXPECT_EQ(p->g, 127);
    EXPECT_EQ(p->b, 127);
    EXPECT_EQ(p->a, 0); // a grey write leaves alpha 0
    // Out-of-range channels clamp to 255 and 0. Unlike the grey write, an rgb write makes the
    // pixel opaque.
    c.putcol(0, 0, rgb(0.5f, 1.2f, -1.0f));
    EXPECT_EQ(p->r, 127);
    EXPECT_EQ(p->g, 255);
    EXPECT_EQ(p->b, 0);
    EXPECT_EQ(p->a, 255);
    // NaN is stored as 255. 0.999 * 255 = 254.7 gives 254, and 0.25 * 255 = 63.75 gives 63.
    c.putcol(0, 0, rgba(std::nanf(""), 0.999f, 1.0f, 0.25f));
    EXPECT_EQ(p->r, 255);
    EXPECT_EQ(p->g, 254);
    EXPECT_EQ(p->a, 63);
    // The factor is 1 / 765, which averages three bytes and scales them to [0, 1] in one
    // multiplication.
    EXPECT_FLOAT_EQ(c.getgray(0, 0), (255 + 254 + 255) * 0.0013071896f);
    rgba back;
    c.getcol(0, 0, &back);
    EXPECT_EQ(back.g, 254 * 0.003921569f);
    EXPECT_EQ(back.a, 63 * 0.003921569f);

    BitmapCharGray g;
    g.alloc(1, 1);
    uint8_t const* q = static_cast<uint8_t const*>(g.pixels());
    g.putcol(0, 0, 1.0f);
    EXPECT_EQ(*q, 255);
    g.putcol(0, 0, 0.999f);
    EXPECT_EQ(*q, 254);
    // White must reach 255 exactly, although the mean is taken with a rounded third.
    g.putcol(0, 0, rgb(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(*q, 255);
    g.putcol(0, 0, rgb(0.3f, 0.6f, 0.0f));
    EXPECT_EQ(*q, uint8_t((0.3f + 0.6f + 0.0f) * 0.33333334f * 255.0f));
    EXPECT_EQ(g.getgray(0, 0), *q * 0.003921569f);
    rgba gc;
    g.getcol(0, 0, &gc);
    EXPECT_EQ(gc.r, gc.b);
    EXPECT_EQ(gc.a, 1.0f);
}

TEST(BitmapStorage, FloatConversions) {
    BitmapFloatRGB f3;
    f3.alloc(1, 1);
    // The alpha of 0 has nowhere to go in this format, so it reads back as 1.
    f3.putcol(0, 0, rgba(0.1f, 0.2f, 0.3f, 0.0f));
    rgba c;
    f3.getcol(0, 0, &c);
    EXPECT_EQ(c.a, 1.0f);
    EXPECT_EQ(f3.getgray(0, 0), (0.1f + 0.2f + 0.3f) * 0.33333334f);
    // On a 1 x 1 image the centre is 1 * 0.5 - 0.5 = 0, so there is no blend and exact comparison
    // holds.
    f3.getcol(vec2d(0.5f, 0.5f), &c);
    EXPECT_EQ(c.a, 1.0f);
    EXPECT_EQ(c.g, 0.2f);

    BitmapFloatRGBA f4;
    f4.alloc(1, 1);
    // A grey write leaves alpha 1 here, where the byte format leaves 0.
    f4.putcol(0, 0, 0.5f);
    f4.getcol(0, 0, &c);
    EXPECT_EQ(c.b, 0.5f);
    EXPECT_EQ(c.a, 1.0f);
    f4.putcol(0, 0, rgba(1, 2, 3, 0.5f));
    f4.getcol(0, 0, &c);
    EXPECT_EQ(c.a, 0.5f);

    BitmapFloatGray g;
    g.alloc(1, 1);
    g.putcol(0, 0, rgba(0.3f, 0.6f, 0.9f, 0.0f));
    EXPECT_EQ(g.getgray(0, 0), (0.3f + 0.6f + 0.9f) * 0.33333334f);
    g.getcol(0, 0, &c);
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.a, 1.0f);
}

TEST(BitmapStorage, Vec2Conversions) {
    BitmapVec2d v;
    v.alloc(2, 1);
    // The third channel is dropped, and grey is the vector's length: sqrt(9 + 16) = 5.
    v.putcol(0, 0, rgb(3.0f, 4.0f, 9.0f));
    v.putcol(1, 0, rgb(-1.0f, 0.0f, 0.0f));
    EXPECT_EQ(v.getgray(0, 0), 5.0f);
    rgba c;
    v.getcol(0, 0, &c);
    EXPECT_EQ(c.r, 3.0f);
    EXPECT_EQ(c.g, 4.0f);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_EQ(c.a, 1.0f);

    v.putcol(0, 0, rgb(1.0f, 0.0f, 0.0f));
    // Halfway between (1, 0) and (-1, 0): the length of the mean, not the mean of the lengths.
    EXPECT_EQ(v.getgray(vec2d(0.5f, 0.5f)), 0.0f);
    v.putcol(1, 0, 0.0f);
    EXPECT_EQ(v.getgray(1, 0), 0.0f);
}

TEST(BitmapStorage, BilinearLookupWrapsAroundEdges) {
    BitmapFloatGray g;
    g.alloc(4, 1);
    for (int x = 0; x < 4; ++x)
        g.putcol(x, 0, float(x));
    // The position is u * 4 - 0.5. For u = 0.25 it is 0.5, halfway between pixels 0 and 1. For u =
    // 0 it is -0.5, whose floor -1 wraps to pixel 3, and the blend with pixel 0 gives 1.5. For u =
    // -0.375 it is -2, which wraps to pixel 2.
    struct Case {
        float u, grey;
    } cases[] = {{0.125f, 0.0f}, {0.25f, 0.5f},   {0.0f, 1.5f},
                 {1.125f, 0.0f}, {-0.375f, 2.0f}, {0.875f, 3.0f}};
    for (Case const& c : cases) {
        EXPECT_EQ(g.getgray(vec2d(c.u, 0.5f)), c.grey) << c.u;
        EXPECT_EQ(g.getgray(vec2d(c.u, 17.3f)), c.grey) << c.u; // one row: every v is that row
        rgba col;
        g.getcol(vec2d(c.u, 0.5f), &col);
        EXPECT_EQ(col.b, c.grey);
        EXPECT_EQ(col.a, 1.0f);
    }

    // Coordinates far outside the image wrap like near ones: 4 * 3e9 and 4 * -1e30 are whole
    // multiples of the width (the half-pixel offset is below their precision), so both land on
    // pixel 0 with no blend.
    EXPECT_EQ(g.getgray(vec2d(3.0e9f, 0.5f)), 0.0f);
    // Positions this large take the fmod branch of wrapFloor, since a cast to int would overflow.
    EXPECT_EQ(g.getgray(vec2d(-1.0e30f, 0.5f)), 0.0f);
    // Values that are no numbers take pixel 0 with a full blend towards its right neighbour:
    // pixel 1, grey 1.
    float nan = std::numeric_limits<float>::quiet_NaN();
    float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(g.getgray(vec2d(nan, nan)), 1.0f);
    // Infinity minus its own floor is NaN, so it ends in the same full blend as a NaN coordinate.
    EXPECT_EQ(g.getgray(vec2d(inf, -inf)), 1.0f);

    // Vertically: rows 0 and 1 of a 1 x 2 image blend across the top and bottom edges.
    BitmapFloatRGBA t;
    t.alloc(1, 2);
    t.putcol(0, 0, rgba(0, 0, 0, 0));
    t.putcol(0, 1, rgba(1, 2, 4, 1));
    rgba c;
    // v = 0 lies at 2 * 0 - 0.5 = -0.5, so row 1, reached by wrapping, and row 0 weigh half each:
    // blue is 4 * 0.5 = 2.
    t.getcol(vec2d(0.5f, 0.0f), &c);
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.b, 2.0f);
    EXPECT_EQ(c.a, 0.5f);
    EXPECT_EQ(t.getgray(vec2d(0.5f, 0.5f)), (0.5f + 1.0f + 2.0f) * 0.33333334f);
}

TEST(BitmapStorage, OnePixelAnswersEverywhere) {
    for (auto& b : everyClass()) {
        b->alloc(1, 1);
        b->putcol(0, 0, rgba(0.2f, 0.4f, 0.6f, 0.8f));
        rgba at, any;
        // The expected colour is read back rather than taken from the literals, because a format
        // may round or drop channels on the write.
        b->getcol(0, 0, &at);
        for (float u : {-3.7f, 0.0f, 0.49f, 0.99f, 12.5f}) {
            b->getcol(vec2d(u, u * 0.7f), &any);
            // All four taps are the same pixel, but the weights may round, hence the tolerant
            // comparison.
            EXPECT_FLOAT_EQ(any.r, at.r) << b->pixelFormat();
            EXPECT_FLOAT_EQ(any.g, at.g) << b->pixelFormat();
            EXPECT_FLOAT_EQ(any.b, at.b) << b->pixelFormat();
            EXPECT_FLOAT_EQ(any.a, at.a) << b->pixelFormat();
            EXPECT_FLOAT_EQ(b->getgray(vec2d(u, 0.3f)), b->getgray(0, 0)) << b->pixelFormat();
        }
    }
}

TEST(BitmapStorage, ByteLookupsScaleInterpolatedBytes) {
    BitmapCharRGBA c;
    c.alloc(2, 1);
    c.putcol(0, 0, rgba(0, 0, 0, 0));
    c.putcol(1, 0, rgba(1, 1, 1, 1));
    rgba m;
    c.getcol(vec2d(0.5f, 0.5f), &m);
    // The blend works on raw bytes and scales afterwards: (0 + 255) / 2 keeps its half, which a
    // result stored as a byte would lose.
    EXPECT_EQ(m.r, 127.5f * 0.003921569f);
    EXPECT_EQ(m.a, 127.5f * 0.003921569f);
    // Grey blends the byte sums 0 and 765 to 382.5 before scaling.
    EXPECT_EQ(c.getgray(vec2d(0.5f, 0.5f)), 382.5f * 0.0013071896f);

    BitmapCharGray g;
    g.alloc(2, 1);
    g.putcol(1, 0, 1.0f);
    EXPECT_EQ(g.getgray(vec2d(0.5f, 0.5f)), 127.5f * 0.003921569f);
}

TEST(BitmapStorage, EmptyBitmapLooksUpBlack) {
    for (auto& b : everyClass()) {
        // Starting from 5 shows that an empty bitmap still writes the output instead of leaving it
        // alone.
        rgba c(5, 5, 5, 5);
        b->getcol(vec2d(0.3f, 0.3f), &c);
        EXPECT_EQ(c.r, 0.0f);
        EXPECT_EQ(c.g, 0.0f);
        EXPECT_EQ(c.b, 0.0f);
        EXPECT_EQ(c.a, 1.0f);
        rgb d(5, 5, 5);
        b->getcol(vec2d(0.3f, 0.3f), &d);
        EXPECT_EQ(d.r + d.g + d.b, 0.0f);
        EXPECT_EQ(b->getgray(vec2d(0.3f, 0.3f)), 0.0f);
        // Sized but borrowing nothing.
        EXPECT_EQ(b->setExternalMemory(nullptr, 4, 4), 1);
        EXPECT_FALSE(b->ok());
        EXPECT_EQ(b->getgray(vec2d(0.3f, 0.3f)), 0.0f);
        b->set(rgba(1, 1, 1, 1)); // nothing to fill, and nothing made to fill
        EXPECT_FALSE(b->ok());
        EXPECT_EQ(b->pixels(), nullptr);
        EXPECT_EQ(b->getgray(vec2d(0.3f, 0.3f)), 0.0f);
    }
}

TEST(BitmapStorage, ExternalMemoryIsBorrowed) {
    std::vector<float> memory = {1, 2, 3, 4, 5, 6};
    auto b = std::make_unique<BitmapFloatGray>();
    EXPECT_EQ(b->setExternalMemory(memory.data(), 3, 2), 1);
    EXPECT_TRUE(b->ok());
    EXPECT_TRUE(b->flags() & Bitmap::flagExternal);
    EXPECT_EQ(b->getgray(2, 1), 6.0f);
    b->putcol(0, 0, 9.0f);
    EXPECT_EQ(memory[0], 9.0f);

    // releaseArray skips std::free while flagExternal is set, then clears the flag so that the new
    // array counts as owned.
    b->alloc(2, 2); // a new owned array; the borrowed one stays as it is
    EXPECT_FALSE(b->flags() & Bitmap::flagExternal);
    EXPECT_NE(b->pixels(), memory.data());
    EXPECT_EQ(b->getgray(1, 1), 0.0f);
    EXPECT_EQ(memory[3], 4.0f);

    // Borrowing again first releases the owned 2 x 2 array.
    b->setExternalMemory(memory.data(), 6, 1);
    b.reset(); // destruction leaves borrowed memory alone (ASan would see a bad delete)
    EXPECT_EQ(memory[5], 6.0f);

    BitmapFloatGray f;
    f.setExternalMemory(memory.data(), 6, 1);
    // free forgets the pointer, the size and the borrowed mark together, so a later alloc starts
    // as an owner.
    f.free();
    EXPECT_FALSE(f.flags() & Bitmap::flagExternal);
    EXPECT_EQ(f.pixels(), nullptr);
    EXPECT_EQ(f.width(), 0);
}

} // namespace
