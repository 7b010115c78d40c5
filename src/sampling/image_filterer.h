// Filtered splatting: an image sample at a continuous film position adds its value, weighted by
// the pixel filter, to the pixels around it. Three strategies, chosen once per filter set by the
// filter's footprint F: one pixel (F = 1), a two-by-two block (F = 2) and an N-by-N block (any
// other F), the last also in a form that reads the kernel's weight table instead of evaluating it.
//
// Pixel (x, y) covers [x, x+1) x [y, y+1); its weight is the kernel at the offset from the sample
// to its centre. Blocks are clipped to the bitmap. Nothing here locks: callers own the target
// bitmap per thread or funnel their writes through queues emptied under a mutex.
#pragma once

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/rgb_multi.h"
#include "sampling/pixel_filter.h"

// How a weighted value is added to one pixel of each accumulation bitmap.
inline void splatAdd(BitmapFloatGray& b, int x, int y, float v, float w) {
    b.at(x, y).v += v * w;
}
inline void splatAdd(BitmapFloatRGB& b, int x, int y, rgb const& v, float w) {
    rgb& p = b.at(x, y);
    p.r += v.r * w;
    p.g += v.g * w;
    p.b += v.b * w;
}
// Every active channel of the sample, weighted; the copy lives on the stack.
inline void splatAdd(BitmapMultiChannel& b, int x, int y, RgbMulti const& v, float w) {
    RgbMulti weighted;
    weighted = v;
    weighted *= w;
    b.addcol(x, y, weighted);
}

// The bitmap's size without a virtual call (the accumulation bitmaps keep the base's size).
template <class B> inline int splatWidth(B const& b) {
    return b.Bitmap::width();
}
template <class B> inline int splatHeight(B const& b) {
    return b.Bitmap::height();
}

// The pixels a sample splats into and their weights, handed to visit(x, y, weight) row by row;
// the three strategies below and the writers that accumulate a pixel's splats before adding them
// share these, so that both give the same pixels the same weights.
template <class Visit>
void splatCells1x1(PixelFilterHolder const& holder, vec2d const& pos, int w, int h, Visit&& visit) {
    int xi = static_cast<int>(pos.x);
    int yi = static_cast<int>(pos.y);
    if (xi < 0 || yi < 0 || xi >= w || yi >= h) return;
    visit(xi, yi,
          holder.filter->compute(
              vec2d(static_cast<float>(xi) + 0.5f - pos.x, static_cast<float>(yi) + 0.5f - pos.y)));
}

// The sample's pixel and its neighbours on the side of the sample's half: the only pixel centres
// within one pixel of the sample.
template <class Visit>
void splatCells2x2(PixelFilterHolder const& holder, vec2d const& pos, int w, int h, Visit&& visit) {
    int xi = static_cast<int>(pos.x);
    int yi = static_cast<int>(pos.y);
    int x0 = pos.x < static_cast<float>(xi) + 0.5f ? xi - 1 : xi;
    int y0 = pos.y < static_cast<float>(yi) + 0.5f ? yi - 1 : yi;
    int x1 = x0 + 2, y1 = y0 + 2; // exclusive
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > w) x1 = w;
    if (y1 > h) y1 = h;
    PixelFilter const* f = holder.filter;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            visit(x, y,
                  f->compute(
                      vec2d(static_cast<float>(x) + 0.5f - pos.x, static_cast<float>(y) + 0.5f - pos.y)));
}

// N-by-N around the sample's pixel, a = F / 2 pixels to each side. With cached set the weights
// come from the kernel's table as if the sample lay on its pixel's centre.
template <bool cached, class Visit>
void splatCellsNxN(PixelFilterHolder const& holder, vec2d const& pos, int w, int h, Visit&& visit) {
    int xi = static_cast<int>(pos.x);
    int yi = static_cast<int>(pos.y);
    int a = holder.footprint / 2;
    int x0 = xi - a > 0 ? xi - a : 0;
    int y0 = yi - a > 0 ? yi - a : 0;
    int x1 = xi + a < w - 1 ? xi + a : w - 1;
    int y1 = yi + a < h - 1 ? yi + a : h - 1;
    if (x0 > x1 || y0 > y1) return;
    PixelFilter const* f = holder.filter;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            if constexpr (cached)
                visit(x, y, f->cached(x - xi, y - yi));
            else
                visit(x, y,
                      f->compute(
                          vec2d(static_cast<float>(x) + 0.5f - pos.x, static_cast<float>(y) + 0.5f - pos.y)));
        }
}

// The cells of a point splat by the strategy the footprint selects (as the filterers do).
template <class Visit>
void splatCells(PixelFilterHolder const& holder, vec2d const& pos, int w, int h, Visit&& visit) {
    switch (holder.footprint) {
    case 1:
        splatCells1x1(holder, pos, w, h, visit);
        break;
    case 2:
        splatCells2x2(holder, pos, w, h, visit);
        break;
    default:
        splatCellsNxN<false>(holder, pos, w, h, visit);
        break;
    }
}

template <class B, class V, bool cached>
void t_addcolfilterednn(B& bmp, PixelFilterHolder const& holder, vec2d const& pos, V const& value) {
    splatCellsNxN<cached>(holder, pos, splatWidth(bmp), splatHeight(bmp),
                          [&](int x, int y, float w) { splatAdd(bmp, x, y, value, w); });
}

// A splatting strategy for one kind of accumulation bitmap.
template <class B, class V> class ImageFilterer {
public:
    ImageFilterer() = default;
    ImageFilterer(ImageFilterer const&) = delete;
    ImageFilterer& operator=(ImageFilterer const&) = delete;
    virtual ~ImageFilterer() = default;

    virtual void add(B& bmp, PixelFilterHolder const& holder, vec2d const& pos, V const& value) const = 0;
};

// Only the sample's own pixel.
template <class B, class V> class ImageFilterer1x1 : public ImageFilterer<B, V> {
public:
    void add(B& bmp, PixelFilterHolder const& holder, vec2d const& pos, V const& value) const override {
        splatCells1x1(holder, pos, splatWidth(bmp), splatHeight(bmp),
                      [&](int x, int y, float w) { splatAdd(bmp, x, y, value, w); });
    }
};

template <class B, class V> class ImageFilterer2x2 : public ImageFilterer<B, V> {
public:
    void add(B& bmp, PixelFilterHolder const& holder, vec2d const& pos, V const& value) const override {
        splatCells2x2(holder, pos, splatWidth(bmp), splatHeight(bmp),
                      [&](int x, int y, float w) { splatAdd(bmp, x, y, value, w); });
    }
};

template <class B, class V> class ImageFiltererNxN : public ImageFilterer<B, V> {
public:
    void add(B& bmp, PixelFilterHolder const& holder, vec2d const& pos, V const& value) const override {
        t_addcolfilterednn<B, V, false>(bmp, holder, pos, value);
    }
};

// The strategy for a footprint; the caller owns the result (null when memory is exhausted).
template <class B, class V> ImageFilterer<B, V>* createImageFilterer(PixelFilterHolder const& holder);

using ImageFiltererGray = ImageFilterer<BitmapFloatGray, float>;
using ImageFiltererRgb = ImageFilterer<BitmapFloatRGB, rgb>;

struct ImageFilterFloatGray {
    static ImageFiltererGray* createFilterer(PixelFilterHolder const& holder);
};
struct ImageFilterFloatRgb {
    static ImageFiltererRgb* createFilterer(PixelFilterHolder const& holder);
};

// The filter of an image with the filterers of its grey (weight) and colour buffers.
class ImageFiltersRGBAGray {
public:
    explicit ImageFiltersRGBAGray(BitmapFilterSettings const& settings);
    ImageFiltersRGBAGray(ImageFiltersRGBAGray const&) = delete;
    ImageFiltersRGBAGray& operator=(ImageFiltersRGBAGray const&) = delete;
    ~ImageFiltersRGBAGray();

    // False when memory ran out while building the set; such a set must not be used.
    bool ok() const { return holder && holder->filter && gray && rgbFilterer; }

    void addGray(BitmapFloatGray& bmp, vec2d const& pos, float value) const {
        gray->add(bmp, *holder, pos, value);
    }
    void addRgb(BitmapFloatRGB& bmp, vec2d const& pos, rgb const& value) const {
        rgbFilterer->add(bmp, *holder, pos, value);
    }

    PixelFilterHolder* holder = nullptr;
    ImageFiltererGray* gray = nullptr;
    ImageFiltererRgb* rgbFilterer = nullptr;
};
