// A float grey bitmap of surface heights for displaced shapes, with a min-max pyramid over it.
//
// Height 0 puts a point on a displaced shape's lower surface, 1 on its upper surface. The
// pyramid lets a ray test skip whole regions of the map: level 0 cell (m, k) bounds the nine
// pixels at columns 2m..2m+2 and rows 2k..2k+2 (neighbouring cells share their border pixels),
// and a cell of level j bounds its four children of level j - 1, so it covers the pixels from
// m * 2^(j+1) to (m + 1) * 2^(j+1) inclusive. Pixels outside the bitmap, and pixels whose value
// is not a finite number, read as height 0 everywhere (pyramid and surface agree on that).
//
// The pyramid is built on the scene-building thread (by the first shape set up over the map, or
// by render preparation) and only read while rendering.
#pragma once

#include "bitmap/bitmap_types.h"

#include <cmath>
#include <cstdint>

class DisplaceMap : public BitmapFloatGray {
public:
    // Render preparation flag that asks for the pyramid.
    enum : int { prepDisplace = 0x800 };

    // The (minimum, maximum) height pair of one pyramid cell.
    struct MinMax {
        float min, max;
    };

    struct map_level {
        int32_t width = 0, height = 0;
        MinMax* data = nullptr; // width x height pairs, row by row

        // The pair of a cell; (0, 0) outside the level.
        MinMax getcol(int x, int y) const {
            if (x < 0 || y < 0 || x >= width || y >= height) return MinMax{0.0f, 0.0f};
            return data[size_t(y) * size_t(width) + size_t(x)];
        }
    };

    DisplaceMap();
    ~DisplaceMap() override;
    DisplaceMap(DisplaceMap const&) = delete;
    DisplaceMap& operator=(DisplaceMap const&) = delete;

    // The smallest L >= 0 with 2^L >= width and 2^L >= height.
    static int levelCountFor(int width, int height);

    // Builds the pyramid unless it exists. False when it could not be allocated.
    bool displaceInit();
    // With prepDisplace: the pyramid first (0 when it cannot be built); then the bitmap's own
    // preparation.
    int raytraceInit(int flags) override;
    // Drops the pyramid with the bitmap's caches; the next displaceInit rebuilds it.
    void flushCaches() override;
    Bitmap* getDisplaceMap() override { return this; }

    // The size of the map when the last displaced shape was set up over it (0 x 0 before the
    // first): a shape keeps the size it was made for and shows nothing while the map has another.
    void noteShapeSize() {
        shapeWidth_ = width_;
        shapeHeight_ = height_;
    }
    int32_t shapeWidth() const { return shapeWidth_; }
    int32_t shapeHeight() const { return shapeHeight_; }
    // Whether the map is w x h pixels (without the virtual size calls, for the ray tests).
    bool hasSize(int32_t w, int32_t h) const { return width_ == w && height_ == h; }

    // Whether the pyramid exists, and its level count (valid while it exists).
    bool pyramidBuilt() const { return levels_ != nullptr; }
    int levelCount() const { return levelCount_; }
    map_level const* level(int j) const {
        return levels_ && j >= 0 && j < levelCount_ ? &levels_[j] : nullptr;
    }

    // The pair of a cell of level j: (0, 0) outside the pyramid.
    MinMax cell(int j, int x, int y) const {
        if (!levels_ || j < 0 || j >= levelCount_) return MinMax{0.0f, 0.0f};
        return levels_[j].getcol(x, y);
    }

    // The height of a pixel: 0 outside the bitmap and for values that are not finite.
    float heightAt(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || !bits_) return 0.0f;
        float h = bits_[size_t(y) * size_t(width_) + size_t(x)].v;
        return std::isfinite(h) ? h : 0.0f;
    }

private:
    void dropLevels();

    map_level* levels_ = nullptr;
    int32_t levelCount_ = 0;
    int32_t shapeWidth_ = 0, shapeHeight_ = 0;
};
