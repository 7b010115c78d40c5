// Making a bitmap of the kind the creation options ask for.
#include "bitmap/bitmap.h"
#include "bitmap/bmp_create_options.h"
#include "bitmap/bitmap_types.h"

// The caller owns the returned object, which has no size until alloc is called.
Bitmap* Bitmap::create(bmp_create_options const& options) {
    uint32_t f = options.flags;
    bool floating = (f & bmp_create_options::floating) != 0;
    if (f & (bmp_create_options::alpha | bmp_create_options::color)) {
        // Without floating, colour alone and alpha alone both end here, as the 8-bit choice is
        // only between RGBA and grey.
        if (!floating) return new BitmapCharRGBA();
        if (f & bmp_create_options::alpha) return new BitmapFloatRGBA();
        return new BitmapFloatRGB();
    }
    if (floating) return new BitmapFloatGray();
    return new BitmapCharGray();
}
