// The linear blend of two grey maps.
#include <algorithm>

#include "bitmap/bitmap_types.h"

void BitmapFloatGray::copyBlend(BitmapFloatGray const& a, BitmapFloatGray const& b, float t) {
    int const w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    // At the common size already, the pixels stay, so this bitmap may itself be a or b: each pixel
    // is read before it is overwritten.
    if (width() != w || height() != h) alloc(w, h);
    if (w < 1 || h < 1 || !ok()) return;
    float const s = 1.0f - t;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x, y).v = a.at(x, y).v * s + b.at(x, y).v * t;
}
