// Pixel reconstruction filters: normalised kernels that spread an image sample over the pixels
// around it, with a cached table of their weights.
#include "sampling/pixel_filter.h"

#include <cmath>
#include <new>

#include "shapes/fast_normalize.h"
#include "core/math_constants.h"

namespace {

// Widest table half side; sizes beyond it would ask for tables of gigabytes and say nothing
// sensible about a pixel's neighbourhood.
constexpr int maxRange = PixelFilter::maxRange;

// (int)(2 s) + 1 for the kernels whose size is a radius or half-width; a size that is not a
// positive number gives 1.
int rangeOfSize(float s) {
    float d = 2.0f * s;
    // The negated test also catches NaN. The cap comes before the cast because converting a float
    // too large for int is undefined. A size of 1.5 gives 3 + 1 = 4.
    if (!(d >= 0.0f)) return 1;
    if (d >= static_cast<float>(maxRange)) return maxRange;
    return static_cast<int>(d) + 1;
}

double sinc(double t) {
    // The quotient would be 0/0 at t = 0; the squared cosine is 1 there and stays close to 1
    // nearby.
    if (std::fabs(t) >= 1e-6) return std::sin(t) / t;
    double c = std::cos(t * math::halfPiD);
    return c * c;
}

constexpr float lanczosNormalisers[10] = {0.77592915f, 0.73953575f, 0.64620394f, 0.6588819f,  0.6399904f,
                                          0.64627796f, 0.63832873f, 0.64200765f, 0.63765097f, 0.64005494f};

} // namespace

float PixelFilter::radius(vec2d const& d) {
    float l = d.x * d.x + d.y * d.y;
    if (l == 0.0f) return 0.0f;
    return fastSqrt(l);
}

bool PixelFilter::initCache() {
    // The old table goes first and the members are cleared, so a failed allocation leaves
    // weights() null, which set_filter() tests. The new table is published only once it is filled.
    delete[] cache;
    cache = nullptr;
    side = half = 0;
    int n = range();
    int sd = 2 * n + 1;
    float* table = new (std::nothrow) float[static_cast<size_t>(sd) * static_cast<size_t>(sd)];
    if (!table) return false;
    for (int i = -n; i <= n; i++)
        for (int j = -n; j <= n; j++)
            table[(i + n) * sd + (j + n)] = compute(vec2d(static_cast<float>(j), static_cast<float>(i)));
    cache = table;
    side = sd;
    half = n;
    return true;
}

int pf_box::range() const {
    return rangeOfSize(s);
}

pf_cone::pf_cone(float radius) : s(radius), norm(radius * radius * radius * math::thirdPi) {
    // initCache() calls the virtual range() and compute(), which resolve to this class inside its
    // constructor, so s and norm must already be set. A radius of 2 gives norm 8.38 and a centre
    // weight of 2 / 8.38 = 0.239.
    initCache();
}

float pf_cone::compute(vec2d const& d) const {
    float r = radius(d);
    return r < s ? (s - r) / norm : 0.0f;
}

int pf_cone::range() const {
    return rangeOfSize(s);
}

pf_lanczos::pf_lanczos(int lobes) {
    n = lobes < 1 ? 1 : (lobes > 10 ? 10 : lobes);
    // Clamping comes first because normaliser() indexes a ten-entry table with lobes - 1.
    C = normaliser(n);
    initCache();
}

float pf_lanczos::normaliser(int lobes) {
    return lanczosNormalisers[lobes - 1];
}

float pf_lanczos::compute(vec2d const& d) const {
    float r = radius(d);
    if (r >= static_cast<float>(n)) return 0.0f;
    float x = math::pi * r;
    // The second sinc is the window, stretched n times so that it reaches zero at radius n, where
    // the kernel is cut off. At the centre both factors are 1 and the weight is 1 / C.
    float w = static_cast<float>(sinc(x) * sinc(static_cast<double>(x) / n));
    return w / C;
}

// The two pieces meet at r = 1, where both brackets give 2. The outer one turns negative once t
// falls below 0.6, that is beyond r = 1.4, so weights can be below zero.
float pf_mitchell::compute(vec2d const& d) const {
    float r = radius(d);
    if (r < 1.0f) {
        float t = 1.0f - r;
        return (9.0f * t + 2.0f + (18.0f - 15.0f * t) * t * t) * 0.04547284f;
    }
    if (r < 2.0f) {
        float t = 2.0f - r;
        return (5.0f * t - 3.0f) * t * t * 0.04547284f;
    }
    return 0.0f;
}

// Both pieces give 1 times the factor at r = 1, and neither goes negative. The centre weight is 4
// * 0.1137 = 0.455.
float pf_spline::compute(vec2d const& d) const {
    float r = radius(d);
    if (r < 1.0f) {
        float t = 1.0f - r;
        return (1.0f + 3.0f * t + 3.0f * t * t - 3.0f * t * t * t) * 0.113682106f;
    }
    if (r < 2.0f) {
        float t = 2.0f - r;
        return t * t * t * 0.113682106f;
    }
    return 0.0f;
}

// Both pieces reach 0 at r = 1. Between 1 and 2 the bracket is t * t * (t - 1), which is negative,
// lowest at r = 4/3 with a weight of about -0.101.
float pf_catmull::compute(vec2d const& d) const {
    float r = radius(d);
    if (r < 1.0f) {
        float t = 1.0f - r;
        return (t + 4.0f * t * t - 3.0f * t * t * t) * 0.6820926f;
    }
    if (r < 2.0f) {
        float t = 2.0f - r;
        return (t * t * t - t * t) * 0.6820926f;
    }
    return 0.0f;
}

// The plane integral of the smooth step is 2 pi s^2 (1/2 - 3/4 + 2/5); the normaliser scales with
// s^2 so that every radius integrates to 1 (radius 1 keeps the unit kernel's value).
pf_cubic::pf_cubic(float radius)
    : s(radius), s2(radius * radius), s3(radius * radius * radius),
      norm((0.5f - 0.75f + 0.4f) * math::twoPi * (radius * radius)) {
    initCache();
}

float pf_cubic::compute(vec2d const& d) const {
    float r = radius(d);
    // A radius of zero or less also leaves here, before the divisions by s2, s3 and norm. At half
    // the radius the step is 1 - 0.75 + 0.25 = 0.5.
    if (!(r < s)) return 0.0f;
    float r2 = r * r;
    return (1.0f - 3.0f * r2 / s2 + 2.0f * r2 * r / s3) / norm;
}

int pf_cubic::range() const {
    return rangeOfSize(s);
}

// The plane integral of 1 - r^2/s^2 over the disc of radius s is pi s^2 / 2.
pf_quadric::pf_quadric(float radius) : s(radius), s2(radius * radius), norm(radius * radius * math::halfPi) {}

float pf_quadric::compute(vec2d const& d) const {
    float r = radius(d);
    if (!(r < s)) return 0.0f;
    return (1.0f - r * r / s2) / norm;
}

int pf_quadric::range() const {
    return rangeOfSize(s);
}

int PixelFilterHolder::set_filter(BitmapFilterSettings const& settings) {
    // Dropping the old kernel first means both failure returns leave the holder with a null
    // filter.
    delete filter;
    filter = nullptr;
    PixelFilter* k = nullptr;
    float size = settings.size;
    switch (settings.type) {
    case BitmapFilterSettings::typeCone:
        k = new (std::nothrow) pf_cone(size);
        break;
    case BitmapFilterSettings::typeLanczos: {
        // The lobe count is the size truncated towards zero; the constructor clamps it to 1..10.
        int lobes = size >= 1.0f ? (size < 10.0f ? static_cast<int>(size) : 10) : 1;
        k = new (std::nothrow) pf_lanczos(lobes);
        break;
    }
    case BitmapFilterSettings::typeMitchell:
        k = new (std::nothrow) pf_mitchell();
        break;
    case BitmapFilterSettings::typeSpline:
        k = new (std::nothrow) pf_spline();
        break;
    case BitmapFilterSettings::typeCatmull:
        k = new (std::nothrow) pf_catmull();
        break;
    case BitmapFilterSettings::typeCubic:
        k = new (std::nothrow) pf_cubic(size);
        break;
    case BitmapFilterSettings::typeQuadric:
        k = new (std::nothrow) pf_quadric(size);
        break;
    default:
        k = new (std::nothrow) pf_box(size);
        break;
    }
    if (!k) return 0;
    // The cone, Lanczos and cubic constructors fill their own table; this fills it for the other
    // kernels and tries again where a constructor's allocation failed.
    if (!k->weights() && !k->initCache()) {
        delete k;
        return 0;
    }
    filter = k;
    return 1;
}

// Call after each set_filter() that returned 1: the kernel is dereferenced here, and set_filter()
// leaves the footprint and border factors of the previous kernel in place.
void PixelFilterHolder::initFilter() {
    footprint = range();
    equalize_coefs(100);
}

float PixelFilterHolder::equalize_coefs(int n) {
    double centre = 0.0, edge = 0.0, corner = 0.0;
    for (int i = 0; i < n; i++) {
        float y = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        for (int j = 0; j < n; j++) {
            float x = (static_cast<float>(j) + 0.5f) / static_cast<float>(n);
            // The kernels are symmetric, so one side neighbour and one diagonal neighbour stand
            // for all four of each kind.
            centre += filter->compute(vec2d(x - 0.5f, y - 0.5f));
            edge += filter->compute(vec2d(x - 1.5f, y - 0.5f));
            corner += filter->compute(vec2d(x - 1.5f, y - 1.5f));
        }
    }
    double c = 1.0 / (static_cast<double>(n) * static_cast<double>(n));
    double E = edge * c, K = corner * c, M = centre * c;
    // A corner pixel lacks two side and three diagonal neighbours, an edge pixel one and two; each
    // factor is 1 less the mean weight those would take. A box of half-width 1 has E = 0.125 and K
    // = 0.0625, giving 0.5625 for the corner and 0.75 for the edge.
    cornerFactor = static_cast<float>(1.0 - 2.0 * E - 3.0 * K);
    edgeFactor = static_cast<float>(1.0 - E - 2.0 * K);
    return static_cast<float>(4.0 * (E + K) + M);
}
