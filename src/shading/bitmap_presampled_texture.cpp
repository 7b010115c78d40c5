// A texture seen as a mip-mapped bitmap whose coarser levels are sampled from it once.
#include "shading/bitmap_presampled_texture.h"

#include <new>

#include "shapes/ray_core.h"
#include "shading/mapping.h"
#include "shading/texture.h"

void BitmapTextureView::getcol(vec2d const& uv, rgba* out) const {
    if (!texture || !mapping) {
        *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    RayCore ray = RayCore();
    ray.flags = RAYF_NEW_RAY;
    // The mapping writes the coordinate into the ray, so it has to run before the texture reads
    // it.
    mapping->unPosition(uv, ray);
    texture->getcol(out, ray);
}

BitmapPresampledTexture::~BitmapPresampledTexture() {
    BitmapPresampledTexture::flushCaches();
    bump_.release();
}

void BitmapPresampledTexture::free() {
    // The levels and the bump map's pixels go first, then the bitmap itself. The call is virtual
    // here, unlike the qualified one in the destructor.
    flushCaches();
    Bitmap::free();
}

void BitmapPresampledTexture::getcol(vec2d const& uv, rgb* out) const {
    rgba c;
    BitmapTextureView::getcol(uv, &c);
    *out = rgb(c.r, c.g, c.b);
}

float BitmapPresampledTexture::getgray(vec2d const& uv) const {
    rgba c;
    BitmapTextureView::getcol(uv, &c);
    return bitmapGrey(c);
}

// K also fixes how many floats are written to out: one for grey, three or four for the colours, so
// each caller's buffer must match its kind.
template <mip_lookup::Kind K>
void BitmapPresampledTexture::getMipMapCol(MappingDifferentialPosition const& pos,
                                           AnisotropicBitmapFilterOptions const& opt, float* out) const {
    // Without levels the footprint and the options are ignored and the texture is evaluated at the
    // point.
    if (!levels_) {
        mip_lookup::readVirtual<K>(*this, vec2d(pos.u, pos.v), out);
        return;
    }
    mip_lookup::filtered<K>(
        [this](int k, vec2d const& p, float* o) {
            // Entry 0 of levels_ is null, so level 0 must be read through this object and not
            // through the array.
            if (k == 0)
                mip_lookup::readVirtual<K>(*this, p, o);
            else
                mip_lookup::read<K>(*levels_[k], p, o);
        },
        levelCount_, width_, height_, pos, opt, out);
}

float BitmapPresampledTexture::getgray(MappingDifferentialPosition const& pos,
                                       AnisotropicBitmapFilterOptions const& opt) const {
    float g;
    getMipMapCol<mip_lookup::grey>(pos, opt, &g);
    return g;
}

void BitmapPresampledTexture::getcol(MappingDifferentialPosition const& pos, rgb* out,
                                     AnisotropicBitmapFilterOptions const& opt) const {
    float v[3];
    getMipMapCol<mip_lookup::colour3>(pos, opt, v);
    *out = rgb(v[0], v[1], v[2]);
}

void BitmapPresampledTexture::getcol(MappingDifferentialPosition const& pos, rgba* out,
                                     AnisotropicBitmapFilterOptions const& opt) const {
    float v[4];
    getMipMapCol<mip_lookup::colour4>(pos, opt, v);
    *out = rgba(v[0], v[1], v[2], v[3]);
}

int BitmapPresampledTexture::initMipMap(EasyThreadsGroup* group, int threads) {
    // Existing levels are kept even if the texture has changed since; flushCaches has to come
    // first for a new sampling.
    if (levels_) return 1;
    int const n = countMipMapLevel();
    BitmapFloatRGBA** levels = new (std::nothrow) BitmapFloatRGBA*[static_cast<size_t>(n)];
    // The result is 1 here too: levels_ stays null and filtered lookups go on evaluating the
    // texture.
    if (!levels) return 1;
    for (int k = 0; k < n; ++k)
        levels[k] = nullptr;
    int built = 1;
    if (n > 1) {
        BitmapFloatRGBA* first = new (std::nothrow) BitmapFloatRGBA();
        if (first) {
            // Each side is halved but kept at 1 or more: 300 x 200 gives 150 x 100, and 2 x 1
            // gives 1 x 1.
            first->alloc(width_ / 2 > 1 ? width_ / 2 : 1, height_ / 2 > 1 ? height_ / 2 : 1);
            first->sampleBitmap(*this, group, threads);
            levels[1] = first;
        }
        for (int k = 2; k < n && levels[k - 1]; ++k) {
            BitmapFloatRGBA* level = new (std::nothrow) BitmapFloatRGBA();
            if (!level) break;
            level->copyHalve(*levels[k - 1]);
            levels[k] = level;
        }
        // A level that could not be made shortens the chain; the lookups never read past it.
        while (built < n && levels[built] && levels[built]->ok())
            ++built;
        // Levels past the first gap or failed one are deleted; their entries lie beyond
        // levelCount_, where dropLevels and mipLevel do not look.
        for (int k = built; k < n; ++k)
            delete levels[k];
    }
    levels_ = levels;
    // At least 1, which stands for the texture itself: a 1 x 1 bitmap gets a chain with no stored
    // level.
    levelCount_ = built;
    return 1;
}

void BitmapPresampledTexture::dropLevels() {
    if (!levels_) return;
    for (int k = 1; k < levelCount_; ++k)
        delete levels_[k];
    delete[] levels_;
    // Clearing the pointer and the count lets this run again, as it does when free is followed by
    // the destructor.
    levels_ = nullptr;
    levelCount_ = 0;
}

void BitmapPresampledTexture::flushCaches() {
    flags_ |= flagStale;
    // The texture and mapping pointers stay, so lookups still work, unfiltered, until the next
    // initMipMap.
    dropLevels();
    bump_.shrink();
}
