// The filter set for splatting into depth-tested accumulation buffers.
#include "sampling/image_filters_rgbawz.h"

ImageFiltererRGBAWZ* ImageFilterFloatRGBAWZ::createFilterer(PixelFilterHolder const& holder) {
    return createImageFilterer<BitmapFloatRGBAWZ, rgbawzt>(holder);
}

ImageFiltersRGBAGrayRGBAWZ::ImageFiltersRGBAGrayRGBAWZ(BitmapFilterSettings const& settings)
    : ImageFiltersRGBAGray(settings) {
    // The base class is built first and supplies holder. If its own filterers failed, rgbawz stays
    // at the null of its initialiser, so ok() is false and the destructor's delete does nothing.
    if (ImageFiltersRGBAGray::ok()) rgbawz = ImageFilterFloatRGBAWZ::createFilterer(*holder);
}

ImageFiltersRGBAGrayRGBAWZ::~ImageFiltersRGBAGrayRGBAWZ() {
    delete rgbawz;
}
