// The filter set for splatting into depth-tested accumulation buffers: the colour and grey
// filterers of ImageFiltersRGBAGray and a filterer for BitmapFloatRGBAWZ, chosen by the same
// footprint rule.
#pragma once

#include "bitmap/bitmap_accumulation.h"
#include "sampling/image_filterer.h"

// A weighted splat: colour, alpha and weight scaled by the filter weight; depth and tolerance go
// to the depth test unchanged.
inline void splatAdd(BitmapFloatRGBAWZ& b, int x, int y, rgbawzt const& v, float w) {
    b.addcol(x, y, rgbawzt{v.r * w, v.g * w, v.b * w, v.a * w, v.w * w, v.z, v.t});
}

using ImageFiltererRGBAWZ = ImageFilterer<BitmapFloatRGBAWZ, rgbawzt>;

struct ImageFilterFloatRGBAWZ {
    static ImageFiltererRGBAWZ* createFilterer(PixelFilterHolder const& holder);
};

class ImageFiltersRGBAGrayRGBAWZ : public ImageFiltersRGBAGray {
public:
    explicit ImageFiltersRGBAGrayRGBAWZ(BitmapFilterSettings const& settings);
    ~ImageFiltersRGBAGrayRGBAWZ();

    bool ok() const { return ImageFiltersRGBAGray::ok() && rgbawz; }

    ImageFiltererRGBAWZ* rgbawz = nullptr;
};
