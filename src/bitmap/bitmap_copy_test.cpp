/*
 * Checks pixel transfer between bitmap classes, both whole through copy and grey into alpha
 * through copyValueToAlpha, by writing a few float pixels and reading the converted result back.
 */
#include <gtest/gtest.h>

#include "bitmap/bitmap_types.h"

namespace {

TEST(BitmapCopy, TakesSizeAndPixelsKeepingItsClass) {
    BitmapFloatRGBA src;
    src.alloc(3, 2);
    src.putcol(2, 1, rgba(1.0f, 0.5f, 0.0f, 0.25f));
    BitmapCharRGBA bytes;
    bytes.copy(src);
    ASSERT_EQ(bytes.width(), 3);
    ASSERT_EQ(bytes.height(), 2);
    EXPECT_EQ(bytes.pixelFormat(), vpf_charRgba);
    EXPECT_EQ(bytes.at(2, 1).r, 255);
    // Channels are cut, not rounded: 0.5 * 255 = 127.5 gives 127, and 0.25 * 255 = 63.75 gives 63.
    EXPECT_EQ(bytes.at(2, 1).g, 127);
    EXPECT_EQ(bytes.at(2, 1).a, 63);
    // This source pixel was never written; a freshly allocated RGBA bitmap reads as opaque.
    EXPECT_EQ(bytes.at(0, 0).a, 255);

    BitmapFloatGray grey;
    grey.copy(src);
    EXPECT_FLOAT_EQ(grey.getgray(2, 1), 1.5f * 0.33333334f);
    // An empty source leaves an empty bitmap.
    grey.copy(BitmapFloatRGB());
    EXPECT_EQ(grey.width(), 0);
    EXPECT_FALSE(grey.ok());
}

TEST(BitmapCopy, AlphaFromTheSourcesGrey) {
    BitmapFloatRGBA target;
    target.alloc(2, 1);
    target.putcol(0, 0, rgba(0.1f, 0.2f, 0.3f, 1.0f));
    BitmapFloatRGB source;
    source.alloc(3, 2); // larger is fine
    source.putcol(0, 0, rgb(0.3f, 0.6f, 0.9f));
    target.copyValueToAlpha(source);
    rgba c;
    target.getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.a, 1.8f * 0.33333334f);
    EXPECT_FLOAT_EQ(c.g, 0.2f); // the colour stays
    target.getcol(1, 0, &c);
    // Source pixel (1, 0) was never written, so its grey of 0 replaces the alpha here.
    EXPECT_EQ(c.a, 0.0f);

    // A smaller source is not read outside its pixels: nothing changes.
    BitmapFloatGray small;
    small.alloc(1, 1);
    small.putcol(0, 0, 0.5f);
    target.copyValueToAlpha(small);
    target.getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.a, 1.8f * 0.33333334f);
}

} // namespace
