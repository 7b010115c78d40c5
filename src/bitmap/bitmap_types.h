// The concrete bitmaps, one per pixel type; these are what the rest of the system creates.
#pragma once

#include "bitmap/bitmap_mipmap.h"

class cext_object;

class BitmapFloatGray : public BitmapWithMipMapAndBumpTemplateExt<
                            BitmapInterpolatedTemplate<FloatGray, FloatGray, FloatGray, FloatGray>> {
public:
    BitmapFloatGray() = default;
    BitmapFloatGray(int w, int h) { alloc(w, h); }
    BitmapFloatGray* is_bmp_fp_mono() override { return this; }

    // Stand-in until the bitmap filters are merged (bitmap_filters_standin.cpp): 5 x 5
    // convolution of the whole bitmap, edges repeated outwards.
    void convolution(float const* kernel);
};

class BitmapCharGray : public BitmapWithMipMapAndBumpTemplateExt<
                           BitmapInterpolatedTemplate<CharGray, FloatGray, FloatGray, FloatGray>> {};

class BitmapCharRGBA
    : public BitmapWithMipMapAndBumpTemplateExt<BitmapInterpolatedTemplate<CharRGBA, FloatGray, rgb, rgba>> {
public:
    BitmapCharRGBA* is_bmp_8_rgba() override { return this; }

    // Reads an uncompressed BMP of 4, 8, 24 or 32 bits per pixel into this bitmap; afterwards the
    // bitmap is ok() when the file was accepted and holds no pixels when it was refused.
    void loadbmp(char const* path);
};

class BitmapFloatRGB
    : public BitmapWithMipMapAndBumpTemplateExt<BitmapInterpolatedTemplate<rgb, FloatGray, rgb, rgb>> {
public:
    BitmapFloatRGB* is_bmp_fp_rgb() override { return this; }

    // Reads a Radiance RGBE picture into this bitmap; afterwards the bitmap is ok() when the file
    // was read and holds no pixels otherwise.
    void loadhdr(char const* path);
    // Reads the header up to the resolution line and records the size; 1 when it is complete.
    int loadhdrhead(cext_object* stream);
    // Reads the pixels into the allocated bitmap; 1 on success, 0 on a format error.
    int loadpixels_rle(cext_object* stream);

    // Stand-ins until the bitmap filters are merged (bitmap_filters_standin.cpp).
    // One-dimensional convolution of every row / column with 2 * ((size - 1) / 2) + 1 taps,
    // edges repeated outwards.
    void convolutionH(float* kernel, int size);
    void convolutionV(float* kernel, int size);
    // 5 x 5 convolution of columns x0..x1-1 and rows y0..y1-1, reading the pixels as they were.
    void convolution(float const* kernel, int x0, int y0, int x1, int y1);
    // Every channel of the rectangle clamped to at most / at least the limit.
    void limitdr(int x0, int y0, int x1, int y1, float limit);
    void limitdrl(int x0, int y0, int x1, int y1, float limit);
    // Dithering with step amount / 256: mode 1 adds one random draw to r, g and b; other modes
    // quantise towards zero.
    void remap(int mode, float amount);
};

class BitmapFloatRGBA
    : public BitmapWithMipMapAndBumpTemplateExt<BitmapInterpolatedTemplate<rgba, FloatGray, rgb, rgba>> {
public:
    BitmapFloatRGBA* is_bmp_fp_rgba() override { return this; }
};

// The mip levels of a BitmapVec2d.
class BitmapVec2dCore : public BitmapInterpolatedTemplate<Vec2RG, Vec2RG, Vec2RG, Vec2RG> {};

// Two floats a pixel: the gradient (bump) map of a bitmap.
class BitmapVec2d : public BitmapWithMipMapAndBumpTemplateExt<BitmapVec2dCore> {
public:
    // The heights stored in both floats of each pixel become the differences to the previous
    // column (first float) and the previous row (second float), wrapping around the edges.
    void delta();
};
