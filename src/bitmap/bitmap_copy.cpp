// Copying one bitmap's pixels into another.
#include "bitmap/bitmap.h"

void Bitmap::copy(Bitmap const& source) {
    int w = source.width(), h = source.height();
    alloc(w, h);
    if (!ok() || !source.ok()) return;
    rgba c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            source.getcol(x, y, &c);
            putcol(x, y, c);
        }
}
