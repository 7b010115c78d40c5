// Pixel reconstruction filters: the kernels that spread an image sample over the pixels around it,
// each normalised so that its integral over the plane is 1, with a table of its weights at whole
// pixel offsets for the splatting paths that skip the kernel evaluation.
//
// Kernels are built on the scene-building thread and only read while rendering; compute() is pure.
#pragma once

#include <cstdint>

#include "core/vec.h"
#include "sampling/bitmap_filter_settings.h"

class PixelFilter {
public:
    PixelFilter() = default;
    PixelFilter(PixelFilter const&) = delete;
    PixelFilter& operator=(PixelFilter const&) = delete;
    virtual ~PixelFilter() { delete[] cache; }

    // The weight for the offset d between the sample and a pixel centre, in pixels.
    virtual float compute(vec2d const& d) const = 0;
    // The half side of the weight table in whole pixels (also the splatting footprint).
    virtual int range() const = 0;
    // True for a box no wider than one pixel.
    virtual bool isBox() const { return false; }

    // The widest weight table: a size whose table would be wider is cut off there, and the
    // samples then lose the weight beyond it (up to all of it).
    static constexpr int maxRange = 1023;
    // The largest radius or half-width a kernel keeps whole within that table.
    static constexpr float largestSize = 0.5f * (maxRange - 1);

    // Fills the weight table: entry [(i + n) * side + (j + n)] = compute((j, i)) for i, j in
    // -n..n, n = range(). False when the table cannot be allocated (the table is then empty).
    bool initCache();

    float const* weights() const { return cache; }
    int tableSide() const { return side; }
    int tableHalfSide() const { return half; }
    // The table entry for whole-pixel offset (dx, dy), both within -n..n.
    float cached(int dx, int dy) const { return cache[(dy + half) * side + (dx + half)]; }

    // The distance sqrt(dx^2 + dy^2) through the refined reciprocal root; exactly 0 at the centre.
    static float radius(vec2d const& d);

protected:
    float* cache = nullptr;
    int32_t side = 0;
    int32_t half = 0;
};

// Constant 0.25 / s^2 over the square of half-width s (borders included).
class pf_box : public PixelFilter {
public:
    explicit pf_box(float halfWidth) : s(halfWidth), weight(0.25f / (halfWidth * halfWidth)) {}
    float compute(vec2d const& d) const override {
        return (-s <= d.x && d.x <= s && -s <= d.y && d.y <= s) ? weight : 0.0f;
    }
    int range() const override;
    bool isBox() const override { return s <= 0.5f; }

    float s;
    float weight;
};

// Linear fall-off to 0 at radius s, divided by the volume of the cone.
class pf_cone : public PixelFilter {
public:
    explicit pf_cone(float radius);
    float compute(vec2d const& d) const override;
    int range() const override;

    float s;
    float norm;
};

// Windowed sinc with n lobes (1..10).
class pf_lanczos : public PixelFilter {
public:
    explicit pf_lanczos(int lobes);
    float compute(vec2d const& d) const override;
    int range() const override { return 2 * n + 1; }

    // The normaliser of n lobes, n in 1..10.
    static float normaliser(int n);

    float C;
    int32_t n;
};

// The cubic families of radius 2.
class pf_mitchell : public PixelFilter {
public:
    float compute(vec2d const& d) const override;
    int range() const override { return 5; }
};

class pf_spline : public PixelFilter {
public:
    float compute(vec2d const& d) const override;
    int range() const override { return 5; }
};

class pf_catmull : public PixelFilter {
public:
    float compute(vec2d const& d) const override;
    int range() const override { return 5; }
};

// Smooth step 1 - 3 r^2/s^2 + 2 r^3/s^3 of radius s.
class pf_cubic : public PixelFilter {
public:
    explicit pf_cubic(float radius);
    float compute(vec2d const& d) const override;
    int range() const override;

    float s, s2, s3;
    float norm;
};

// Parabola 1 - r^2/s^2 of radius s.
class pf_quadric : public PixelFilter {
public:
    explicit pf_quadric(float radius);
    float compute(vec2d const& d) const override;
    int range() const override;

    float s, s2;
    float norm;
};

// The kernel of one image with the border compensation it implies.
class PixelFilterHolder {
public:
    PixelFilterHolder() = default;
    PixelFilterHolder(PixelFilterHolder const&) = delete;
    PixelFilterHolder& operator=(PixelFilterHolder const&) = delete;
    ~PixelFilterHolder() { delete filter; }

    // Replaces the kernel by the one the settings select (an unknown type gives the box) and
    // fills its weight table. 1 on success, 0 when memory is exhausted (the holder then keeps no
    // kernel).
    int set_filter(BitmapFilterSettings const& settings);
    // Footprint = range(), then the border factors from a 100 x 100 sample grid.
    void initFilter();
    int range() const { return filter->range(); }
    // Corner and edge factors from an n x n grid of sample positions inside one pixel; returns the
    // mean total weight a sample gives its 3 x 3 neighbourhood.
    float equalize_coefs(int n);

    PixelFilter const* kernel() const { return filter; }

    PixelFilter* filter = nullptr;
    float cornerFactor = 1.0f;
    float edgeFactor = 1.0f;
    int32_t footprint = 0;
};
