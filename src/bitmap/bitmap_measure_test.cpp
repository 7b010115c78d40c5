/*
 * Checks the content tests, the cached limits, the row flip and the raw copies on small bitmaps
 * whose expected results can be worked out by hand. Each test fills a bitmap through putcol, set
 * or its raw bytes, calls the operation and compares exact values, or nearly equal ones for the
 * mean grey. Several tests change one pixel of the same bitmap step by step, so the order of their
 * statements matters. Output buffers are filled beforehand with a marker, 99 or -7, so that an
 * element left unwritten shows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "bitmap/bitmap_types.h"

namespace {

TEST(BitmapMeasure, HasNanLocatesTheFirstPixelThatIsNotFinite) {
    BitmapFloatRGB b;
    b.alloc(5, 4);
    // Relies on freshly allocated pixels being finite.
    EXPECT_EQ(b.hasNan(), 0);
    b.putcol(3, 2, rgb(std::numeric_limits<float>::infinity(), 0, 0));
    EXPECT_EQ(b.hasNan(), 800000000 + 2 + 10000 * 3);
    // Row order: an earlier row wins over a smaller x.
    b.putcol(4, 1, rgb(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    // The infinity at (3, 2) is still in place, so a scan by columns would return 800030002 here
    // instead of 800040001.
    EXPECT_EQ(b.hasNan(), 800000000 + 1 + 10000 * 4);
}

TEST(BitmapMeasure, ContentTests) {
    BitmapFloatRGBA f;
    f.alloc(2, 2);
    // Every pixel gets alpha 1 first, because a single other value would make hasAlpha answer 1.
    f.set(rgba(1, 1, 1, 1));
    f.putcol(1, 1, rgba(0, 0, 0, 1));
    EXPECT_EQ(f.hasHdr(), 0); // only 0 and 1
    EXPECT_EQ(f.hasColor(), 0);
    EXPECT_EQ(f.hasAlpha(), 0);
    f.putcol(0, 1, rgba(0.5f, 0.5f, 0.5f, 1)); // 127.5 after scaling
    EXPECT_EQ(f.hasHdr(), 1);
    f.putcol(0, 1, rgba(2, 2, 2, 1)); // above 1
    EXPECT_EQ(f.hasHdr(), 1);
    // Only green differs, so this covers the comparison of red with green.
    f.putcol(0, 1, rgba(1, 0, 1, 1));
    EXPECT_EQ(f.hasColor(), 1);
    f.putcol(0, 1, rgba(1, 1, 1, 0.25f));
    EXPECT_EQ(f.hasAlpha(), 1);
    EXPECT_EQ(f.hasHdr(), 1); // alpha 0.25 is 63.75 after scaling

    // A channel that is not a number is never different; a real difference still counts.
    BitmapFloatRGB n;
    n.alloc(1, 1);
    // Red takes part in every comparison hasColor makes, so a NaN there hides all differences.
    n.putcol(0, 0, rgb(std::numeric_limits<float>::quiet_NaN(), 1, 1));
    EXPECT_EQ(n.hasColor(), 0);
    // With NaN in green, red 1 against blue 2 still decides.
    n.putcol(0, 0, rgb(1, std::numeric_limits<float>::quiet_NaN(), 2));
    EXPECT_EQ(n.hasColor(), 1);

    // Formats that cannot hold the property answer 0.
    BitmapCharRGBA c;
    c.alloc(1, 2);
    c.putcol(0, 0, rgba(0.5f, 0.25f, 1, 1));
    EXPECT_EQ(c.hasHdr(), 0); // bytes never need more
    EXPECT_EQ(c.hasColor(), 1);
    EXPECT_EQ(c.hasAlpha(), 0);
    // Pixel (0, 1) has index 1 at width 1, so its alpha is byte 4 * 1 + 3 = 7. The raw write sets
    // exactly one step below opaque.
    static_cast<uint8_t*>(c.pixels())[7] = 254; // alpha byte of pixel (0, 1)
    EXPECT_EQ(c.hasAlpha(), 1);
    BitmapCharGray g;
    g.alloc(1, 1);
    EXPECT_EQ(g.hasColor(), 0);
    BitmapFloatRGB rgbOnly;
    rgbOnly.alloc(1, 1);
    EXPECT_EQ(rgbOnly.hasAlpha(), 0);
    EXPECT_EQ(rgbOnly.hasAlphaCached(), 0);
}

TEST(BitmapMeasure, CachedLimitsStayUntilFlushed) {
    BitmapFloatRGBA b;
    b.alloc(2, 1);
    // One pixel that is both coloured and translucent decides both flags; the second is grey and
    // opaque.
    b.putcol(0, 0, rgba(1, 0, 0, 0.5f));
    b.putcol(1, 0, rgba(0, 0, 0, 1));
    BitmapLimitsInfo info;
    uint32_t flags = b.getLimitsInfoCached(info);
    EXPECT_TRUE(flags & Bitmap::flagHasAlpha);
    EXPECT_FALSE(flags & Bitmap::flagGrey);
    EXPECT_FALSE(flags & Bitmap::flagStale);
    EXPECT_FLOAT_EQ(info.meanGrey, 1.0f / 6.0f); // (1/3 + 0) / 2
    EXPECT_EQ(b.hasAlphaCached(), 1);

    // Pixel writes do not invalidate the limits; a flush does.
    b.putcol(0, 0, rgba(0.5f, 0.5f, 0.5f, 1));
    BitmapLimitsInfo again;
    EXPECT_EQ(b.getLimitsInfoCached(again), flags);
    EXPECT_FLOAT_EQ(again.meanGrey, 1.0f / 6.0f);
    EXPECT_EQ(b.hasAlphaCached(), 1);
    b.flushCaches();
    flags = b.getLimitsInfoCached(again);
    EXPECT_FALSE(flags & Bitmap::flagHasAlpha);
    EXPECT_TRUE(flags & Bitmap::flagGrey);
    // (0.5 + 0) / 2, now from a new scan.
    EXPECT_FLOAT_EQ(again.meanGrey, 0.25f);
    EXPECT_EQ(b.hasAlphaCached(), 0);
}

TEST(BitmapMeasure, FlipYMirrorsTheRows) {
    BitmapFloatGray g;
    g.alloc(2, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            g.putcol(x, y, float(10 * y + x));
    g.flipY();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(g.getgray(x, y), float(10 * (2 - y) + x)) << x << " " << y;

    // Bytes stay exactly what they were.
    BitmapCharRGBA c;
    c.alloc(1, 2);
    // Taken before the flip and read after it, which works because flipY swaps the bytes in place.
    uint8_t* p = static_cast<uint8_t*>(c.pixels());
    const uint8_t top[4] = {1, 2, 3, 4}, bottom[4] = {251, 252, 253, 254};
    for (int i = 0; i < 4; ++i) {
        p[i] = top[i];
        p[4 + i] = bottom[i];
    }
    c.flipY();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i], bottom[i]);
        EXPECT_EQ(p[4 + i], top[i]);
    }

    // One row: nothing to do.
    BitmapFloatGray one;
    one.alloc(3, 1);
    one.putcol(2, 0, 7.0f);
    one.flipY();
    EXPECT_EQ(one.getgray(2, 0), 7.0f);
}

TEST(BitmapMeasure, CopyToWritesEachRawFormat) {
    BitmapFloatRGBA b;
    b.alloc(2, 1);
    // The channels cover a fraction, exactly 1, a value above 1 and, in the next pixel, one below
    // 0, so clamping and truncation both show.
    b.putcol(0, 0, rgba(0.5f, 1.0f, 2.0f, 0.25f));
    b.putcol(1, 0, rgba(-1.0f, 0.0f, 0.1f, 1.0f));

    std::vector<uint8_t> bytes(8, 99);
    b.copyTo(bytes.data(), vpf_charRgba);
    // trunc(clamp(c) * 255): 127.5 -> 127, 1 -> 255, 2 -> 255, 0.25 -> 63; -1 -> 0, 0.1 -> 25.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{127, 255, 255, 63, 0, 0, 25, 255}));

    std::vector<uint8_t> grey(2, 99);
    b.copyTo(grey.data(), vpf_charGray);
    EXPECT_EQ(grey[0], 255); // (0.5 + 1 + 2) / 3 above 1
    EXPECT_EQ(grey[1], 0);   // (-1 + 0 + 0.1) / 3 below 0

    std::vector<float> four(8, -7.0f);
    b.copyTo(four.data(), vpf_floatRgb4);
    EXPECT_EQ(four, (std::vector<float>{0.5f, 1.0f, 2.0f, -7.0f, -1.0f, 0.0f, 0.1f, -7.0f}));
    std::vector<float> rgbaOut(8, -7.0f);
    b.copyTo(rgbaOut.data(), vpf_floatRgba);
    EXPECT_EQ(rgbaOut, (std::vector<float>{0.5f, 1.0f, 2.0f, 0.25f, -1.0f, 0.0f, 0.1f, 1.0f}));
    std::vector<float> three(6, -7.0f);
    b.copyTo(three.data(), vpf_floatRgb);
    EXPECT_EQ(three, (std::vector<float>{0.5f, 1.0f, 2.0f, -1.0f, 0.0f, 0.1f}));
    std::vector<float> mono(2, -7.0f);
    b.copyTo(mono.data(), vpf_floatGray);
    // About 1.17: float grey is not clamped, while the byte grey of the same pixel stops at 255.
    EXPECT_EQ(mono[0], (0.5f + 1.0f + 2.0f) * 0.33333334f);

    // Formats without a raw layout write nothing.
    std::vector<float> untouched(8, -7.0f);
    b.copyTo(untouched.data(), vpf_vec2);
    // Both formats end in the default branch of setPixel.
    b.copyTo(untouched.data(), vpf_none);
    EXPECT_EQ(untouched, std::vector<float>(8, -7.0f));
}

} // namespace
