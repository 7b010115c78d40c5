// Mip-map footprint lookups and the bump-map link that builds and keeps a bitmap's gradient map.
#include "bitmap/bitmap_mipmap.h"

#include <cmath>

#include "bitmap/bitmap_types.h"

void FilteringBitmapData::init(Bitmap const& bitmap, MappingDifferentialPosition const& pos,
                               AnisotropicBitmapFilterOptions const& options) {
    init(bitmap.width(), bitmap.height(), pos, options);
}

namespace {

float length(float x, float y) {
    return (x == 0.0f && y == 0.0f) ? 0.0f : std::sqrt(x * x + y * y);
}

} // namespace

// Scales both derivative vectors to pixels, takes the longer as the major axis and derives the
// level from the width across it. On a 256 x 256 bitmap with du1 = 4/256, dv2 = 2/256, the rest 0
// and no shift, the lengths are 4 and 2, minorWidth is 2 and the level is 1 with fraction 0.
void FilteringBitmapData::init(int width, int height, MappingDifferentialPosition const& pos,
                               AnisotropicBitmapFilterOptions const& options) {
    float w = static_cast<float>(width), h = static_cast<float>(height);
    float ax = w * pos.du1, ay = h * pos.dv1;
    float bx = w * pos.du2, by = h * pos.dv2;
    float la = length(ax, ay), lb = length(bx, by);
    float minor;
    if (la >= lb) {
        majorAxis = vec2d(pos.du1, pos.dv1);
        majorLength = la;
        minor = lb;
    } else {
        majorAxis = vec2d(pos.du2, pos.dv2);
        majorLength = lb;
        minor = la;
    }
    // Also true for NaN. Width 1 keeps the later division by minorWidth defined.
    if (!(minor > 0.0f)) {
        minorWidth = 1.0f;
        levelFraction = 0.0f;
        level = 0;
        return;
    }
    // The height of the parallelogram that A and B span, over its long side.
    double cosine =
        (static_cast<double>(ax) * bx + static_cast<double>(ay) * by) / (static_cast<double>(la) * lb);
    // Rounding can push the cosine past 1; the clamp below avoids the root of a negative number.
    double sine2 = 1.0 - cosine * cosine;
    minorWidth = static_cast<float>(minor * std::sqrt(sine2 > 0.0 ? sine2 : 0.0));
    if (!std::isfinite(minorWidth)) {
        levelFraction = 0.0f;
        level = INT_MAX;
        return;
    }
    double t = std::log(static_cast<double>(minorWidth)) * 1.4426950369246749 + options.levelShift;
    float tf = static_cast<float>(t > 0.0 ? t : 0.0); // also for log(0) and a shift that is not a number
    // Without minification, a zero length makes the lookup take a single sample.
    if (!(tf > 0.0f)) majorLength = 0.0f;
    // Checked before the cast, since converting a float beyond int's range is undefined.
    if (tf >= 2147483647.0f) {
        level = INT_MAX;
        levelFraction = 0.0f;
        return;
    }
    level = static_cast<int>(tf);
    levelFraction = tf - static_cast<float>(level);
}

Bitmap* BumpMapLink::get() {
    if (!map_) {
        map_ = Bitmap::createVec2dMap();
        if (map_) ++map_->useCount;
    }
    return map_;
}

int BumpMapLink::init(Bitmap const& source) {
    get();
    return source.initVec2dBumpMap(map_);
}

void BumpMapLink::shrink() {
    if (map_) Bitmap::shrinkVec2dBumpMap(map_);
}

// Clears the pointer first, so a repeated release, as when the link's destructor follows an
// explicit call, does not lower the count twice.
void BumpMapLink::release() {
    BitmapVec2d* map = map_;
    map_ = nullptr;
    if (map && --map->useCount <= 0) delete map;
}
