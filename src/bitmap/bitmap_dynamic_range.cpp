// Clamping a rectangle of a float image from above or below.
#include <algorithm>

#include "bitmap/bitmap_types.h"

namespace {

// Applies `limit` to every channel of the rectangle (clipped to the image).
template <class Clamp> void clampRect(BitmapFloatRGB& b, int x0, int y0, int x1, int y1, Clamp clamp) {
    if (!b.ok()) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, b.width());
    y1 = std::min(y1, b.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            rgb& p = b.at(x, y);
            clamp(p.r);
            clamp(p.g);
            clamp(p.b);
        }
}

} // namespace

void BitmapFloatRGB::limitdr(int x0, int y0, int x1, int y1, float limit) {
    // A channel that is not a number compares false and stays.
    clampRect(*this, x0, y0, x1, y1, [limit](float& c) {
        if (limit < c) c = limit;
    });
}

void BitmapFloatRGB::limitdrl(int x0, int y0, int x1, int y1, float limit) {
    clampRect(*this, x0, y0, x1, y1, [limit](float& c) {
        if (limit > c) c = limit;
    });
}
