#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap_bitplane.h"
#include "bitmap/bitmap_types.h"
#include "cext/cext_ram.h"

namespace {

std::string text(cext_ram const& ram) {
    return std::string(reinterpret_cast<char const*>(ram.data), size_t(ram.dataLength));
}

TEST(BitmapScriptText, StatementsThatRecreateTheBitmap) {
    BitmapFloatRGBA b;
    b.alloc(2, 1);
    b.putcol(0, 0, rgba(1, 1, 1, 1));
    b.putcol(1, 0, rgba(0.5f, 0.25f, 0, 1));
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(b.saveScript(&ram, "b", 7), 1);
    EXPECT_EQ(text(ram), "bitmap b,floatRgba,(2,1);\nbitmapData b,(0,0),{1,(0.5,0.25,0)};\n");

    // Alpha is tested before the grey case; number forms: plain within exponents -2..2.
    BitmapFloatRGBA forms;
    forms.alloc(4, 2);
    forms.putcol(0, 0, rgba(0.2f, 0.2f, 0.2f, 0.5f));
    forms.putcol(1, 0, rgba(1234.5f, 1234.5f, 1234.5f, 1));
    forms.putcol(2, 0, rgba(0.001f, 0.001f, 0.001f, 1));
    forms.putcol(3, 0, rgba(0.5f, 0.5f, 2, 1));
    cext_ram out(nullptr, 0);
    forms.saveScript(&out, "pic", 0);
    EXPECT_EQ(text(out), "bitmap pic,floatRgba,(4,2);\n"
                         "bitmapData pic,(0,0),{(0.2,0.2,0.2,0.5),1.2345e3,1e-3,(0.5,0.5,2)};\n"
                         "bitmapData pic,(0,1),{0,0,0,0};\n");

    struct Case {
        Bitmap* bitmap;
        char const* declaration;
    };
    BitmapCharRGBA bytes;
    BitmapCharGray greyBytes;
    BitmapFloatGray grey;
    BitmapFloatRGB colour;
    BitmapVec2d gradient;
    Case const cases[] = {
        {&bytes, "bitmap x,charRgba,(0,0);\n"},     {&greyBytes, "bitmap x,charGray,(0,0);\n"},
        {&grey, "bitmap x,floatGray,(0,0);\n"},     {&colour, "bitmap x,floatRgb,(0,0);\n"},
        {&gradient, "bitmap x,floatRgba,(0,0);\n"},
    };
    // A bitmap of height 0 writes only the declaration.
    for (Case const& c : cases) {
        cext_ram s(nullptr, 0);
        c.bitmap->saveScript(&s, "x", 0);
        EXPECT_EQ(text(s), c.declaration);
    }
}

void fill(BitmapFloatRGBA& b) {
    b.alloc(2, 1);
    b.putcol(0, 0, rgba(0.25f, 0.5f, 1.0f, 0.75f));
    b.putcol(1, 0, rgba(0.0f, 1.0f, 0.5f, 0.125f));
}

std::vector<float> floatsOf(cext_ram const& ram) {
    std::vector<float> v(size_t(ram.dataLength) / 4);
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t u = 0;
        for (int k = 0; k < 4; ++k)
            u |= uint32_t(ram.data[4 * i + k]) << (8 * k);
        std::memcpy(&v[i], &u, 4);
    }
    return v;
}

TEST(BitmapRawStream, ChannelOrderAndAlphaPlacement) {
    int const binaryFloats = Bitmap::rawWrite | 0x2 | 0x4 | 0x10; // low byte first, 32-bit floats
    struct Case {
        char const* name;
        int flags;
        std::vector<float> values;
    };
    Case const cases[] = {
        {"r g b", 0, {0.25f, 0.5f, 1, 0, 1, 0.5f}},
        {"r g b a", Bitmap::rawHasAlpha, {0.25f, 0.5f, 1, 0.75f, 0, 1, 0.5f, 0.125f}},
        {"a r g b", Bitmap::rawHasAlpha | Bitmap::rawAlphaFirst, {0.75f, 0.25f, 0.5f, 1, 0.125f, 0, 1, 0.5f}},
        {"alpha first alone moves no alpha", Bitmap::rawAlphaFirst, {0.25f, 0.5f, 1, 0, 1, 0.5f}},
        {"b g r", Bitmap::rawBgr, {1, 0.5f, 0.25f, 0.5f, 1, 0}},
        {"bgr wins over grey", Bitmap::rawBgr | Bitmap::rawGray, {1, 0.5f, 0.25f, 0.5f, 1, 0}},
        {"grey", Bitmap::rawGray, {0.5833333f, 0.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapFloatRGBA b;
        fill(b);
        cext_ram ram(nullptr, 0);
        ASSERT_EQ(b.ioRaw(&ram, binaryFloats | c.flags), 1);
        std::vector<float> got = floatsOf(ram);
        ASSERT_EQ(got.size(), c.values.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.values[i]) << i;
    }
    // Writing leaves the bitmap as it was: in grey mode, and at a precision that rounds every
    // channel (four bits a value turn 0.25 into 4/15).
    for (int flags : {binaryFloats | Bitmap::rawGray, 0x2 | 0x50 | Bitmap::rawWrite}) {
        SCOPED_TRACE(flags);
        BitmapFloatRGBA b;
        fill(b);
        cext_ram ram(nullptr, 0);
        ASSERT_EQ(b.ioRaw(&ram, flags), 1);
        rgba c;
        b.getcol(0, 0, &c);
        EXPECT_FLOAT_EQ(c.r, 0.25f);
        EXPECT_FLOAT_EQ(c.g, 0.5f);
        EXPECT_FLOAT_EQ(c.b, 1.0f);
        EXPECT_FLOAT_EQ(c.a, 0.75f);
    }
}

TEST(BitmapRawStream, ReadsBackWhatWasWrittenInEveryForm) {
    struct Case {
        char const* name;
        int form;
        float tolerance;
    };
    Case const cases[] = {
        {"text doubles", 0x0, 1e-6f},
        {"binary doubles high byte first", 0x2, 0},
        {"binary floats low byte first", 0x2 | 0x4 | 0x10, 0},
        {"8-bit integers", 0x2 | 0x40, 0.5f / 255 + 1e-6f},
        {"half floats", 0x2 | 0x80, 1e-3f},
        {"4-bit values", 0x2 | 0x50, 0.5f / 15 + 1e-6f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapFloatRGBA source;
        fill(source);
        cext_ram ram(nullptr, 0);
        ASSERT_EQ(source.ioRaw(&ram, c.form | Bitmap::rawWrite | Bitmap::rawHasAlpha), 1);
        ram.seek(0UL);
        BitmapFloatRGBA target;
        target.alloc(2, 1);
        ASSERT_EQ(target.ioRaw(&ram, c.form | Bitmap::rawHasAlpha), 1);
        rgba a, b, original;
        BitmapFloatRGBA fresh;
        fill(fresh);
        for (int x = 0; x < 2; ++x) {
            source.getcol(x, 0, &a);
            target.getcol(x, 0, &b);
            fresh.getcol(x, 0, &original);
            // The writer leaves its bitmap as it was ...
            EXPECT_EQ(a.r, original.r);
            EXPECT_EQ(a.a, original.a);
            // ... and what is read back stays within the form's precision of it.
            EXPECT_NEAR(b.r, original.r, c.tolerance);
            EXPECT_NEAR(b.g, original.g, c.tolerance);
            EXPECT_NEAR(b.a, original.a, c.tolerance);
        }
    }
    // Reading grey sets r = g = b and keeps alpha when no alpha is moved.
    char const values[] = "0.25 0.75 ";
    cext_text_string in(values);
    BitmapFloatRGBA grey;
    grey.alloc(2, 1);
    grey.putcol(1, 0, rgba(1, 0, 0, 0.5f));
    EXPECT_EQ(grey.ioRaw(&in, Bitmap::rawGray), 1);
    rgba c;
    grey.getcol(1, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 0.75f);
    EXPECT_FLOAT_EQ(c.b, 0.75f);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
}

TEST(BitmapRawStream, ShortStreamsFailWithoutReadingPastTheirEnd) {
    // A 4 x 4 bitmap asks for 48 doubles; the streams below hold fewer, or text that is no
    // numbers. Each read stops at the stream's end: the reader fails at the first pixel it
    // cannot fill, and the pixels before it keep what was read.
    std::vector<unsigned char> eightDoubles(8 * 8 + 3, 0); // 8 whole values, then 3 stray bytes
    for (int i = 0; i < 8; ++i)
        eightDoubles[8 * i] = 0x3F, eightDoubles[8 * i + 1] = 0xF0; // 1.0 high byte first
    struct Case {
        char const* name;
        std::vector<unsigned char> bytes;
        int flags;
        int pixelsFilled; // pixels whose red became 1
    };
    std::string const textValues = "1 1 1 1 1 1 1 ";
    std::string const garbage = "no numbers at all";
    Case const cases[] = {
        {"binary doubles cut mid-value", eightDoubles, 0x2, 2},
        {"empty binary stream", {}, 0x2, 0},
        {"text cut after seven values", {textValues.begin(), textValues.end()}, 0x0, 2},
        {"text without numbers", {garbage.begin(), garbage.end()}, 0x0, 0},
        {"one byte for 8-bit values", {255}, 0x2 | 0x40, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = c.bytes;
        bytes.push_back(0xEE); // a guard byte the stream is not told about
        cext_ram ram(bytes.data(), static_cast<unsigned long>(c.bytes.size()));
        BitmapFloatRGB b;
        b.alloc(4, 4);
        EXPECT_EQ(b.ioRaw(&ram, c.flags), 0);
        EXPECT_LE(ram.position, c.bytes.size());
        int filled = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                filled += b.at(x, y).r == 1.0f && b.at(x, y).b == 1.0f;
        EXPECT_EQ(filled, c.pixelsFilled);
        EXPECT_EQ(bytes.back(), 0xEE);
    }
    EXPECT_EQ(BitmapFloatRGB().ioRaw(nullptr, 0), 0);
    cext_ram empty(nullptr, 0);
    EXPECT_EQ(BitmapFloatRGB().ioRaw(&empty, 0), 1); // no rows: nothing to move
}

} // namespace
