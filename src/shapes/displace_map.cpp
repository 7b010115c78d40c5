// The height map of displaced shapes, with its min-max pyramid.
#include "shapes/displace_map.h"

#include <algorithm>
#include <new>

DisplaceMap::DisplaceMap() {
    flags_ = flagStale;
}

DisplaceMap::~DisplaceMap() {
    dropLevels();
}

int DisplaceMap::levelCountFor(int width, int height) {
    int l = 0;
    while (l < 31 && ((int64_t(1) << l) < int64_t(width) || (int64_t(1) << l) < int64_t(height)))
        ++l;
    return l;
}

void DisplaceMap::dropLevels() {
    if (!levels_) return;
    for (int j = 0; j < levelCount_; ++j)
        delete[] levels_[j].data;
    delete[] levels_;
    levels_ = nullptr;
    levelCount_ = 0;
}

bool DisplaceMap::displaceInit() {
    if (levels_) return true;
    const int count = levelCountFor(width_, height_);
    // An array of no records still marks the pyramid as built: a map of one pixel has no cell.
    map_level* levels = new (std::nothrow) map_level[size_t(count)];
    if (!levels) return false;
    // Each level has half the cells of the one below, rounded up, so that a cell beyond an odd
    // count is never dropped: the pixels it covers would otherwise read as (0, 0) above it.
    int w = width_, h = height_;
    for (int j = 0; j < count; ++j) {
        w = std::max(1, (w + 1) / 2);
        h = std::max(1, (h + 1) / 2);
        map_level& lv = levels[j];
        lv.data = new (std::nothrow) MinMax[size_t(w) * size_t(h)];
        if (!lv.data) {
            for (int k = 0; k < j; ++k)
                delete[] levels[k].data;
            delete[] levels;
            return false;
        }
        lv.width = w;
        lv.height = h;
        for (int k = 0; k < h; ++k)
            for (int m = 0; m < w; ++m) {
                float lo, hi;
                if (j == 0) {
                    lo = hi = heightAt(2 * m, 2 * k);
                    for (int y = 2 * k; y <= 2 * k + 2; ++y)
                        for (int x = 2 * m; x <= 2 * m + 2; ++x) {
                            float v = heightAt(x, y);
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                } else {
                    map_level const& below = levels[j - 1];
                    MinMax c = below.getcol(2 * m, 2 * k);
                    lo = c.min;
                    hi = c.max;
                    for (int q = 1; q < 4; ++q) {
                        MinMax d = below.getcol(2 * m + (q & 1), 2 * k + (q >> 1));
                        lo = std::min(lo, d.min);
                        hi = std::max(hi, d.max);
                    }
                }
                lv.data[size_t(k) * size_t(w) + size_t(m)] = MinMax{lo, hi};
            }
    }
    levels_ = levels;
    levelCount_ = count;
    return true;
}

int DisplaceMap::raytraceInit(int flags) {
    if ((flags & prepDisplace) && !displaceInit()) return 0;
    return BitmapFloatGray::raytraceInit(flags);
}

void DisplaceMap::flushCaches() {
    dropLevels();
    BitmapFloatGray::flushCaches();
}
