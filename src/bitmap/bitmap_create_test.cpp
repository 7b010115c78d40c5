/*
 * Runs Bitmap::create over a table of flag words and compares the pixel format of each result,
 * then checks that a new bitmap is empty and becomes usable after alloc. The table pins the bits:
 * 0x1 asks for alpha, 0x8 for colour, and either 0x2 or 0x4 is enough for floating. Alpha outranks
 * colour, so 0xD gives float RGBA while 0xC gives float RGB.
 */
#include <memory>

#include <gtest/gtest.h>

#include "bitmap/bitmap.h"
#include "bitmap/bmp_create_options.h"
#include "bitmap/bitmap_types.h"

namespace {

TEST(BitmapCreate, FlagWordSelectsTheClass) {
    struct Case {
        uint32_t flags;
        _VornPixelFormat format;
    } cases[] = {
        {0xD, vpf_floatRgba},
        {0xF, vpf_floatRgba},
        {0x3, vpf_floatRgba},
        {0x5, vpf_floatRgba},
        {0xC, vpf_floatRgb},
        {0xA, vpf_floatRgb},
        {0x9, vpf_charRgba},
        {0x8, vpf_charRgba},
        {0x1, vpf_charRgba},
        {0x4, vpf_floatGray},
        {0x2, vpf_floatGray},
        {0x0, vpf_charGray},
        // Bits outside the four are not looked at.
        {0x10, vpf_charGray},
        {0xFFFFFFF0u | 0xD, vpf_floatRgba},
    };
    for (const Case& c : cases) {
        bmp_create_options options;
        options.flags = c.flags;
        std::unique_ptr<Bitmap> b(Bitmap::create(options));
        ASSERT_NE(b, nullptr) << c.flags;
        EXPECT_EQ(b->pixelFormat(), c.format) << std::hex << c.flags;
        // Empty and not yet referenced.
        EXPECT_EQ(b->width(), 0);
        EXPECT_EQ(b->height(), 0);
        EXPECT_EQ(b->flags(), Bitmap::flagStale);
        EXPECT_EQ(b->useCount, 0);
        EXPECT_FALSE(b->ok());
    }
    bmp_create_options rgba;
    rgba.flags = 0xD;
    std::unique_ptr<Bitmap> b(Bitmap::create(rgba));
    EXPECT_NE(b->is_bmp_fp_rgba(), nullptr);
    b->alloc(3, 2);
    EXPECT_TRUE(b->ok());
}

} // namespace
