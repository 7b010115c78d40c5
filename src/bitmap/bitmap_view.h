// Bitmaps that hold no pixels of their own: read-through views of another bitmap's alpha
// channel or gradient (bump) map, each with a linear remapping of the values shown.
#pragma once

#include "bitmap/bitmap.h"
#include "script/shared_link.h"

// A bitmap that stands for another: size, bump map, mip-map preparation, readiness and the
// alpha test are the filtered bitmap's. The filtered bitmap is held either through a counted
// link or, for derived bitmaps that live outside any registry, by one use of its own count.
class BitmapFilter : public Bitmap {
public:
    ~BitmapFilter() override;

    int width() const override { return filtered_ ? filtered_->width() : 0; }
    int height() const override { return filtered_ ? filtered_->height() : 0; }
    Bitmap* getBumpMap() override { return filtered_ ? filtered_->getBumpMap() : nullptr; }
    int initMipMap() override { return filtered_ ? filtered_->initMipMap() : 0; }
    bool ok() const override { return filtered_ && filtered_->ok(); }
    int hasAlpha() const override { return filtered_ ? filtered_->hasAlpha() : 0; }

protected:
    explicit BitmapFilter(SharedLinkAuto<Bitmap> const& filtered)
        : link_(filtered), filtered_(filtered.get()) {}
    // Takes one use of a counted bitmap (dropped, and the bitmap deleted at 0, on destruction).
    explicit BitmapFilter(Bitmap* counted);

    SharedLinkAuto<Bitmap> link_;
    Bitmap* filtered_;
    bool counted_ = false;
};

// The source's alpha as grey: a * alpha + b. Writes set the source's alpha (unmapped).
class BitmapViewAlpha : public BitmapFilter {
public:
    BitmapViewAlpha(SharedLinkAuto<Bitmap> const& source, float a, float b)
        : BitmapFilter(source), a_(a), b_(b) {}

    using Bitmap::getcol;
    using Bitmap::putcol;
    void getcol(int x, int y, rgb* out) const override;
    void getcol(vec2d const& uv, rgb* out) const override;
    void getcol(MappingDifferentialPosition const& pos, rgb* out,
                AnisotropicBitmapFilterOptions const& opt) const override;
    void putcol(int x, int y, float v) override;
    void putcol(int x, int y, rgb const& c) override;

private:
    void show(float alpha, rgb* out) const {
        float v = a_ * alpha + b_;
        *out = rgb(v, v, v);
    }
    float a_, b_;
};

// The source's gradient map as colours: each component * scale + offset. The source is kept
// alive by a link of its own, and with it the gradient map.
class BitmapViewBump : public BitmapFilter {
public:
    BitmapViewBump(SharedLinkAuto<Bitmap> const& source, float scale, float offset);

    using Bitmap::getcol;
    void getcol(int x, int y, rgb* out) const override;
    void getcol(vec2d const& uv, rgb* out) const override;
    void getcol(MappingDifferentialPosition const& pos, rgb* out,
                AnisotropicBitmapFilterOptions const& opt) const override;
    Bitmap* getBumpMap() override { return filtered_; }

private:
    void map(rgb* c) const {
        c->r = c->r * scale_ + offset_;
        c->g = c->g * scale_ + offset_;
        c->b = c->b * scale_ + offset_;
    }
    SharedLinkAuto<Bitmap> source_;
    float scale_, offset_;
};
