// Weighted accumulation buffers: colour, alpha and weight sums per pixel, read back as averages.
#include "bitmap/bitmap_accumulation.h"

#include <cmath>

#include "platform/pgui/line_clipper.h"
#include "core/math_constants.h"

// Builds up pixel colours from many overlapping samples, and in the depth-tested class hides those
// behind the nearest surface. Circles and lines are first turned into step records by circleSteps
// and lineSteps; their samples then pass acceptsPoint, go through a filterer and end in addcol,
// which adds, replaces or drops them. The getcol overloads turn the sums back into colours, and
// avgCloserThen averages those. Colour is the component the rest leans on: width, height and ok
// answer from it, and pixel access dereferences it unchecked, so it must exist before pixels are
// touched.
BitmapFloatRGBAW::BitmapFloatRGBAW(int w, int h, int flags) {
    if (flags & createColour) colour.setCounted(new BitmapFloatRGB());
    if (flags & createWeight) weight.setCounted(new BitmapFloatGray());
    if (flags & createAlpha) alpha.setCounted(new BitmapFloatGray());
    BitmapFloatRGBAW::alloc(w, h);
}

BitmapFloatRGBAW::~BitmapFloatRGBAW() {
    BitmapFloatRGBAW::free();
    alpha.release();
    weight.release();
    colour.release();
}

void BitmapFloatRGBAW::alloc(int w, int h) {
    // This call is virtual: on a finished depth buffer it also frees the depth storage, while
    // inside the base constructor it stays with the base version.
    free();
    width_ = w;
    height_ = h;
    if (BitmapFloatRGB* c = colour.get()) c->alloc(w, h);
    if (BitmapFloatGray* s = weight.get()) s->alloc(w, h);
    if (BitmapFloatGray* a = alpha.get()) a->alloc(w, h);
}

void BitmapFloatRGBAW::free() {
    if (BitmapFloatRGB* c = colour.get()) c->free();
    if (BitmapFloatGray* s = weight.get()) s->free();
    if (BitmapFloatGray* a = alpha.get()) a->free();
}

int BitmapFloatRGBAW::width() const {
    BitmapFloatRGB const* c = colour.get();
    return c ? c->width() : 0;
}

int BitmapFloatRGBAW::height() const {
    BitmapFloatRGB const* c = colour.get();
    return c ? c->height() : 0;
}

bool BitmapFloatRGBAW::ok() const {
    BitmapFloatRGB const* c = colour.get();
    BitmapFloatGray const* s = weight.get();
    BitmapFloatGray const* a = alpha.get();
    return c && c->ok() && (!s || s->ok()) && (!a || a->ok());
}

// Overwrites the sums and stores the colour as given, not multiplied by w. Reading back still
// divides, so 0.8 put with weight 4 returns 0.2 when a weight component exists.
void BitmapFloatRGBAW::putcol(int x, int y, rgba const& c, float w) {
    colour.get()->at(x, y) = rgb(c.r, c.g, c.b);
    if (BitmapFloatGray* a = alpha.get()) a->at(x, y).v = c.a;
    if (BitmapFloatGray* s = weight.get()) s->at(x, y).v = w;
}

void BitmapFloatRGBAW::getcol(int x, int y, rgb* out) const {
    rgb const& c = colour.get()->at(x, y);
    float w = 1.0f;
    if (BitmapFloatGray const* s = weight.get()) {
        w = s->at(x, y).v;
        // The negated test also catches NaN, so an untouched or invalid weight gives black instead
        // of a division by zero.
        if (!(w > 0.0f)) {
            *out = rgb(0.0f, 0.0f, 0.0f);
            return;
        }
    }
    float const k = 1.0f / w;
    *out = rgb(c.r * k, c.g * k, c.b * k);
}

void BitmapFloatRGBAW::getcol(int x, int y, rgba* out) const {
    rgb const& c = colour.get()->at(x, y);
    *out = rgba(c.r, c.g, c.b, 1.0f);
    if (BitmapFloatGray const* s = weight.get()) {
        float const w = s->at(x, y).v;
        if (!(w > 0.0f)) {
            *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
            return;
        }
        float const k = refinedReciprocal(w);
        *out = rgba(out->r * k, out->g * k, out->b * k, out->a * k);
    }
    // The alpha sum is not divided by the weight.
    if (BitmapFloatGray const* a = alpha.get()) {
        float const sum = a->at(x, y).v;
        // Alpha acts as accumulated coverage and is only capped: a sum of 0.4 stays 0.4, while 1.6
        // reads as 1.
        out->a = sum <= 1.0f ? sum : 1.0f;
    } else {
        out->a = 1.0f;
    }
}

BitmapFloatRGBAWZ::BitmapFloatRGBAWZ(int w, int h, float tolerance_, int flags)
    : BitmapFloatRGBAW(w, h, flags), tolerance(tolerance_) {
    if (flags & createDepth) depth = new BitmapFloatGray();
    // The base constructor allocated before depth existed, so allocation runs again here to give
    // every component the same size.
    BitmapFloatRGBAWZ::alloc(w, h);
}

BitmapFloatRGBAWZ::~BitmapFloatRGBAWZ() {
    delete depth;
    depth = nullptr;
}

void BitmapFloatRGBAWZ::alloc(int w, int h) {
    BitmapFloatRGBAW::alloc(w, h);
    if (depth) {
        depth->alloc(w, h);
        // Starting at the largest float lets the first ordinary sample with a positive tolerance
        // replace whatever the pixel holds.
        depth->set(noDepth);
    }
}

void BitmapFloatRGBAWZ::free() {
    BitmapFloatRGBAW::free();
    if (depth) depth->free();
}

bool BitmapFloatRGBAWZ::ok() const {
    return BitmapFloatRGBAW::ok() && (!depth || depth->ok());
}

void BitmapFloatRGBAWZ::addcol(int x, int y, rgbawzt const& v) {
    rgba const c(v.r, v.g, v.b, v.a);
    // Without a depth component there is nothing to test against: the sample accumulates.
    if (!(v.t > 0.0f) || !depth) {
        addcol(x, y, c, v.w);
        return;
    }
    float& stored = depth->at(x, y).v;
    // With z 10 and t 0.1 the limits are 9 and 11: a stored depth of 8 drops the sample, 10 blends
    // it, and 12 is replaced by it. Blending leaves the stored depth alone, so the band does not
    // drift as samples accumulate.
    if ((1.0f - v.t) * v.z >= stored) return; // behind the stored surface
    if ((1.0f + v.t) * v.z >= stored) {       // within its band
        addcol(x, y, c, v.w);
        return;
    }
    colour.get()->at(x, y) = rgb(v.r, v.g, v.b);
    if (BitmapFloatGray* s = weight.get()) s->at(x, y).v = v.w;
    stored = v.z;
}

bool BitmapFloatRGBAWZ::acceptsPoint(vec2d const& p, rgbawzt const& v) const {
    if (!(p.x > 0.0f && p.y > 0.0f)) return false;
    // Samples with a tolerance get their depth test later, pixel by pixel, in addcol.
    if (v.t > 0.0f) return true;
    // The sample's own pixel must lie inside and the sample in front of what it holds; the
    // comparison in float keeps far-away positions from overflowing the int conversion.
    float const px = p.x - 0.5f, py = p.y - 0.5f;
    if (!(px < float(Bitmap::width_) && py < float(Bitmap::height_))) return false;
    // Truncation after the half-pixel shift takes 3.7 to pixel 3. Positions between 0 and 0.5
    // become slightly negative and truncate to 0, so no index falls below zero.
    int const x = static_cast<int>(px), y = static_cast<int>(py);
    if (x >= width() || y >= height()) return false;
    return !depth || v.z < depth->at(x, y).v;
}

// Computes one angle in the first octant and mirrors it into the other seven. The half-step offset
// keeps angles off 0 and pi/4, where mirrored points would coincide and be splatted twice. The
// returned array belongs to this object and is overwritten by the next call.
vec2d const* BitmapFloatRGBAWZ::CircleSteps::points(int i) {
    float const theta = (float(i) + 0.5f) * (math::pi / 4.0f) / float(n);
    float const s = radius * std::sin(theta), k = radius * std::cos(theta);
    float const x = centre.x, y = centre.y;
    eight[0] = vec2d(x + s, y + k);
    eight[1] = vec2d(x + s, y - k);
    eight[2] = vec2d(x - s, y + k);
    eight[3] = vec2d(x - s, y - k);
    eight[4] = vec2d(x + k, y + s);
    eight[5] = vec2d(x + k, y - s);
    eight[6] = vec2d(x - k, y + s);
    eight[7] = vec2d(x - k, y - s);
    return eight;
}

bool BitmapFloatRGBAWZ::circleSteps(vec2d const& centre, float z, rgba const& c, float radius, float w,
                                    CircleSteps& out) const {
    // The square around the circle, clipped to the image (in float first: positions far away
    // must not overflow the int conversion).
    float const left = centre.x - radius, top = centre.y - radius, side = 2.0f * radius + 1.0f;
    float const fw = float(width()), fh = float(height());
    if (!(left < fw && top < fh && left + side > 0.0f && top + side > 0.0f)) return false;
    int const x0 = static_cast<int>(left), y0 = static_cast<int>(top), s = static_cast<int>(side);
    if (x0 + s <= 0 || y0 + s <= 0 || x0 >= width() || y0 >= height() || s <= 0) return false;
    float const octant = math::pi / 4.0f * radius;
    // Far beyond any image the outline would take more steps than pixels exist.
    if (!(octant < 1.0e8f)) return false;
    // Radius 10 gives an octant length of 7.85 and 8 steps, so k is about 0.98 and the 64 samples
    // sum to 62.8, the circumference. Radii below about 0.64 round to no steps and are rejected
    // before the division. Only colour and alpha are scaled by k; the weight is not.
    out.n = static_cast<int>(0.5f + octant);
    if (out.n < 1) return false;
    float const k = octant / float(out.n);
    out.centre = centre;
    out.radius = radius;
    out.sample = rgbawzt{c.r * k, c.g * k, c.b * k, c.a * k, w, z, tolerance};
    return true;
}

void BitmapFloatRGBAWZ::LineSteps::sample(int i, rgbawzt& v, vec2d& p) const {
    // Here u is the distance from the unclipped start p0 and s the fraction of the whole line, so
    // clipping does not shift the colour or depth gradient.
    float const u = float(i) + t0;
    float const s = u / length;
    v = rgbawzt{step * c0.r + s * step * (c1.r - c0.r),
                step * c0.g + s * step * (c1.g - c0.g),
                step * c0.b + s * step * (c1.b - c0.b),
                step * c0.a + s * step * (c1.a - c0.a),
                1.0f,
                z0 + s * (z1 - z0),
                tolerance};
    p = vec2d(p0.x + u * direction.x, p0.y + u * direction.y);
}

bool BitmapFloatRGBAWZ::lineSteps(vec2d const& p0, float z0, rgba const& c0, vec2d const& p1, float z1,
                                  rgba const& c1, LineSteps& out) const {
    float x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
    Clipper::lineClipTemplate<float> window{0.0f, 0.0f, float(width()), float(height())};
    if (!window.clip(x0, y0, x1, y1)) return false;
    float const dx = p1.x - p0.x, dy = p1.y - p0.y;
    float const lengthSq = dx * dx + dy * dy;
    // A zero-length line has no visible length, and one that is not a number none either.
    if (!(lengthSq > 0.0f)) return false;
    float const r = 1.0f / std::sqrt(lengthSq);
    // One Newton step refines the reciprocal square root; multiplying it by the squared length
    // then yields the length without another root.
    float const inverse = r * -0.5f * (r * r * lengthSq - 3.0f);
    out.direction = vec2d(dx * inverse, dy * inverse);
    out.length = lengthSq * inverse;
    out.t0 = (x0 - p0.x) * out.direction.x + (y0 - p0.y) * out.direction.y;
    float const t1 = (x1 - p0.x) * out.direction.x + (y1 - p0.y) * out.direction.y;
    float const visible = t1 - out.t0;
    // Requires at least half a pixel of visible length, which makes n at least 1 and the division
    // below valid. For 7.6 visible pixels, n is 8 and step 0.95, so the colour scale totals 7.6
    // again.
    if (!(visible + 0.5f >= 1.0f)) return false;
    out.n = static_cast<int>(0.5f + visible);
    out.step = visible / float(out.n);
    out.p0 = p0;
    out.z0 = z0;
    out.z1 = z1;
    out.c0 = c0;
    out.c1 = c1;
    out.tolerance = tolerance;
    return true;
}

rgba BitmapFloatRGBAWZ::avgCloserThen(float distance) const {
    rgba sum(0.0f, 0.0f, 0.0f, 0.0f);
    if (!depth || !ok()) return sum;
    int const w = width(), h = height();
    int count = 0;
    rgba c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!(depth->at(x, y).v < distance)) continue;
            // Each pixel is normalised by its own weight before summing, so a heavily splatted
            // pixel counts no more than a lightly covered one.
            BitmapFloatRGBAW::getcol(x, y, &c);
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
            sum.a += c.a;
            ++count;
        }
    if (count == 0) return sum;
    float const k = refinedReciprocal(float(count));
    return rgba(sum.r * k, sum.g * k, sum.b * k, sum.a * k);
}
