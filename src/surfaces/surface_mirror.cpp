// Perfectly specular materials: mirrors, filtered mirrors, refracting and dispersive glass.
#include "surfaces/surface_mirror.h"

#include <cmath>

#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/continuation_ray.h"
#include "surfaces/ray_state_guard.h"

namespace {

// Ns must have unit length, and the result then has the length of D. The sign of Ns cancels out,
// so a hit from either side works. With D = (0.5, 0, -0.87) and Ns = (0, 0, 1) the dot product is
// -0.87 and the result is (0.5, 0, 0.87).
vec mirrorDirection(vec const& D, vec const& Ns) {
    return D - Ns * (2.0f * dot(Ns, D));
}

// The reflection of a shading ray; sideCorrection keeps it on the incoming side.
void mirrorShadingRay(Ray& out, Ray const& hit, bool sideCorrection) {
    beginContinuation(out, hit, shadingContinuationFlags(hit.flags));
    out.direction = mirrorDirection(hit.direction, hit.Ns);
    // A bumped Ns can tilt the mirror direction below the true surface, so the direction is
    // checked against Ng, not Ns.
    if (sideCorrection) sideCorrect(out.direction, hit.direction, hit.Ng, false);
    if (out.flags & RAYF_DIFFERENTIALS) out.rd.reflect(hit.Ns, hit.direction, hit.dNdx, hit.dNdy);
    offsetOrigin(out, hit, 1.0f);
    // Runs after reflect, so that the size test sees the reflected differentials.
    dropGrownDifferentials(out);
}

void mirrorPhotonRay(Ray& out, Ray const& hit) {
    beginContinuation(out, hit, photonContinuationFlags(hit.flags));
    out.direction = mirrorDirection(hit.direction, hit.Ns);
    offsetOrigin(out, hit, 1.0f);
}

vec unitTowards(vec const& from, vec const& to) {
    return normalized(to - from);
}

// The vertex the path came from; one on the background is seen in its direction (seenFrom).
p_ver const* neighbour(p_ver const* v) {
    // next wins when both links are set. At least one must be non-null, as the callers dereference
    // the result.
    return v->next ? v->next : v->prev;
}

} // namespace

void SurfaceMirror::getcol(Ray const& r, rgb& c) const {
    Ray m;
    mirrorShadingRay(m, r, true);
    m.tracecol(c);
}

void SurfaceMirror::getcol(Ray const& r, RgbMulti& c) const {
    intoChannel(*this, r, c, mbc_reflection);
}

void SurfaceMirror::putcol(Ray const& r, rgb const& power) const {
    Ray m;
    mirrorPhotonRay(m, r);
    m.ctracecol(power);
}

void SurfaceMirror::pathBrdf(p_ver* v) const {
    v->brdf = rgb(1.0f, 1.0f, 1.0f);
}

// The cosine to Ng of the direction pathTrace stored; a direction behind the surface gives 0.
float SurfaceMirror::pathTraceChance(p_ver const* v) const {
    float c = dot(v->ray.Ng, v->ray.direction);
    return c > 0.0f ? c : 0.0f;
}

float SurfaceMirror::pathTrace(p_ver* v) const {
    vec const& n = v->ray.Ng;
    vec w = unitTowards(v->ray.origin, neighbour(v)->seenFrom(v->ray.origin));
    // Here w points from the vertex back to the neighbour, so the signs are the reverse of
    // mirrorDirection. With n = (0, 0, 1) and the neighbour at (-1, 0, 1) from the vertex, w =
    // (-0.71, 0, 0.71) becomes (0.71, 0, 0.71).
    v->ray.direction = n * (2.0f * dot(n, w)) - w;
    return SurfaceMirror::pathTraceChance(v);
}

void SurfaceTexturedMirror::getcol(Ray const& r, rgb& c) const {
    Ray m;
    mirrorShadingRay(m, r, false);
    rgba f;
    filter->getcol(&f, m);
    // Set before tracing, so that the reflected ray carries the loss in the filter: a filter of
    // (0.5, 0.25, 0) has importance 0.375 and takes a weight of 0.8 to 0.3.
    m.weight = r.weight * importance(f);
    m.setPmAproximateCondional();
    m.tracecol(c);
    c = mul(c, f);
}

void SurfaceTexturedMirror::getcol(Ray const& r, RgbMulti& c) const {
    intoChannel(*this, r, c, mbc_reflection);
}

void SurfaceTexturedMirror::putcol(Ray const& r, rgb const& power) const {
    rgba f;
    filter->getcol(&f, r.hitPoint);
    Ray m;
    mirrorPhotonRay(m, r);
    // Nothing comes back from a photon, so the filter is applied to the power before it is sent.
    m.ctracecol(mul(power, f));
}

template <char form> void SurfaceGlass::prepareRayExt(Ray& out, Ray const& hit) const {
    out.origin = hit.hitPoint;
    out.leaf = hit.leaf;
    float n = ior;
    if (texture) {
        rgba t;
        texture->getcol(&t, hit);
        // The red channel replaces ior. It must not be zero, since 1 / n is taken below.
        n = t.r;
    }
    bool diffs = form == 1 && (out.flags & RAYF_DIFFERENTIALS);
    float s = bendAtInterface(out, hit, 1.0f / n, n, diffs, true);
    // The factor s picks the side: the far side after refraction, back into the body after total
    // reflection. The ray can then start at distance 0 without meeting the same surface again.
    offsetOrigin(out, hit, s);
    out.minDist = 0.0f;
    if (form == 1) dropGrownDifferentials(out);
}

// The template body is in this file, so other files can link only to the forms instantiated here.
template void SurfaceGlass::prepareRayExt<0>(Ray&, Ray const&) const;
template void SurfaceGlass::prepareRayExt<1>(Ray&, Ray const&) const;

void SurfaceGlass::getcol(Ray const& r, rgb& c) const {
    Ray g;
    // The mask clears the bits 0x200000, 0x2000, 0x800, 0x200 and 0x40 and keeps the rest.
    beginContinuation(g, r, r.flags & 0xFFDFD5BFu);
    prepareRayExt<1>(g, r);
    // Copies the bit four places above RAYF_SPECULAR_PATH down into it; the source bit stays set.
    g.flags |= (g.flags >> 4) & RAYF_SPECULAR_PATH;
    g.tracecol(c);
}

void SurfaceGlass::getcol(Ray const& r, RgbMulti& c) const {
    Ray g;
    beginContinuation(g, r, r.flags & 0xFFDFD5BFu);
    prepareRayExt<1>(g, r);
    g.tracecol(c);
    // Copied first, because fillSingleChannel writes into the same c. The alpha seen through the
    // glass is passed on.
    rgb traced = c.c[mbc_rgb];
    c.fillSingleChannel(r, traced, mbc_refraction, c.alpha);
}

void SurfaceGlass::putcol(Ray const& r, rgb const& power) const {
    Ray g;
    beginContinuation(g, r, photonContinuationFlags(r.flags));
    prepareRayExt<0>(g, r);
    g.ctracecol(power);
}

void SurfaceGlass::pathBrdf(p_ver* v) const {
    v->brdf = rgb(1.0f, 1.0f, 1.0f);
}

// The absolute value is needed because a refracted ray runs against Ng on entering and along it on
// leaving.
float SurfaceGlass::pathTraceChance(p_ver const* v) const {
    return std::fabs(dot(v->ray.Ng, v->ray.direction));
}

float SurfaceGlass::pathTrace(p_ver* v) const {
    vec const& X = v->ray.origin;
    vec const& Ng = v->ray.Ng;
    vec w = unitTowards(neighbour(v)->seenFrom(X), X);
    float n = ior;
    if (texture) {
        rgba t;
        texture->getcol(&t, X);
        n = t.r;
    }
    float o = dot(Ng, w);
    float eta = o >= 0.0f ? n : 1.0f / n;
    // The squared cosine of the refracted angle; below 0 there is total reflection. Entering n =
    // 1.5 at 30 degrees, o = -0.87 and eta = 0.67 give u = 0.89. Leaving at 50 degrees, o = 0.64
    // and eta = 1.5 give -0.32.
    float u = 1.0f + eta * eta * (o * o - 1.0f);
    if (u >= 0.0f) {
        float sq = std::sqrt(u);
        v->ray.direction = o >= 0.0f ? w * eta + Ng * (sq - eta * o) : w * eta - Ng * (eta * o + sq);
    } else {
        v->ray.direction = w - Ng * (2.0f * o);
    }
    return SurfaceGlass::pathTraceChance(v);
}

namespace {

// The traced colour of the glass at one wavelength (the temporary glass lives on the stack).
void tracedAt(SurfaceGlassDispersive const& s, float lambda, Ray const& r, rgb& c) {
    SurfaceGlass glass(SURFF_DIFFUSE_WEIGHT, nullptr, s.indexAt(lambda));
    Ray g;
    beginContinuation(g, r, r.flags & 0xFFDFD5BFu);
    glass.prepareRayExt<1>(g, r);
    g.flags |= (g.flags >> 4) & RAYF_SPECULAR_PATH;
    g.tracecol(c);
}

rgb spectrumAt(float lambda) {
    rgb s;
    s.spectrum(lambda);
    return s;
}

// The mean of each spectrum curve over the wavelength range [0, 1): a curve integrates to 1 over
// the whole line, slightly less over the range, by erf of its distance to either end.
rgb spectrumMeanOverRange() {
    // The constant must match the width of the curves in rgb::spectrum. The means come to about
    // 0.996 for red and blue and 0.9999 for green.
    const double a = std::sqrt(31.36);
    auto mean = [a](double centre) { return 0.5 * (std::erf(a * (1.0 - centre)) + std::erf(a * centre)); };
    return rgb(static_cast<float>(mean(1.0 / 3.0)), static_cast<float>(mean(0.5)),
               static_cast<float>(mean(2.0 / 3.0)));
}

// The tint of one wavelength drawn uniformly: the spectrum at it over the spectrum's mean, so that
// over many draws white stays white.
rgb uniformWavelengthTint(float lambda) {
    static const rgb m = spectrumMeanOverRange();
    rgb s = spectrumAt(lambda);
    return rgb(s.r / m.r, s.g / m.g, s.b / m.b);
}

} // namespace

void SurfaceGlassDispersive::getcol(Ray const& r, rgb& c) const {
    float stored = r.rayWaveLength();
    // A negative stored value means no wavelength is held yet. A held one is traced untinted, as
    // its tint or spectrum weight belongs to the hit that chose it.
    if (!(r.weight > 0.0f) || stored >= 0.0f) {
        if (stored >= 0.0f) {
            tracedAt(*this, stored, r, c);
            return;
        }
        float lambda = rand(r.root);
        r.setWaveLength(lambda);
        tracedAt(*this, lambda, r, c);
        c = mul(c, uniformWavelengthTint(lambda));
        return;
    }
    float gamma = r.root->vnh.rcpGamma;
    float wg = std::pow(r.weight, gamma);
    float u = rand(r.root);
    // Adding u before truncation keeps the average count exact: 8 samples at wg = 0.3 give 2.4 +
    // u, so 2 in 60% of cases and 3 in 40%.
    int m = static_cast<int>(static_cast<float>(samples) * (wg < 1.0f ? wg : 1.0f) + u);
    if (m < 1) m = 1;
    RayWeightFlagsGuard guard(r);
    float f = r.root->ungammizedWeightOfSampleNumber(m);
    guard.ray.weight *= f < 1.0f ? f : 1.0f;
    guard.ray.setPmAproximateCondional();
    // Each channel is the spectrum-weighted mean of the wavelengths' colours: the weights of a
    // channel sum to 1, so that white seen through the glass stays white for any sample count.
    rgb sum(0.0f, 0.0f, 0.0f), weights(0.0f, 0.0f, 0.0f);
    for (int i = 1; i <= m; i++) {
        // Evenly spaced and clear of both ends: m = 3 gives 0.25, 0.5 and 0.75.
        float lambda = static_cast<float>(i) / static_cast<float>(m + 1);
        // Set before tracing, so that dispersive glass further along reuses this wavelength
        // instead of splitting again. The last one stays set after the loop.
        r.setWaveLength(lambda);
        rgb one;
        tracedAt(*this, lambda, r, one);
        rgb s = spectrumAt(lambda);
        sum.r += one.r * s.r;
        sum.g += one.g * s.g;
        sum.b += one.b * s.b;
        weights.r += s.r;
        weights.g += s.g;
        weights.b += s.b;
    }
    c = rgb(sum.r / weights.r, sum.g / weights.g, sum.b / weights.b);
}

void SurfaceGlassDispersive::putcol(Ray const& r, rgb const& power) const {
    float lambda = r.rayWaveLength();
    rgb p = power;
    if (lambda < 0.0f) {
        lambda = rand(r.root);
        // Stored so that later dispersive hits of this photon keep the wavelength and do not tint
        // the power twice.
        r.setWaveLength(lambda);
        p = mul(power, uniformWavelengthTint(lambda));
    }
    SurfaceGlass glass(SURFF_DIFFUSE_WEIGHT, nullptr, indexAt(lambda));
    Ray g;
    beginContinuation(g, r, photonContinuationFlags(r.flags));
    glass.prepareRayExt<0>(g, r);
    g.ctracecol(p);
}
