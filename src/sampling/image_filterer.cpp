// Filtered splatting: an image sample at a continuous film position adds its value, weighted by
// the pixel filter, to the pixels around it.
#include "sampling/image_filterer.h"

#include <new>

#include "sampling/image_filters_rgbawz.h"

// Picks the splatting strategy from the filter's footprint once, so that adding a sample costs one
// virtual call and no further choice. ImageFiltersRGBAGray builds its filter holder first, then a
// colour and a grey filterer that both read it on each add.
template <class B, class V> ImageFilterer<B, V>* createImageFilterer(PixelFilterHolder const& holder) {
    switch (holder.footprint) {
    case 1:
        return new (std::nothrow) ImageFilterer1x1<B, V>();
    case 2:
        return new (std::nothrow) ImageFilterer2x2<B, V>();
    default:
        return new (std::nothrow) ImageFiltererNxN<B, V>();
    }
}

// The template's body is visible only here, so other sources can link just these three forms; a
// new bitmap type needs its own line.
template ImageFiltererGray* createImageFilterer<BitmapFloatGray, float>(PixelFilterHolder const&);
template ImageFiltererRgb* createImageFilterer<BitmapFloatRGB, rgb>(PixelFilterHolder const&);
template ImageFiltererRGBAWZ* createImageFilterer<BitmapFloatRGBAWZ, rgbawzt>(PixelFilterHolder const&);

ImageFiltererGray* ImageFilterFloatGray::createFilterer(PixelFilterHolder const& holder) {
    return createImageFilterer<BitmapFloatGray, float>(holder);
}

ImageFiltererRgb* ImageFilterFloatRgb::createFilterer(PixelFilterHolder const& holder) {
    return createImageFilterer<BitmapFloatRGB, rgb>(holder);
}

ImageFiltersRGBAGray::ImageFiltersRGBAGray(BitmapFilterSettings const& settings) {
    holder = new (std::nothrow) PixelFilterHolder();
    // An early return leaves both filterers null, which ok() reports and the destructor's deletes
    // accept.
    if (!holder || !holder->set_filter(settings)) return;
    holder->initFilter();
    rgbFilterer = ImageFilterFloatRgb::createFilterer(*holder);
    gray = ImageFilterFloatGray::createFilterer(*holder);
}

ImageFiltersRGBAGray::~ImageFiltersRGBAGray() {
    delete rgbFilterer;
    delete gray;
    delete holder;
}
