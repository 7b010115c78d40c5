// Typed pixel storage: a pixel array under the Bitmap interface, with single-pixel conversions and
// bilinear lookups by texture coordinate that wrap around the image edges.
//
// BitmapCoreTemplate<P> holds the array (owned, or borrowed through setExternalMemory);
// BitmapInterpolatedTemplate<P, G, C3, C4> reads and writes it. G, C3 and C4 name the value types
// that the grey, rgb and rgba lookups interpolate; the conversions themselves come from
// PixelTraits<P>. Lookups allocate nothing, take no lock and make no virtual call.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_pixels.h"

// The four pixels and two weights of one bilinear lookup.
struct BilinearTaps {
    size_t i00, i10, i01, i11; // (xa, ya), (xb, ya), (xa, yb), (xb, yb)
    float tx, ty;
};

namespace bitmap_lerp {

// floor(f) modulo n, taken non-negative; n >= 1. Values beyond the int range wrap exactly through
// fmod; a value that is not finite gives 0.
inline int wrapFloor(float fl, int n) {
    if (std::fabs(fl) < 1073741824.0f) {
        int i = static_cast<int>(fl) % n;
        return i < 0 ? i + n : i;
    }
    if (!std::isfinite(fl)) return 0;
    float m = std::fmod(fl, static_cast<float>(n));
    int i = static_cast<int>(m);
    return i < 0 ? i + n : i;
}

// The fraction clamped into [0, 1]; not a number gives 1.
inline float clampFraction(float t) {
    if (t >= 0.0f) return t <= 1.0f ? t : 1.0f;
    return t == t ? 0.0f : 1.0f;
}

// Texture coordinates (u, v) on a w x h image (both at least 1).
inline void taps(int w, int h, vec2d const& uv, BilinearTaps& t) {
    float fx = static_cast<float>(w) * uv.x - 0.5f;
    float fy = static_cast<float>(h) * uv.y - 0.5f;
    float x0 = std::floor(fx);
    float y0 = std::floor(fy);
    t.tx = clampFraction(fx - x0);
    t.ty = clampFraction(fy - y0);
    int xa = wrapFloor(x0, w);
    int ya = wrapFloor(y0, h);
    int xb = xa + 1 == w ? 0 : xa + 1;
    int yb = ya + 1 == h ? 0 : ya + 1;
    size_t rowA = static_cast<size_t>(ya) * static_cast<size_t>(w);
    size_t rowB = static_cast<size_t>(yb) * static_cast<size_t>(w);
    t.i00 = rowA + xa;
    t.i10 = rowA + xb;
    t.i01 = rowB + xa;
    t.i11 = rowB + xb;
}

inline float mix(float a00, float a10, float a01, float a11, BilinearTaps const& t) {
    float sx = 1.0f - t.tx;
    return (sx * a00 + t.tx * a10) * (1.0f - t.ty) + (sx * a01 + t.tx * a11) * t.ty;
}

} // namespace bitmap_lerp

template <class P> class BitmapCoreTemplate : public Bitmap {
public:
    using PixelType = P;

    BitmapCoreTemplate() = default;
    ~BitmapCoreTemplate() override {
        flags_ |= flagStale;
        width_ = height_ = 0;
        releaseArray();
    }

    void alloc(int w, int h) override {
        flushCaches();
        releaseArray();
        width_ = w;
        height_ = h;
        if (w < 1 || h < 1) {
            width_ = height_ = 0;
            return;
        }
        uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        if (count > SIZE_MAX / sizeof(P)) {
            width_ = height_ = 0;
            return;
        }
        if (!charge_.take(count * sizeof(P))) {
            width_ = height_ = 0;
            return;
        }
        // Zeroed memory: where the cleared pixel is all zero bytes (the formats without alpha) the
        // clear is done without touching a page of a large array, which the system maps zeroed.
        bits_ = static_cast<P*>(std::calloc(static_cast<size_t>(count), sizeof(P)));
        if (!bits_) {
            charge_.release();
            width_ = height_ = 0;
            return;
        }
        const rgba black(0.0f, 0.0f, 0.0f, 1.0f);
        putcol(0, 0, black);
        if (zeroBytes(bits_[0])) {
            flushCaches();
            return;
        }
        // A fill that a request to end the program stopped leaves no bitmap: ok() answers false.
        if (!set(black)) {
            releaseArray();
            width_ = height_ = 0;
        }
    }

    int setExternalMemory(void* memory, int w, int h) override {
        free();
        width_ = w;
        height_ = h;
        flags_ |= flagExternal;
        bits_ = static_cast<P*>(memory);
        return 1;
    }

    void free() override {
        flushCaches();
        width_ = height_ = 0;
        releaseArray();
    }

    void* pixels() const override { return bits_; }
    bool ok() const override { return bits_ != nullptr; }

    P* bits() const { return bits_; }
    P const& at(int x, int y) const {
        return bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    }
    P& at(int x, int y) {
        return bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    }

protected:
    static_assert(std::is_trivially_copyable<P>::value && std::is_trivially_destructible<P>::value,
                  "pixels live in memory from calloc");

    static bool zeroBytes(P const& pixel) {
        unsigned char bytes[sizeof(P)];
        std::memcpy(bytes, &pixel, sizeof(P));
        for (unsigned char b : bytes)
            if (b) return false;
        return true;
    }

    void releaseArray() {
        if (!(flags_ & flagExternal)) std::free(bits_);
        charge_.release();
        flags_ &= ~flagExternal;
        bits_ = nullptr;
    }

    P* bits_ = nullptr;
};

template <class P, class G, class C3, class C4>
class BitmapInterpolatedTemplate : public BitmapCoreTemplate<P> {
    using T = PixelTraits<P>;
    using Base = BitmapCoreTemplate<P>;

public:
    using Base::at;
    using Bitmap::getcol;
    using Bitmap::getgray;
    using Bitmap::putcol;

    _VornPixelFormat pixelFormat() const override { return T::format; }

    float getgray(int x, int y) const override { return T::grey(at(x, y)); }
    void getcol(int x, int y, rgb* out) const override { pixelRgb(at(x, y), out); }
    void getcol(int x, int y, rgba* out) const override { pixelRgba(at(x, y), out); }

    float getgray(vec2d const& uv) const override { return lookupGrey(uv); }
    void getcol(vec2d const& uv, rgb* out) const override { lookupRgb(uv, out); }
    void getcol(vec2d const& uv, rgba* out) const override { lookupRgba(uv, out); }

    void putcol(int x, int y, float v) override { T::put(at(x, y), v); }
    void putcol(int x, int y, rgb const& c) override { T::put(at(x, y), c); }
    void putcol(int x, int y, rgba const& c) override { T::put(at(x, y), c); }

    // Bilinear interpolation of the first n raw channels at texture coordinates (u, v); false
    // (and nothing written) when the bitmap holds no pixels.
    template <int N> bool interpolate(vec2d const& uv, float* out) const {
        P const* p = this->bits_;
        if (!p) return false;
        BilinearTaps t;
        bitmap_lerp::taps(this->width_, this->height_, uv, t);
        float a[4], b[4], c[4], d[4];
        T::raw(p[t.i00], a);
        T::raw(p[t.i10], b);
        T::raw(p[t.i01], c);
        T::raw(p[t.i11], d);
        for (int i = 0; i < N; ++i)
            out[i] = bitmap_lerp::mix(a[i], b[i], c[i], d[i], t);
        return true;
    }

    // The non-virtual forms of the lookups by texture coordinate; an empty bitmap reads black.
    float lookupGrey(vec2d const& uv) const {
        if constexpr (T::format == vpf_vec2) {
            float v[2];
            return interpolate<2>(uv, v) ? T::length(v[0], v[1]) : 0.0f;
        } else {
            P const* p = this->bits_;
            if (!p) return 0.0f;
            BilinearTaps t;
            bitmap_lerp::taps(this->width_, this->height_, uv, t);
            float g = bitmap_lerp::mix(T::rawGrey(p[t.i00]), T::rawGrey(p[t.i10]), T::rawGrey(p[t.i01]),
                                       T::rawGrey(p[t.i11]), t);
            return g * T::greyScale;
        }
    }

    void lookupRgb(vec2d const& uv, rgb* out) const {
        if constexpr (T::greyOnly) {
            float g = lookupGrey(uv);
            *out = rgb(g, g, g);
        } else if constexpr (T::format == vpf_vec2) {
            float v[2] = {0.0f, 0.0f};
            interpolate<2>(uv, v);
            *out = rgb(v[0], v[1], 0.0f);
        } else {
            float v[3] = {0.0f, 0.0f, 0.0f};
            interpolate<3>(uv, v);
            *out = rgb(v[0] * T::colourScale, v[1] * T::colourScale, v[2] * T::colourScale);
        }
    }

    void lookupRgba(vec2d const& uv, rgba* out) const {
        if constexpr (T::hasAlpha) {
            float v[4];
            if (!interpolate<4>(uv, v)) {
                *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
                return;
            }
            *out = rgba(v[0] * T::colourScale, v[1] * T::colourScale, v[2] * T::colourScale,
                        v[3] * T::colourScale);
        } else {
            rgb c;
            lookupRgb(uv, &c);
            *out = rgba(c.r, c.g, c.b, 1.0f);
        }
    }

    static void pixelRgb(P const& p, rgb* out) {
        if constexpr (T::greyOnly) {
            float g = T::grey(p);
            *out = rgb(g, g, g);
        } else {
            float c[4];
            T::raw(p, c);
            if constexpr (T::channels == 2)
                *out = rgb(c[0], c[1], 0.0f);
            else
                *out = rgb(c[0] * T::colourScale, c[1] * T::colourScale, c[2] * T::colourScale);
        }
    }

    static void pixelRgba(P const& p, rgba* out) {
        if constexpr (T::hasAlpha) {
            float c[4];
            T::raw(p, c);
            *out = rgba(c[0] * T::colourScale, c[1] * T::colourScale, c[2] * T::colourScale,
                        c[3] * T::colourScale);
        } else {
            rgb c;
            pixelRgb(p, &c);
            *out = rgba(c.r, c.g, c.b, 1.0f);
        }
    }
};
