// Halving by 2 x 2 box averages: the step between two mip levels.
#include <type_traits>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_types.h"

namespace {

// The mean of n pixels, channel by channel, alpha included.
rgba average(rgba const* c, int n, float scale) {
    // The scale must be 1 / n, as the callers pass it: 0.5 for two pixels and 0.25 for four.
    rgba s = c[0];
    for (int i = 1; i < n; ++i) {
        s.r += c[i].r;
        s.g += c[i].g;
        s.b += c[i].b;
        s.a += c[i].a;
    }
    return rgba(s.r * scale, s.g * scale, s.b * scale, s.a * scale);
}

// The 2 x 2 averages straight between two float arrays of one pixel type, summed in the order
// of the general path (so the results are the same bits), for sources of at least 2 x 2.
template <class P> void halveFloatArray(P const* from, int sw, P* to, int w, int h) {
    size_t const stride = static_cast<size_t>(sw);
    for (int y = 0; y < h; ++y) {
        P const* top = from + static_cast<size_t>(2 * y) * stride;
        P const* bottom = top + stride;
        P* out = to + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            // Clockwise from the top left, as copyHalve fills c[0] to c[3]. Float addition depends
            // on the order, so swapping terms here could change the last bits.
            P const &a = top[2 * x], &b = top[2 * x + 1], &c = bottom[2 * x + 1], &d = bottom[2 * x];
            out[x].r = (a.r + b.r + c.r + d.r) * 0.25f;
            out[x].g = (a.g + b.g + c.g + d.g) * 0.25f;
            out[x].b = (a.b + b.b + c.b + d.b) * 0.25f;
            // Dropped at compile time for rgb, so that type needs no alpha member.
            if constexpr (std::is_same<P, rgba>::value) out[x].a = (a.a + b.a + c.a + d.a) * 0.25f;
        }
    }
}

} // namespace

// Sides are halved rounding down, but never below 1. A 5 x 3 source gives 2 x 1, and its last
// column and last row are not read. The source must be another bitmap, because alloc() replaces
// this one's storage before the source is read.
void Bitmap::copyHalve(Bitmap const& source) {
    int sw = source.width(), sh = source.height();
    int w = sw / 2 > 1 ? sw / 2 : 1;
    int h = sh / 2 > 1 ? sh / 2 : 1;
    alloc(w, h);
    if (!ok() || !source.ok() || sw < 1 || sh < 1) return;
    _VornPixelFormat const format = pixelFormat();
    // The casts below hold only when both bitmaps store the same pixel type, and the fast loop
    // reads two rows and two columns for each result.
    if (sw >= 2 && sh >= 2 && source.pixelFormat() == format) {
        if (format == vpf_floatRgb) {
            halveFloatArray(static_cast<rgb const*>(source.pixels()), sw, static_cast<rgb*>(pixels()), w, h);
            return;
        }
        if (format == vpf_floatRgba) {
            halveFloatArray(static_cast<rgba const*>(source.pixels()), sw, static_cast<rgba*>(pixels()), w,
                            h);
            return;
        }
    }
    rgba c[4];
    if (sw == 1 && sh == 1) {
        source.getcol(0, 0, &c[0]);
        putcol(0, 0, c[0]);
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With one side at 1 there is no second column or row to read, so pairs along the
            // other side are averaged.
            if (sw == 1) {
                source.getcol(0, 2 * y, &c[0]);
                source.getcol(0, 2 * y + 1, &c[1]);
                putcol(x, y, average(c, 2, 0.5f));
            } else if (sh == 1) {
                source.getcol(2 * x, 0, &c[0]);
                source.getcol(2 * x + 1, 0, &c[1]);
                putcol(x, y, average(c, 2, 0.5f));
            } else {
                source.getcol(2 * x, 2 * y, &c[0]);
                source.getcol(2 * x + 1, 2 * y, &c[1]);
                source.getcol(2 * x + 1, 2 * y + 1, &c[2]);
                source.getcol(2 * x, 2 * y + 1, &c[3]);
                putcol(x, y, average(c, 4, 0.25f));
            }
        }
}

// Counts the levels down to 1 x 1, the full size included: 8 x 8 gives 4 and 5 x 3 gives 3. An
// empty bitmap counts as one level.
int Bitmap::countMipMapLevel() const {
    int w = width(), h = height();
    if (w <= 1 && h <= 1) return 1;
    int n = 1;
    for (;;) {
        ++n;
        // Sides of 3 or less halve to 1, so the level just counted is the last.
        if (w <= 3 && h <= 3) return n;
        w /= 2;
        h /= 2;
    }
}

void Bitmap::halve() {
    BitmapFloatRGBA full;
    // The float copy keeps the old pixels alive while copyHalve reallocates this bitmap.
    full.copy(*this);
    copyHalve(full);
}
