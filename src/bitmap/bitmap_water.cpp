// Grid operations of the water height-map simulation over float grey bitmaps.
#include <algorithm>

#include "bitmap/bitmap_types.h"

void BitmapFloatGray::waterBounds(BitmapFloatGray* other, Bitmap const& mask) {
    int w = std::min(width(), mask.width()), h = std::min(height(), mask.height());
    if (!ok()) return;
    // A null or empty other is skipped, while this bitmap is still masked.
    bool const both = other && other->ok();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const m = mask.getgray(x, y);
            at(x, y).v *= m;
            // The loop covers the overlap of this bitmap and the mask only, so a smaller other
            // needs its own bounds test.
            if (both && x < other->width() && y < other->height()) other->at(x, y).v *= m;
        }
}

void BitmapFloatGray::waterSource(Bitmap const& source, float strength) {
    int w = std::min(width(), source.width()), h = std::min(height(), source.height());
    if (!ok()) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x, y).v += strength * source.getgray(x, y);
}

// out may be the same bitmap as previous, because each old value is read just before its cell is
// overwritten and is not needed again. It must not be this bitmap, whose cells later neighbours
// still read.
void BitmapFloatGray::waterIterate(BitmapFloatGray const& previous, BitmapFloatGray* out,
                                   float damping) const {
    int const w = width(), h = height();
    // Every cell reads the previous state and writes the output at the same place: both must
    // cover the current grid.
    if (!ok() || !out || !out->ok() || w < 1 || h < 1) return;
    if (previous.width() < w || previous.height() < h || out->width() < w || out->height() < h) return;
    for (int y = 0; y < h; ++y) {
        // With h = 4, row 0 takes rows 3 and 1, and row 3 takes rows 2 and 0.
        int const ym = y == 0 ? h - 1 : y - 1, yp = y == h - 1 ? 0 : y + 1;
        for (int x = 0; x < w; ++x) {
            int const xm = x == 0 ? w - 1 : x - 1, xp = x == w - 1 ? 0 : x + 1;
            float const edges = at(xm, y).v + at(xp, y).v + at(x, ym).v + at(x, yp).v;
            float const corners = at(xm, ym).v + at(xp, ym).v + at(xm, yp).v + at(xp, yp).v;
            // The weights sum to 4 * 0.4 + 4 * 0.1 = 2, so a flat surface at 1 in both states
            // gives damping * (2 - 1): it rests at damping 1 and sinks below that.
            out->at(x, y).v = damping * (0.4f * edges + 0.1f * corners - previous.at(x, y).v);
        }
    }
}
