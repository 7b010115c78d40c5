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

    // 5 x 5 convolution of the whole bitmap in place; entry 5r + c weighs the source pixel at
    // (x + c - 2, y + r - 2), pixels beyond the edges repeat the edge. Only the kernel's
    // non-zero box is summed; an all-zero kernel makes the bitmap black.
    void convolution(float const* kernel);
    // n rounds of shrinking: each pixel becomes the smaller of itself and its 3 x 3 weighted mean.
    void trim(int rounds);
    // This bitmap becomes a * (1 - t) + b * t over the overlap of a and b.
    void copyBlend(BitmapFloatGray const& a, BitmapFloatGray const& b, float t);

    // The water simulation's grid operations. waterBounds multiplies this bitmap and other, cell
    // by cell, by the mask's grey value over the cells all three share; waterSource adds strength
    // x the source's grey value over the cells both share; waterIterate writes into out one damped
    // wave step of this (current) state with previous as the state one step older, neighbours
    // taken cyclically.
    void waterBounds(BitmapFloatGray* other, Bitmap const& mask);
    void waterSource(Bitmap const& source, float strength);
    void waterIterate(BitmapFloatGray const& previous, BitmapFloatGray* out, float damping) const;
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
    // The same from an open stream at its start (left open); name is the file a warning names.
    void loadbmp(cext_object* stream, char const* name = nullptr);
};

class BitmapFloatRGB
    : public BitmapWithMipMapAndBumpTemplateExt<BitmapInterpolatedTemplate<rgb, FloatGray, rgb, rgb>> {
public:
    BitmapFloatRGB* is_bmp_fp_rgb() override { return this; }

    // Reads a Radiance RGBE picture into this bitmap; afterwards the bitmap is ok() when the file
    // was read and holds no pixels otherwise.
    void loadhdr(char const* path);
    // The same from an open stream at its start (left open).
    void loadhdr(cext_object* stream);
    // Reads the header up to the resolution line and records the size; 1 when it is complete.
    int loadhdrhead(cext_object* stream);
    // Reads the pixels into the allocated bitmap; 1 on success, 0 on a format error.
    int loadpixels_rle(cext_object* stream);

    // Dithering before an 8-bit file, in place, with step amount / 256: mode 1 adds random
    // noise, 2 diffuses the quantisation error (Floyd-Steinberg, serpentine), 3 adds a
    // low-discrepancy sequence; any other mode quantises towards zero to the step.
    void remap(int mode, float amount);
    // Undoes a pixel filter's darkening at the image border: the corner pixels are divided by
    // the holder's corner factor, the other border pixels by its edge factor (r, g, b).
    template <class Holder> void equalize_filter(Holder const& holder) {
        equalizeBorder(holder.cornerFactor, holder.edgeFactor);
    }
    void equalizeBorder(float cornerCoefficient, float edgeCoefficient);

    // One-dimensional convolution of every row (H) or column (V) in place with 2 * half + 1
    // taps, half = (size - 1) / 2; the edge pixels repeat outwards. A negative half makes the
    // bitmap black.
    void convolutionH(float const* kernel, int size);
    void convolutionV(float const* kernel, int size);
    // 5 x 5 convolution of columns x0..x1-1 and rows y0..y1-1 in place (see BitmapFloatGray).
    void convolution(float const* kernel, int x0, int y0, int x1, int y1);
    // Every channel of the rectangle is clamped to at most (limitdr) or at least (limitdrl) the
    // limit; a channel that is not a number stays.
    void limitdr(int x0, int y0, int x1, int y1, float limit);
    void limitdrl(int x0, int y0, int x1, int y1, float limit);
    // Adds colour spread over the footprint of radii (radiusX, radiusY) around (x, y), shaped by
    // the filtered lookups of `shape` over 0..1 (times scale, plus offset); the footprint
    // receives exactly `colour` in total. scratch holds one rgb per footprint pixel.
    void stretchAdd(Bitmap& shape, AnisotropicBitmapFilterOptions const& options, int x, int y, float radiusX,
                    float radiusY, rgb const& colour, rgb* scratch, float offset, float scale);
    // One round of colour growth: every pixel not covered (coverageIn not above 0) next to a
    // covered one takes the mean colour and coverage of its covered neighbours; the number of
    // pixels filled.
    int erode(float const* coverageIn, float* coverageOut);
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
