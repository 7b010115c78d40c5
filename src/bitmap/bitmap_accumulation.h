// Weighted accumulation buffers: every pixel keeps a colour sum, an optional alpha sum and an
// optional weight sum, and reads back as colour sum / weight sum. The depth-tested form keeps
// the nearest surface per pixel and blends samples within a relative depth band of it, for
// splatted points, circles and lines with hidden-surface removal.
//
// Accumulation writes into the component arrays directly; nothing here locks, so one thread
// owns a buffer while it is written.
#pragma once

#include <cmath>

#include "bitmap/bitmap_types.h"
#include "script/shared_link.h"

// One splat sample: colour, alpha, weight w, depth z and the relative depth tolerance t.
struct rgbawzt {
    float r, g, b, a;
    float w, z, t;
};

// A counted link to one component of a buffer: a plain counted bitmap (its use count, deleted
// at 0) or a bitmap of a registry entry (released through the registry).
template <class T> class BitmapComponentLink {
public:
    BitmapComponentLink() = default;
    BitmapComponentLink(BitmapComponentLink const&) = delete;
    BitmapComponentLink& operator=(BitmapComponentLink const&) = delete;
    ~BitmapComponentLink() { release(); }

    void setCounted(T* bitmap) {
        if (bitmap) ++bitmap->useCount;
        release();
        bitmap_ = bitmap;
    }
    // The registry entry's object must be a T.
    void setShared(SharedHolderEntry* entry) {
        SharedHolderLinkRaw link;
        link.assign(SharedHolderLinkBase(entry));
        release();
        shared_.assign(link);
        bitmap_ = static_cast<T*>(static_cast<Bitmap*>(shared_.linkedPointer()));
    }
    void release() {
        if (!shared_.isEmpty())
            shared_.release();
        else if (bitmap_ && --bitmap_->useCount <= 0)
            delete bitmap_;
        bitmap_ = nullptr;
    }
    T* get() const { return bitmap_; }

private:
    T* bitmap_ = nullptr;
    SharedHolderLinkRaw shared_;
};

// The reciprocal 1 / x as the correctly rounded quotient refined by one Newton step (the same
// bits on every machine, unlike a hardware estimate).
inline float refinedReciprocal(float x) {
    float r = 1.0f / x;
    return r * (2.0f - x * r);
}

class BitmapFloatRGBAW : public Bitmap {
public:
    // Creation flags: which components the constructor makes.
    enum : int { createColour = 1, createWeight = 2, createAlpha = 4, createDepth = 8 };

    BitmapFloatRGBAW(int w, int h, int flags);
    ~BitmapFloatRGBAW() override;

    using Bitmap::getcol;
    using Bitmap::putcol;

    void alloc(int w, int h) override;
    void free() override;
    int width() const override;
    int height() const override;
    void size(int* wh) const override {
        wh[0] = width();
        wh[1] = height();
    }
    void getcol(int x, int y, rgb* out) const override;
    void getcol(int x, int y, rgba* out) const override;
    void putcol(int x, int y, rgb const& c) override { putcol(x, y, rgba(c.r, c.g, c.b, 1.0f), 1.0f); }
    void putcol(int x, int y, rgba const& c) override { putcol(x, y, c, 1.0f); }
    bool ok() const override;

    // Colour, alpha (when present) and weight (when present) become the values given.
    void putcol(int x, int y, rgba const& c, float w);
    // Adds to the sums; (x, y) must lie inside the image.
    void addcol(int x, int y, rgba const& c, float w) {
        rgb& p = colour.get()->at(x, y);
        p.r += c.r;
        p.g += c.g;
        p.b += c.b;
        if (BitmapFloatGray* a = alpha.get()) a->at(x, y).v += c.a;
        if (BitmapFloatGray* s = weight.get()) s->at(x, y).v += w;
    }

    BitmapComponentLink<BitmapFloatRGB> colour;
    BitmapComponentLink<BitmapFloatGray> weight;
    BitmapComponentLink<BitmapFloatGray> alpha;
};

class BitmapFloatRGBAWZ : public BitmapFloatRGBAW {
public:
    static constexpr float noDepth = 3.4028235e38f;

    BitmapFloatRGBAWZ(int w, int h, float tolerance, int flags);
    ~BitmapFloatRGBAWZ() override;

    using BitmapFloatRGBAW::addcol;

    void alloc(int w, int h) override;
    void free() override;
    bool ok() const override;

    // The depth-tested accumulation: a sample behind the band of the stored depth is dropped,
    // one within it accumulates, a nearer one replaces colour, weight and depth (alpha stays).
    // t not above 0 always accumulates.
    void addcol(int x, int y, rgbawzt const& v);

    // Splats one sample through the filter set's filterer for this buffer type (its member
    // `rgbawz`, whose add(buffer, holder, position, sample) spreads the sample over the pixels
    // the filter covers and calls addcol for each). Positions with x or y not above 0 are
    // dropped; a sample with t not above 0 is also dropped when its pixel lies outside or not
    // in front of the stored depth.
    template <class Filters>
    void addZPointFiltered(Filters const& filters, vec2d const& p, rgbawzt const& v) {
        if (acceptsPoint(p, v)) filters.rgbawz->add(*this, *filters.holder, p, v);
    }
    template <class Filters>
    void addPointFiltered(Filters const& filters, vec2d const& p, float z, rgba const& c, float w, float d) {
        addZPointFiltered(filters, p, rgbawzt{c.r, c.g, c.b, c.a, w, z, tolerance / d});
    }
    // Samples along the outline of a circle of the given radius: n = trunc(0.5 + r pi / 4) per
    // octant, about 2 pi r units of colour in all.
    template <class Filters>
    void addCircleFiltered(Filters const& filters, vec2d const& centre, float z, rgba const& c, float radius,
                           float w) {
        CircleSteps steps;
        if (!circleSteps(centre, z, c, radius, w, steps)) return;
        for (int i = 0; i < steps.n; ++i) {
            vec2d const* points = steps.points(i);
            for (int k = 0; k < 8; ++k)
                addZPointFiltered(filters, points[k], steps.sample);
        }
    }
    // Samples one pixel apart along the part of the line inside the image, with colour and depth
    // interpolated between the ends. The last argument is not used.
    template <class Filters>
    void addLineFiltered(Filters const& filters, vec2d const& p0, float z0, rgba const& c0, vec2d const& p1,
                         float z1, rgba const& c1, float unused = 0.0f) {
        (void)unused;
        LineSteps steps;
        if (!lineSteps(p0, z0, c0, p1, z1, c1, steps)) return;
        rgbawzt v;
        vec2d p;
        for (int i = 0; i < steps.n; ++i) {
            steps.sample(i, v, p);
            addZPointFiltered(filters, p, v);
        }
    }
    // The mean weighted colour of the pixels whose stored depth is less than the distance;
    // (0, 0, 0, 0) without a depth component or when no pixel is that near.
    rgba avgCloserThen(float distance) const;

    BitmapFloatGray* depth = nullptr; // owned
    float tolerance;

private:
    bool acceptsPoint(vec2d const& p, rgbawzt const& v) const;

    struct CircleSteps {
        vec2d centre;
        float radius;
        int n;
        rgbawzt sample;
        vec2d eight[8];
        vec2d const* points(int i);
    };
    bool circleSteps(vec2d const& centre, float z, rgba const& c, float radius, float w,
                     CircleSteps& out) const;

    struct LineSteps {
        vec2d p0, direction;
        float t0, length, step, z0, z1;
        rgba c0, c1;
        float tolerance;
        int n;
        void sample(int i, rgbawzt& v, vec2d& p) const;
    };
    bool lineSteps(vec2d const& p0, float z0, rgba const& c0, vec2d const& p1, float z1, rgba const& c1,
                   LineSteps& out) const;
};
