// Image textures: a bitmap looked up where a mapping puts the hit, with and without mip levels.
#include "shading/texture_bitmap.h"

#include <cmath>

void TextureBitmap::getcol(rgba* out, vec const& p) const {
    vec2d uv;
    mapping->position(&uv, p);
    bitmap->getcol(uv, out);
}

void TextureBitmap::getcol(rgba* out, RayCore const& r) const {
    MappingDifferentialPosition pos;
    mapping->position(&pos, r);
    lookup(pos, out);
}

namespace {

// The image bump of either kind: slopes along the mapping's surface directions.
template <class T> float imageBump(T const& t, vec_bump* out, RayCore const& r) {
    MappingDifferentialPosition pos;
    t.mapping->position(&pos, r);
    rgba c;
    t.lookup(pos, &c);
    vec uv[2];
    t.surfaceDirections(r, uv);
    out->v = uv[0] * c.r + uv[1] * c.g;
    out->value = c.b;
    return c.a;
}

} // namespace

float TextureBitmap::getBump(vec_bump* out, RayCore const& r) const {
    return imageBump(*this, out, r);
}

void TextureBitmapLod::getcol(rgba* out, RayCore const& r) const {
    MappingDifferentialPosition pos;
    mapping->position(&pos, r);
    lookup(pos, out);
}

float TextureBitmapLod::getBump(vec_bump* out, RayCore const& r) const {
    return imageBump(*this, out, r);
}

int TextureBitmap::usesMapping() const {
    // The statistics are a cache of the image, not part of what the texture shows.
    int alpha = const_cast<Bitmap*>(bitmap)->hasAlphaCached() ? USES_MAPPING_ALPHA : 0;
    return mapping->usesMapping() | alpha | USES_MAPPING_BITMAP;
}

float TextureBitmap::power() const {
    BitmapLimitsInfo info;
    const_cast<Bitmap*>(bitmap)->getLimitsInfoCached(info);
    return std::isfinite(info.meanGrey) ? info.meanGrey : 0.0f;
}
