// Gradient (bump) maps: heights differenced against the previous column and row.
#include "bitmap/bitmap_types.h"

BitmapVec2d* Bitmap::createVec2dMap() {
    // The caller owns the new map, and gets null instead of an exception when memory runs out.
    return new (std::nothrow) BitmapVec2d();
}

int Bitmap::initVec2dBumpMap(BitmapVec2d* map) const {
    if (!map) return 0;
    // A map that already has a size counts as built and is not computed again.
    if (map->width() * map->height() != 0) return 1;
    int w = width(), h = height();
    map->alloc(w, h);
    if (!map->ok()) return 0;
    rgba c;
    if (ok()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                getcol(x, y, &c);
                map->putcol(x, y, c);
            }
    }
    map->flushCaches();
    // The height passes through the map's two channels (red, green) first: blue never counts.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Vec2RG& p = map->at(x, y);
            float height = (p.g + p.r + 0.0f) * third;
            // Both channels get the same height because delta() then turns red into the row
            // difference and green into the column difference.
            p = Vec2RG{height, height};
        }
    map->delta();
    return 1;
}

void Bitmap::shrinkVec2dBumpMap(BitmapVec2d* map) {
    if (map) map->free();
}

void BitmapVec2d::delta() {
    int w = width(), h = height();
    if (!ok()) return;
    for (int y = 0; y < h; ++y) {
        // Going from right to left keeps each left neighbour unchanged until it has been
        // subtracted. The saved last value lets the first column wrap around: 1, 4, 6 becomes -5,
        // 3, 2.
        float last = at(w - 1, y).r;
        for (int x = w - 1; x >= 1; --x)
            at(x, y).r -= at(x - 1, y).r;
        at(0, y).r -= last;
    }
    for (int x = 0; x < w; ++x) {
        float last = at(x, h - 1).g;
        for (int y = h - 1; y >= 1; --y)
            at(x, y).g -= at(x, y - 1).g;
        at(x, 0).g -= last;
    }
}
