// Read-through bitmap views: a bitmap's alpha channel or bump gradient with a linear remapping.
#include "bitmap/bitmap_view.h"

BitmapFilter::BitmapFilter(Bitmap* counted) : filtered_(counted), counted_(true) {
    if (counted) ++counted->useCount;
}

// Only a use taken by the counting constructor is given back here; a bitmap held through link_ is
// left to that link. The null test is needed because counted_ is set even for a null bitmap.
BitmapFilter::~BitmapFilter() {
    if (counted_ && filtered_ && --filtered_->useCount <= 0) delete filtered_;
}

void BitmapViewAlpha::getcol(int x, int y, rgb* out) const {
    rgba c;
    filtered_->getcol(x, y, &c);
    show(c.a, out);
}

void BitmapViewAlpha::getcol(vec2d const& uv, rgb* out) const {
    rgba c;
    filtered_->getcol(uv, &c);
    show(c.a, out);
}

void BitmapViewAlpha::getcol(MappingDifferentialPosition const& pos, rgb* out,
                             AnisotropicBitmapFilterOptions const& opt) const {
    rgba c;
    filtered_->getcol(pos, &c, opt);
    show(c.a, out);
}

// Reads the pixel first so that its colour survives the write. The remapping is not inverted: with
// a = 2 and b = 0, writing 0.25 reads back as 0.5.
void BitmapViewAlpha::putcol(int x, int y, float v) {
    rgba c;
    filtered_->getcol(x, y, &c);
    c.a = v;
    filtered_->putcol(x, y, c);
}

void BitmapViewAlpha::putcol(int x, int y, rgb const& c) {
    putcol(x, y, bitmapGrey(c));
}

// The base is built before source_, so the gradient map is fetched through the parameter. On
// destruction source_ goes first and the use of the gradient map is dropped after it.
BitmapViewBump::BitmapViewBump(SharedLinkAuto<Bitmap> const& source, float scale, float offset)
    : BitmapFilter(source.get() ? source.get()->getBumpMap() : nullptr), source_(source), scale_(scale),
      offset_(offset) {}

void BitmapViewBump::getcol(int x, int y, rgb* out) const {
    // The gradient map is filled from the source on first use.
    if (Bitmap* s = source_.get()) s->initBumpMap();
    filtered_->getcol(x, y, out);
    // With scale 2 and offset 0.5, a gradient of 1 shows as 2.5.
    map(out);
}

void BitmapViewBump::getcol(vec2d const& uv, rgb* out) const {
    filtered_->getcol(uv, out);
    map(out);
}

void BitmapViewBump::getcol(MappingDifferentialPosition const& pos, rgb* out,
                            AnisotropicBitmapFilterOptions const& opt) const {
    filtered_->getcol(pos, out, opt);
    map(out);
}
