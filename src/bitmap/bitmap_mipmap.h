// Mip maps, filtered lookups by footprint and the gradient (bump) map of a typed bitmap.
//
// A filtered lookup measures the footprint (the hit point plus the two derivative vectors of the
// neighbouring rays, in texture units) in pixels, picks the mip level from the footprint's narrow
// side and, for a long thin footprint, takes several samples along its long side, blending two
// adjacent levels. The lookups only read: no allocation, no lock, no virtual call.
#pragma once

#include <climits>
#include <cstddef>

#include "bitmap/bitmap_storage.h"

// A footprint measured in the pixels of one bitmap.
struct FilteringBitmapData {
    vec2d majorAxis;     // the longer derivative vector, in texture units
    float minorWidth;    // width across the major axis, in pixels
    float majorLength;   // length of the major axis in pixels; 0 when nothing is minified
    float levelFraction; // blend weight towards the next coarser level, in [0, 1)
    int level;           // the finer of the two levels blended; INT_MAX for an unbounded footprint

    void init(Bitmap const& bitmap, MappingDifferentialPosition const& pos,
              AnisotropicBitmapFilterOptions const& options);
    // The same against a width and height known to the caller.
    void init(int width, int height, MappingDifferentialPosition const& pos,
              AnisotropicBitmapFilterOptions const& options);
};

// The counted link from a bitmap to its gradient map (the map may be only declared here).
class BumpMapLink {
public:
    BumpMapLink() = default;
    BumpMapLink(BumpMapLink const&) = delete;
    BumpMapLink& operator=(BumpMapLink const&) = delete;
    ~BumpMapLink() { release(); }

    // The gradient map, created empty on first use.
    Bitmap* get();
    // Fills the gradient map from the source unless it has pixels already.
    int init(Bitmap const& source);
    // Drops the gradient map's pixels, keeping the map.
    void shrink();
    // Drops this link's use; the map goes with its last use.
    void release();

private:
    BitmapVec2d* map_ = nullptr;
};

// What the filtered lookups sum: one result type of a level, as up to four floats.
namespace mip_lookup {

enum Kind { grey, colour3, colour4, vector2 };

template <Kind K> struct Result;
template <> struct Result<grey> { static constexpr int n = 1; };
template <> struct Result<colour3> { static constexpr int n = 3; };
template <> struct Result<colour4> { static constexpr int n = 4; };
template <> struct Result<vector2> { static constexpr int n = 2; };

// The level's lookup of one result type at uv, into out[0 .. n-1].
template <Kind K, class L> inline void read(L const& level, vec2d const& uv, float* out) {
    if constexpr (K == grey) {
        out[0] = level.lookupGrey(uv);
    } else if constexpr (K == colour3) {
        rgb c;
        level.lookupRgb(uv, &c);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    } else if constexpr (K == colour4) {
        rgba c;
        level.lookupRgba(uv, &c);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = c.a;
    } else {
        out[0] = out[1] = 0.0f;
        level.template interpolate<2>(uv, out);
    }
}

// The same through the virtual lookups of any bitmap (a level that is not a typed array).
template <Kind K> inline void readVirtual(Bitmap const& level, vec2d const& uv, float* out) {
    if constexpr (K == grey) {
        out[0] = level.getgray(uv);
    } else if constexpr (K == colour3) {
        rgb c;
        level.getcol(uv, &c);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    } else {
        static_assert(K == colour4, "vector levels are always typed");
        rgba c;
        level.getcol(uv, &c);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = c.a;
    }
}

// The filtered lookup over a built level chain of levelCount levels whose level 0 is w x h;
// readLevel(k, uv, out) reads level k. The footprint picks the level pair; a long thin footprint
// takes several samples along its long side.
template <Kind K, class ReadLevel>
void filtered(ReadLevel const& readLevel, int levelCount, int w, int h,
              MappingDifferentialPosition const& pos, AnisotropicBitmapFilterOptions const& opt, float* out) {
    constexpr int n = Result<K>::n;
    vec2d const hit(pos.u, pos.v);
    FilteringBitmapData f;
    f.init(w, h, pos, opt);
    if (f.level >= levelCount - 1) {
        readLevel(levelCount - 1, vec2d(0.0f, 0.0f), out);
        return;
    }
    // Samples along the major axis; a ratio that is not a number (no footprint) gives one.
    float ratio = f.majorLength / f.minorWidth + 0.8f;
    int count;
    if (ratio >= static_cast<float>(opt.maxSamples))
        count = opt.maxSamples;
    else if (ratio >= 1.0f)
        count = static_cast<int>(ratio);
    else
        count = 1;
    if (count < 1) count = 1;

    bool const blend = f.levelFraction > 0.0f;
    float sum[n] = {};
    float total = 0.0f;
    float sample[n];
    float const fineWeight = 1.0f - f.levelFraction;
    for (int i = 0; i < count; ++i) {
        float t = count >= 2 ? static_cast<float>(i) / static_cast<float>(count - 1) - 0.5f : 0.0f;
        // The centre sample stays on the hit even when the axis is not a number.
        vec2d p = t == 0.0f ? hit : vec2d(hit.x + t * f.majorAxis.x, hit.y + t * f.majorAxis.y);
        float sampleWeight = 1.3f - (t < 0.0f ? -t : t);
        if (blend) {
            readLevel(f.level + 1, p, sample);
            float wc = sampleWeight * f.levelFraction;
            for (int c = 0; c < n; ++c)
                sum[c] += wc * sample[c];
        }
        readLevel(f.level, p, sample);
        float wf = sampleWeight * fineWeight;
        for (int c = 0; c < n; ++c)
            sum[c] += wf * sample[c];
        total += sampleWeight;
    }
    for (int c = 0; c < n; ++c)
        out[c] = sum[c] / total;
}

} // namespace mip_lookup

// Core is the interpolating layer of the pixel type; it is also the class of mip levels 1 to n-1
// and the type through which every level (the bitmap itself included) is read.
template <class Core> class BitmapWithMipMapAndBumpTemplateExt : public Core {
    using T = PixelTraits<typename Core::PixelType>;

public:
    using Bitmap::getcol;
    using Bitmap::getgray;

    BitmapWithMipMapAndBumpTemplateExt() = default;
    ~BitmapWithMipMapAndBumpTemplateExt() override {
        dropLevels();
        bump_.release();
    }

    int initMipMap() override {
        if (levels_) return 1;
        int n = this->countMipMapLevel();
        Core** levels = new (std::nothrow) Core*[static_cast<size_t>(n)];
        if (!levels) return 1;
        levels[0] = this;
        for (int k = 1; k < n; ++k)
            levels[k] = nullptr;
        for (int k = 1; k < n; ++k) {
            Core* level = new (std::nothrow) Core();
            if (!level) break;
            level->copyHalve(*levels[k - 1]);
            levels[k] = level;
        }
        // A level that could not be made shortens the chain; the lookups never read past it.
        int built = 1;
        while (built < n && levels[built] && levels[built]->ok())
            ++built;
        for (int k = built; k < n; ++k)
            delete levels[k];
        levels_ = levels;
        levelCount_ = built;
        return 1;
    }

    int initBumpMap() override { return bump_.init(*this); }
    Bitmap* getBumpMap() override { return bump_.get(); }

    void flushCaches() override {
        this->flags_ |= Bitmap::flagStale;
        dropLevels();
        bump_.shrink();
    }

    float getgray(MappingDifferentialPosition const& pos,
                  AnisotropicBitmapFilterOptions const& opt) const override {
        if constexpr (T::format == vpf_vec2) {
            float v[2];
            getMipMapCol<mip_lookup::vector2>(pos, opt, v);
            return T::length(v[0], v[1]);
        } else {
            float g;
            getMipMapCol<mip_lookup::grey>(pos, opt, &g);
            return g;
        }
    }

    void getcol(MappingDifferentialPosition const& pos, rgb* out,
                AnisotropicBitmapFilterOptions const& opt) const override {
        if constexpr (T::format == vpf_vec2) {
            float v[2];
            getMipMapCol<mip_lookup::vector2>(pos, opt, v);
            *out = rgb(v[0], v[1], 0.0f);
        } else if constexpr (T::greyOnly) {
            float g;
            getMipMapCol<mip_lookup::grey>(pos, opt, &g);
            *out = rgb(g, g, g);
        } else {
            float v[3];
            getMipMapCol<mip_lookup::colour3>(pos, opt, v);
            *out = rgb(v[0], v[1], v[2]);
        }
    }

    void getcol(MappingDifferentialPosition const& pos, rgba* out,
                AnisotropicBitmapFilterOptions const& opt) const override {
        if constexpr (T::hasAlpha) {
            float v[4];
            getMipMapCol<mip_lookup::colour4>(pos, opt, v);
            *out = rgba(v[0], v[1], v[2], v[3]);
        } else {
            rgb c;
            BitmapWithMipMapAndBumpTemplateExt::getcol(pos, &c, opt);
            *out = rgba(c.r, c.g, c.b, 1.0f);
        }
    }

    // The filtered lookup of one result type into out. Without a built level chain it is the
    // plain bilinear lookup at the hit point.
    template <mip_lookup::Kind K>
    void getMipMapCol(MappingDifferentialPosition const& pos, AnisotropicBitmapFilterOptions const& opt,
                      float* out) const {
        if (!levels_) {
            mip_lookup::read<K>(static_cast<Core const&>(*this), vec2d(pos.u, pos.v), out);
            return;
        }
        mip_lookup::filtered<K>(
            [this](int k, vec2d const& p, float* o) { mip_lookup::read<K>(*levels_[k], p, o); }, levelCount_,
            this->width_, this->height_, pos, opt, out);
    }

    // Levels in the chain (valid while it exists), and level k of it (0 is the bitmap itself).
    int mipLevelCount() const { return levels_ ? levelCount_ : 0; }
    Core const* mipLevel(int k) const { return levels_ && k >= 0 && k < levelCount_ ? levels_[k] : nullptr; }

private:
    void dropLevels() {
        if (!levels_) return;
        for (int k = 1; k < levelCount_; ++k)
            delete levels_[k];
        delete[] levels_;
        levels_ = nullptr;
        levelCount_ = 0;
    }

    Core** levels_ = nullptr;
    BumpMapLink bump_;
    int levelCount_ = 0;
};
