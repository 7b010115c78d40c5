#include <gtest/gtest.h>

#include <cstdint>

#include "bitmap/bitmap_bitplane.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/bitmap_view.h"
#include "bitmap/test_support/one_bitmap_entry.h"

namespace {

// A registry entry of one bitmap: deletes it at the last use.
using OneEntry = OneBitmapEntry;

TEST(BitmapView, AlphaViewMapsAndWritesAlpha) {
    BitmapFloatRGBA* src = new BitmapFloatRGBA;
    src->alloc(2, 1);
    src->putcol(0, 0, rgba(0.2f, 0.3f, 0.4f, 1));
    src->putcol(1, 0, rgba(0.2f, 0.3f, 0.4f, 0));
    OneEntry entry(src);
    {
        BitmapViewAlpha inverse(entry.link(), -1.0f, 1.0f);
        EXPECT_EQ(entry.useCount, 1);
        EXPECT_EQ(inverse.width(), 2);
        EXPECT_EQ(inverse.height(), 1);
        EXPECT_TRUE(inverse.ok());
        rgb c;
        inverse.getcol(0, 0, &c);
        EXPECT_EQ(c.r, 0.0f);
        inverse.getcol(1, 0, &c);
        EXPECT_EQ(c.r, 1.0f);
        EXPECT_EQ(c.g, 1.0f);
        EXPECT_EQ(inverse.hasAlpha(), 1); // the source's answer

        BitmapViewAlpha doubled(entry.link(), 2.0f, 0.0f);
        doubled.putcol(0, 0, 0.25f);
        rgba s;
        src->getcol(0, 0, &s);
        EXPECT_EQ(s.a, 0.25f);
        EXPECT_EQ(s.r, 0.2f); // colour kept
        doubled.getcol(0, 0, &c);
        EXPECT_EQ(c.r, 0.5f);
        // An rgb write stores its grey as alpha.
        doubled.putcol(1, 0, rgb(0.3f, 0.3f, 0.3f));
        src->getcol(1, 0, &s);
        EXPECT_FLOAT_EQ(s.a, 0.3f);
        // The interpolated lookup in the middle of a uniform-alpha area.
        src->putcol(1, 0, rgba(0, 0, 0, 0.25f));
        doubled.getcol(vec2d(0.5f, 0.5f), &c);
        EXPECT_FLOAT_EQ(c.r, 0.5f);
    }
    // Both views gave their uses back; the last release deleted the source.
    EXPECT_TRUE(entry.released);
}

TEST(BitmapView, BumpViewShowsTheGradientMap) {
    BitmapFloatRGB* src = new BitmapFloatRGB;
    src->alloc(3, 1);
    // Heights (r + g) / 3: 0, 1, 1 -> differences to the previous column (wrapping): -1, 1, 0.
    src->putcol(0, 0, rgb(0, 0, 0));
    src->putcol(1, 0, rgb(3, 0, 0));
    src->putcol(2, 0, rgb(1.5f, 1.5f, 0));
    OneEntry entry(src);
    {
        BitmapViewBump view(entry.link(), 2.0f, 0.5f);
        Bitmap* gradient = view.getBumpMap();
        ASSERT_NE(gradient, nullptr);
        EXPECT_EQ(gradient, src->getBumpMap());
        EXPECT_EQ(gradient->useCount, 2); // the source's use and the view's
        rgb c;
        view.getcol(1, 0, &c);
        rgb g;
        gradient->getcol(1, 0, &g);
        EXPECT_FLOAT_EQ(c.r, g.r * 2.0f + 0.5f);
        EXPECT_FLOAT_EQ(c.g, g.g * 2.0f + 0.5f);
        // Column 1 rises by the height step from column 0.
        EXPECT_NEAR(g.r, 1.0f, 1e-5f);
        EXPECT_EQ(view.width(), 3);
    }
    EXPECT_TRUE(entry.released);
}

TEST(BitmapView, BitPlaneStoresOneBitPerPixel) {
    BitmapBitplane p;
    EXPECT_FALSE(p.ok());
    p.alloc(3, 3);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.pixelFormat(), vpf_bitPlane);
    EXPECT_EQ(p.bitCount(), 9u);
    p.putcol(2, 2, 0.5001f);
    uint64_t const* w = static_cast<uint64_t const*>(p.pixels());
    EXPECT_EQ(w[0], uint64_t(1) << 8);
    EXPECT_EQ(p.getgray(2, 2), 1.0f);
    rgb c;
    p.getcol(2, 2, &c);
    EXPECT_EQ(c.g, 1.0f);
    p.putcol(2, 2, 0.5f);
    EXPECT_EQ(w[0], 0u);
    p.putcol(0, 1, rgb(1, 1, 0)); // grey 0.67
    EXPECT_EQ(w[0], uint64_t(1) << 3);
    // Outside positions read 0 and are never written.
    p.putcol(3, 0, 1.0f);
    p.putcol(-1, 0, 1.0f);
    EXPECT_EQ(w[0], uint64_t(1) << 3);
    EXPECT_EQ(p.getgray(0, 3), 0.0f);

    p.free();
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);

    // External words: used in place, left alone by free and by the destructor.
    uint64_t words[2] = {0, 0};
    {
        BitmapBitplane e;
        EXPECT_EQ(e.setExternalMemory(words, 10, 10), 1);
        EXPECT_NE(e.flags() & Bitmap::flagExternal, 0u);
        e.putcol(4, 9, 1.0f); // bit 94
        EXPECT_EQ(words[1], uint64_t(1) << 30);
        e.free();
        EXPECT_EQ(e.flags() & Bitmap::flagExternal, 0u);
        EXPECT_FALSE(e.ok());
        e.setExternalMemory(words, 10, 10);
    }
    EXPECT_EQ(words[1], uint64_t(1) << 30);
}

} // namespace
