// A texture seen as a mip-mapped bitmap without storing it at full resolution: level 0 is the
// texture itself, evaluated at each lookup; the coarser levels are sampled from it once (on a
// thread group) and then halved. Filtered lookups with small footprints evaluate the texture,
// large ones read the precomputed levels.
#pragma once

#include "bitmap/bitmap_mipmap.h"
#include "bitmap/bitmap_types.h"

class Texture;
class Mapping;
class EasyThreadsGroup;

// A bitmap whose colours come from a texture through the inverse of a mapping. The texture and
// the mapping belong to whoever made the view and must outlive it.
class BitmapTextureView : public Bitmap {
public:
    using Bitmap::getcol;

    // The texture's colour for the ray the mapping gives the texture coordinate; each call uses
    // its own ray record, so lookups may run on many threads. Opaque black without a texture or
    // a mapping.
    void getcol(vec2d const& uv, rgba* out) const override;
    bool ok() const override { return texture && mapping && width_ * height_ != 0; }

    Texture const* texture = nullptr;
    Mapping const* mapping = nullptr;
};

class BitmapPresampledTexture : public BitmapTextureView {
public:
    using Bitmap::getcol;
    using Bitmap::getgray;

    BitmapPresampledTexture() = default;
    ~BitmapPresampledTexture() override;

    void free() override;

    // Lookups by texture coordinate: the texture evaluation, without alpha, and its grey.
    void getcol(vec2d const& uv, rgba* out) const override { BitmapTextureView::getcol(uv, out); }
    void getcol(vec2d const& uv, rgb* out) const override;
    float getgray(vec2d const& uv) const override;
    // Lookups by pixel: the texture at the pixel's centre.
    void getcol(int x, int y, rgb* out) const override { getcol(centre(x, y), out); }
    void getcol(int x, int y, rgba* out) const override { getcol(centre(x, y), out); }
    float getgray(int x, int y) const override { return getgray(centre(x, y)); }

    // Filtered lookups over the level chain; without one, the texture at the hit point.
    float getgray(MappingDifferentialPosition const& pos,
                  AnisotropicBitmapFilterOptions const& opt) const override;
    void getcol(MappingDifferentialPosition const& pos, rgb* out,
                AnisotropicBitmapFilterOptions const& opt) const override;
    void getcol(MappingDifferentialPosition const& pos, rgba* out,
                AnisotropicBitmapFilterOptions const& opt) const override;

    // Builds the levels on the calling thread; returns 1.
    int initMipMap() override { return initMipMap(nullptr, 1); }
    // Builds the levels unless they exist: level 1 (half size) sampled from the texture, one
    // evaluation per pixel shared out over the group, then halvings down to 1 x 1. Returns 1.
    int initMipMap(EasyThreadsGroup* group, int threads);
    // Drops levels 1 to n - 1 (the next build samples the texture again) and the gradient
    // map's pixels.
    void flushCaches() override;
    int initBumpMap() override { return bump_.init(*this); }
    Bitmap* getBumpMap() override { return bump_.get(); }

    // Levels in the chain (0 before it is built), and level k >= 1 of it.
    int mipLevelCount() const { return levels_ ? levelCount_ : 0; }
    BitmapFloatRGBA const* mipLevel(int k) const {
        return levels_ && k >= 1 && k < levelCount_ ? levels_[k] : nullptr;
    }

private:
    vec2d centre(int x, int y) const {
        return vec2d((float(x) + 0.5f) / float(width_), (float(y) + 0.5f) / float(height_));
    }
    template <mip_lookup::Kind K>
    void getMipMapCol(MappingDifferentialPosition const& pos, AnisotropicBitmapFilterOptions const& opt,
                      float* out) const;
    void dropLevels();

    BitmapFloatRGBA** levels_ = nullptr; // entry 0 stands for this bitmap and stays null
    BumpMapLink bump_;
    int levelCount_ = 0;
};
