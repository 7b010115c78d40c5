// Image textures: a mapping turns the hit into an image position, the bitmap is looked up there.
//
// TextureBitmap looks up with the bitmap's plain interpolated lookup, TextureBitmapLod with its
// filtered lookup over the ray's footprint. The wrapped form applies a
// wrap mode to u and v before looking up; the normal-map form reads the image as a tangent-space
// normal for bumping. Both are templates over their inner kind, whose non-virtual lookup() they
// call directly, so a wrapped or normal-mapped lookup costs no extra virtual call.
//
// usesMapping and power read the bitmap's cached statistics (its alpha test and mean grey), which
// the first call measures: they are asked while compiling and setting lights up, never from render
// threads.
#pragma once

#include <cmath>
#include <cstdint>

#include "bitmap/bitmap.h"
#include "shading/texture.h"

class TextureBitmap : public Texture {
public:
    TextureBitmap(Mapping const* m, Bitmap const* b) : mapping(m), bitmap(b) {}

    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    // Reads a bump map (the slopes of the height along u and v in the first two channels, the
    // height in the third): perturbation = U r + V g along the mapping's surface directions,
    // bump value = b; returns the looked-up alpha.
    float getBump(vec_bump* out, RayCore const& r) const override;
    // The mapping's bits and 0x01, with 0x10 when the image has alpha.
    int usesMapping() const override;
    // The image's mean grey (r + g + b) / 3 over all pixels; 0 for an empty image.
    float power() const override;

    // The image at a mapped position (the plain lookup; derivatives unused).
    void lookup(MappingDifferentialPosition const& p, rgba* out) const {
        bitmap->getcol(vec2d(p.u, p.v), out);
    }
    // The mapped position of a point: no derivatives.
    void pointPosition(MappingDifferentialPosition* out, vec const& p) const {
        vec2d uv;
        mapping->position(&uv, p);
        setPosition(out, uv.x, uv.y);
    }
    // The mapping's surface directions at the hit; zero where the mapping has none.
    void surfaceDirections(RayCore const& r, vec* uv) const {
        uv[0] = uv[1] = vec(0.0f, 0.0f, 0.0f);
        mapping->mapXy(r, uv);
    }

    Mapping const* mapping;
    Bitmap const* bitmap;
};

// An image texture that filters over the ray's footprint: at a ray hit the bitmap's filtered
// lookup chooses the mip level and footprint from the mapping's derivatives and the options;
// points without a ray use the plain lookup.
class TextureBitmapLod : public TextureBitmap {
public:
    TextureBitmapLod(Mapping const* m, Bitmap const* b, AnisotropicBitmapFilterOptions const& o)
        : TextureBitmap(m, b), options(o) {}

    using TextureBitmap::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;

    // The filtered lookup (zero derivatives filter like a single point).
    void lookup(MappingDifferentialPosition const& p, rgba* out) const { bitmap->getcol(p, out, options); }

    AnisotropicBitmapFilterOptions options;
};

// Wrap modes of image coordinates, as imported image maps give them.
enum TextureWrapMode : uint8_t {
    TEXTURE_WRAP_RESET = 0,  // outside [0, 1]: no lookup, the border colour
    TEXTURE_WRAP_REPEAT = 1, // the lookup repeats the image
    TEXTURE_WRAP_MIRROR = 2, // every other repetition mirrored
    TEXTURE_WRAP_EDGE = 3,   // clamped to [0, 1], with a footprint one whole image wide
};

// Applies one axis's wrap mode to the coordinate c; the derivative pair (dc, dother) is the step
// along the screen axis that belongs to this coordinate (x for u, y for v). False for a reset
// miss. Any mode other than reset, mirror and edge repeats.
inline bool applyTextureWrap(uint8_t mode, float& c, float& dc, float& dother) {
    switch (mode) {
    case TEXTURE_WRAP_RESET:
        return !(c < 0.0f || c > 1.0f);
    case TEXTURE_WRAP_MIRROR: {
        c = std::fabs(c);
        float i = std::trunc(c);
        if (std::fmod(i, 2.0f) == 1.0f) c = i - c;
        return true;
    }
    case TEXTURE_WRAP_EDGE:
        if (c < 0.0f || c > 1.0f) {
            c = c < 0.0f ? 0.0f : 1.0f;
            dc = 1.0f;
            dother = 0.0f;
        }
        return true;
    default:
        return true;
    }
}

// True when a wrapped form is needed: a mode other than repeat on either axis.
inline bool textureWrapNeeded(uint8_t wrapU, uint8_t wrapV) {
    auto special = [](uint8_t m) {
        return m == TEXTURE_WRAP_RESET || m == TEXTURE_WRAP_MIRROR || m == TEXTURE_WRAP_EDGE;
    };
    return special(wrapU) || special(wrapV);
}

// An image texture whose coordinates pass through wrap modes before the inner lookup. Bumping is
// the inner kind's, without the wrap modes.
template <class T> class TextureBitmapWrapped : public T {
public:
    template <class... Args>
    TextureBitmapWrapped(rgba const& borderColour, uint8_t u, uint8_t v, Args&&... args)
        : T(args...), border(borderColour), wrapU(u), wrapV(v) {}

    void getcol(rgba* out, vec const& p) const override {
        MappingDifferentialPosition pos;
        this->pointPosition(&pos, p);
        wrappedLookup(pos, out);
    }
    void getcol(rgba* out, RayCore const& r) const override {
        MappingDifferentialPosition pos;
        this->mapping->position(&pos, r);
        wrappedLookup(pos, out);
    }

    void wrappedLookup(MappingDifferentialPosition pos, rgba* out) const {
        if (!applyTextureWrap(wrapU, pos.u, pos.du1, pos.dv1) ||
            !applyTextureWrap(wrapV, pos.v, pos.dv2, pos.du2)) {
            *out = border;
            return;
        }
        T::lookup(pos, out);
    }

    rgba border;
    uint8_t wrapU, wrapV;
};

// An image read as a tangent-space normal map: a texel (r, g, b) is the normal
// (2r - 1) U + (2g - 1) V + (2b - 1) N along the mapping's surface directions U, V and the smooth
// normal N; the perturbation is that normal minus N, the bump value 1, the result the texel's
// alpha. The texel comes from the inner kind's colour lookup, wrap modes included.
template <class T> class TextureBitmapNormalMap : public T {
public:
    using T::T;

    float getBump(vec_bump* out, RayCore const& r) const override {
        rgba c;
        T::getcol(&c, r);
        vec uv[2];
        this->surfaceDirections(r, uv);
        float x = (c.r - 0.5f) * 2.0f, y = (c.g - 0.5f) * 2.0f, z = (c.b - 0.5f) * 2.0f;
        out->v = uv[0] * x + uv[1] * y + r.N * (z - 1.0f);
        out->value = 1.0f;
        return c.a;
    }
};
