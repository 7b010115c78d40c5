// A kd importance distribution over a bitmap: the bitmap's filtered brightness is measured on
// grids over ever smaller boxes, and boxes are cut where one side is flat, until a box is flat
// enough, holds too little of the total or the depth runs out. The sampling diagnostics draw the
// boxes and the points drawn from the distribution to show how the split follows the picture.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_lookup_types.h"
#include "core/multi_allocator.h"
#include "sampling/kd_sampler.h"
#include "shapes/kd_space_distribution.h"
#include "lights/presample_light_info.h"

class Bitmap;
class PGTextStream;

class MSSBitmap : public KdSampler {
public:
    using Dist = KdSpaceDistribution<2>;

    explicit MSSBitmap(Bitmap const& bitmap);
    ~MSSBitmap() override;
    MSSBitmap(MSSBitmap const&) = delete;
    MSSBitmap& operator=(MSSBitmap const&) = delete;

    // The brightness (mean of red, green and blue) of the bitmap filtered over the cell of the
    // given size centred at pos (pixel coordinates).
    float doSample(float const* pos, float const* size, int mode) override;
    // Drawing hooks of the split: a box's outline and its diagonals. Nothing here.
    virtual void draw(KdOrtoSpace const& space, uint32_t colour);
    virtual void drawCross(KdOrtoSpace const& space, uint32_t colour);
    // Where the split writes its trace; null: nowhere.
    virtual PGTextStream* poutPtr() const;

    // Builds the distribution over the whole bitmap: b is the smallest share of the total a box
    // must hold to be cut, a the least ratio of its brightest sample to its mean; depth bounds the
    // levels. Returns the total importance (0 when nothing could be built).
    float build(float a, float b, int depth);

    Dist distribution;
    float total = 0.0f;
    int32_t width = 0, height = 0;
    int32_t depth = 0;
    PresampleLightInfo info; // the thresholds (powerMax, dynamicMax) and the least grid size

protected:
    Bitmap const* bitmap_;
    AnisotropicBitmapFilterOptions filter_{0.0f, 30};

private:
    Dist::Node* split(KdOrtoSpace const& box, bool first);
    MultiAllocatorTemplate<char, MultiAllocatorSmallBase> nodes_{32768, 64, 0};
    Dist::Builder builder_;
    int32_t remaining_ = 0;
    float reference_ = 1.0f;
};
