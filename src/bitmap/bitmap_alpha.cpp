// Alpha operations of the output code: alpha from another bitmap's grey, blending over another
// bitmap or black, and adding a bitmap's colour.
#include <algorithm>

#include "bitmap/bitmap.h"

void Bitmap::copyValueToAlpha(Bitmap const& source) {
    flushCaches();
    int w = width(), h = height();
    // A smaller source would be read outside its pixels.
    if (!ok() || !source.ok() || source.width() < w || source.height() < h) return;
    rgba c, s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            getcol(x, y, &c);
            source.getcol(x, y, &s);
            c.a = (s.g + s.r + s.b) * third;
            putcol(x, y, c);
        }
}

void Bitmap::blendAlpha(Bitmap const* other) {
    flushCaches();
    if (!ok()) return;
    int const w = width(), h = height();
    bool const usable = other && other->ok();
    // Pixels beyond a smaller `other` are laid over black rather than read outside it.
    int const ow = usable ? std::min(w, other->width()) : 0, oh = usable ? std::min(h, other->height()) : 0;
    rgba c, o;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            getcol(x, y, &c);
            float const a = c.a, rest = std::max(0.0f, 1.0f - a);
            if (x < ow && y < oh) {
                other->getcol(x, y, &o);
                putcol(x, y,
                       rgba(c.r * a + o.r * rest, c.g * a + o.g * rest, c.b * a + o.b * rest,
                            a * a + o.a * rest));
            } else {
                putcol(x, y, rgba(c.r * a, c.g * a, c.b * a, a * a + rest));
            }
        }
}

void Bitmap::add(Bitmap& other) {
    int const w = width(), h = height();
    if (w != other.width() || h != other.height() || !ok() || !other.ok()) return;
    rgba c;
    rgb o;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            getcol(x, y, &c);
            other.getcol(x, y, &o);
            c.r += o.r;
            c.g += o.g;
            c.b += o.b;
            putcol(x, y, c);
        }
}
