// The pixel types of the typed bitmaps and how each converts to and from grey, rgb and rgba.
// A traits class per pixel type gives:
// - the single-pixel conversions of lookups and writes;
// - the raw values that bilinear lookups interpolate (sums of channels, bytes as stored) and the
//   one scale applied to the interpolated result, so byte formats multiply by reciprocals once.
#pragma once

#include <cmath>
#include <cstdint>

#include "bitmap/bitmap.h"
#include "core/rgb.h"

// One float per pixel, stored as written without clamping, so depths above 1 fit.
struct FloatGray {
    float v;
};

// One byte per pixel, where 0 to 255 stands for 0 to 1.
struct CharGray {
    uint8_t v;
};

// Bytes in this memory order.
struct CharRGBA {
    uint8_t r, g, b, a;
};

namespace bitmap_pixels {

// Multiplying byte 255 by this rounds to exactly 1.0f, so full white reads back as 1.
constexpr float byteToFloat = 0.003921569f;    // 1/255
constexpr float byteSumToGrey = 0.0013071896f; // 1/765

// trunc(min(max(c, 0), 1) * 255) computed in float; a value that is not a number gives 255.
inline uint8_t floatToByte(float c) {
    // Truncates rather than rounds: 0.5 gives 127.5 and is stored as 127. The upper test comes
    // before the cast, so values from 1 up, infinity included, never reach a conversion that would
    // overflow the byte.
    if (c > 0.0f) return c < 1.0f ? static_cast<uint8_t>(c * 255.0f) : 255;
    // A value that is not a number fails every ordered comparison and lands here, where only it is
    // unequal to itself. Compiler options that assume such values away would break this test.
    return c == c ? 0 : 255;
}

// The same computed in double.
inline uint8_t floatToByteD(float c) {
    // A float times 255 needs at most 32 significant bits, so the product is exact in double
    // before it is cut to a byte.
    double d = c;
    if (d > 0.0) return d < 1.0 ? static_cast<uint8_t>(d * 255.0) : 255;
    return d == d ? 0 : 255;
}

} // namespace bitmap_pixels

// Has no general definition, so a new pixel type needs its own specialization. In each one, raw
// fills exactly as many floats as channels says, and colourScale applies to all of them, alpha
// included. Where rawGrey exists, rawGrey times greyScale must agree with grey.
template <class P> struct PixelTraits;

// Values are stored unscaled, so both scales are 1 and a colour is reduced to grey when it is
// written.
template <> struct PixelTraits<FloatGray> {
    static constexpr _VornPixelFormat format = vpf_floatGray;
    static constexpr int channels = 1; // raw channels of colour lookups
    static constexpr bool greyOnly = true;
    static constexpr bool hasAlpha = false;
    static float grey(FloatGray const& p) { return p.v; }
    static void raw(FloatGray const& p, float* c) { c[0] = p.v; }
    static float rawGrey(FloatGray const& p) { return p.v; }
    static constexpr float greyScale = 1.0f;
    static constexpr float colourScale = 1.0f;
    static void put(FloatGray& p, float v) { p.v = v; }
    static void put(FloatGray& p, rgb const& c) { p.v = bitmapGrey(c); }
    static void put(FloatGray& p, rgba const& c) { p.v = bitmapGrey(c); }
};

template <> struct PixelTraits<rgb> {
    static constexpr _VornPixelFormat format = vpf_floatRgb;
    static constexpr int channels = 3;
    static constexpr bool greyOnly = false;
    static constexpr bool hasAlpha = false;
    static float grey(rgb const& p) { return bitmapGrey(p); }
    static void raw(rgb const& p, float* c) {
        c[0] = p.r;
        c[1] = p.g;
        c[2] = p.b;
    }
    // Left as a plain sum so that the division by three happens once, through greyScale. A pixel
    // of 0.5, 0.25 and 1 gives 1.75 here and about 0.583 after scaling.
    static float rawGrey(rgb const& p) { return p.r + p.g + p.b; }
    static constexpr float greyScale = Bitmap::third;
    static constexpr float colourScale = 1.0f;
    static void put(rgb& p, float v) { p = rgb(v, v, v); }
    static void put(rgb& p, rgb const& c) { p = c; }
    // Alpha has no place in this pixel and is dropped.
    static void put(rgb& p, rgba const& c) { p = rgb(c.r, c.g, c.b); }
};

template <> struct PixelTraits<rgba> {
    static constexpr _VornPixelFormat format = vpf_floatRgba;
    static constexpr int channels = 4;
    static constexpr bool greyOnly = false;
    static constexpr bool hasAlpha = true;
    static float grey(rgba const& p) { return bitmapGrey(p); }
    static void raw(rgba const& p, float* c) {
        c[0] = p.r;
        c[1] = p.g;
        c[2] = p.b;
        c[3] = p.a;
    }
    // Alpha stays out of the grey sum, although raw does pass it on as the fourth channel.
    static float rawGrey(rgba const& p) { return p.r + p.g + p.b; }
    static constexpr float greyScale = Bitmap::third;
    static constexpr float colourScale = 1.0f;
    // Writes without an alpha of their own make the pixel opaque; only the rgba write sets another
    // value.
    static void put(rgba& p, float v) { p = rgba(v, v, v, 1.0f); }
    static void put(rgba& p, rgb const& c) { p = rgba(c.r, c.g, c.b, 1.0f); }
    static void put(rgba& p, rgba const& c) { p = c; }
};

// Writes clamp to 0 to 1 and lose precision: 4 is stored as 255 and reads back as 1, while 0.5 is
// stored as 127 and reads back as about 0.498. With a single channel, grey and colour share the
// same scale.
template <> struct PixelTraits<CharGray> {
    static constexpr _VornPixelFormat format = vpf_charGray;
    static constexpr int channels = 1;
    static constexpr bool greyOnly = true;
    static constexpr bool hasAlpha = false;
    static float grey(CharGray const& p) { return p.v * bitmap_pixels::byteToFloat; }
    static void raw(CharGray const& p, float* c) { c[0] = p.v; }
    static float rawGrey(CharGray const& p) { return p.v; }
    static constexpr float greyScale = bitmap_pixels::byteToFloat;
    static constexpr float colourScale = bitmap_pixels::byteToFloat;
    static void put(CharGray& p, float v) { p.v = bitmap_pixels::floatToByte(v); }
    static void put(CharGray& p, rgb const& c) { p.v = bitmap_pixels::floatToByte(bitmapGrey(c)); }
    static void put(CharGray& p, rgba const& c) { p.v = bitmap_pixels::floatToByte(bitmapGrey(c)); }
};

template <> struct PixelTraits<CharRGBA> {
    static constexpr _VornPixelFormat format = vpf_charRgba;
    static constexpr int channels = 4;
    static constexpr bool greyOnly = false;
    static constexpr bool hasAlpha = true;
    static float grey(CharRGBA const& p) {
        // The channels are added as ints, so the largest sum, 765, does not wrap, and one
        // multiplication covers both the average and the byte range.
        return float(int(p.r) + int(p.g) + int(p.b)) * bitmap_pixels::byteSumToGrey;
    }
    static void raw(CharRGBA const& p, float* c) {
        c[0] = p.r;
        c[1] = p.g;
        c[2] = p.b;
        c[3] = p.a;
    }
    static float rawGrey(CharRGBA const& p) { return float(int(p.r) + int(p.g) + int(p.b)); }
    static constexpr float greyScale = bitmap_pixels::byteSumToGrey;
    // Differs from greyScale because each raw channel is a single byte up to 255, not a sum up to
    // 765.
    static constexpr float colourScale = bitmap_pixels::byteToFloat;
    // A grey write leaves alpha 0 (and rounds in double), unlike the colour writes.
    static void put(CharRGBA& p, float v) {
        uint8_t t = bitmap_pixels::floatToByteD(v);
        p = CharRGBA{t, t, t, 0};
    }
    static void put(CharRGBA& p, rgb const& c) {
        using bitmap_pixels::floatToByte;
        // A colour without alpha is stored as opaque, with 255 being full alpha in bytes.
        p = CharRGBA{floatToByte(c.r), floatToByte(c.g), floatToByte(c.b), 255};
    }
    static void put(CharRGBA& p, rgba const& c) {
        using bitmap_pixels::floatToByte;
        p = CharRGBA{floatToByte(c.r), floatToByte(c.g), floatToByte(c.b), floatToByte(c.a)};
    }
};

// Grey is the length of the vector, which is not a scaled sum of the channels. That is why rawGrey
// and greyScale are absent, and code that uses them does not compile for this type.
template <> struct PixelTraits<Vec2RG> {
    static constexpr _VornPixelFormat format = vpf_vec2;
    static constexpr int channels = 2;
    static constexpr bool greyOnly = false;
    static constexpr bool hasAlpha = false;
    static float length(float x, float y) {
        // The zero vector returns 0 without a square root; 3 and 4 give 5.
        return (x == 0.0f && y == 0.0f) ? 0.0f : std::sqrt(x * x + y * y);
    }
    static float grey(Vec2RG const& p) { return length(p.r, p.g); }
    static void raw(Vec2RG const& p, float* c) {
        c[0] = p.r;
        c[1] = p.g;
    }
    static constexpr float colourScale = 1.0f;
    // Both parts take the value, so grey does not read back unchanged: writing 1 gives a length of
    // about 1.414.
    static void put(Vec2RG& p, float v) { p = Vec2RG{v, v}; }
    // Only red and green are kept; blue is dropped, and so is alpha in the rgba write.
    static void put(Vec2RG& p, rgb const& c) { p = Vec2RG{c.r, c.g}; }
    static void put(Vec2RG& p, rgba const& c) { p = Vec2RG{c.r, c.g}; }
};
