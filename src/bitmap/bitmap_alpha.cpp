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
