// Glossy materials: highlights, traced glossy reflection and the blurring filter.
#include "surfaces/surface_glossy.h"

#include <cmath>

#include "core/direction_gen.h"
#include "core/prand.h"
#include "shapes/ray_root.h"
#include "shapes/sampler.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/continuation_ray.h"
#include "surfaces/light_rdf_kinds.h"
#include "surfaces/ray_state_guard.h"
#include "core/math_constants.h"

namespace {

vec mirrorOf(vec const& D, vec const& Ns) {
    return D - Ns * (2.0f * dot(Ns, D));
}

// The lobe width at the hit: from the width texture's first component, or the stored width.
template <class S> float widthAt(S const& s, RayCore const& r) {
    if (!s.texture) return s.w;
    rgba t;
    s.texture->getcol(&t, r);
    return SurfaceBlurringFilter::transform(t.r);
}

// A width of 0, or one that is not a number, is a mirror: a single sample does.
bool singleWidth(float w) {
    return !(w > 0.0f) && !(w < 0.0f);
}

// cos(theta) of a lobe direction for the uniform number u.
float lobeCosine(float u, float w) {
    return 1.0f - std::asin(u) * w * math::twoOverPi;
}

bool highlightsOff(Ray const& r) {
    return !(r.weight > 0.0f) || (r.flags & RAYF_INDIRECT_ONLY);
}

void clearColour(rgb& c) {
    c = rgb(0.0f, 0.0f, 0.0f);
}
void clearColour(RgbMulti& c) {
    c.clear();
}
void addColour(rgb& to, rgb const& c) {
    to = rgb(to.r + c.r, to.g + c.g, to.b + c.b);
}
void addColour(RgbMulti& to, RgbMulti const& c) {
    to += c;
}
void scaleColour(rgb& c, float s) {
    c = scaled(c, s);
}
void scaleColour(RgbMulti& c, float s) {
    c *= s;
}
rgb const& mainColour(rgb const& c) {
    return c;
}
rgb const& mainColour(RgbMulti const& c) {
    return c.c[mbc_rgb];
}

} // namespace

float SurfaceBlurringFilter::transform(float x) {
    return static_cast<float>(1.0 - std::sin(std::atan2(1.0, static_cast<double>(x) * 1.0203839540481567)));
}

void SurfaceSpecular::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    if (highlightsOff(r)) return;
    LightRDFSpecular rdf(mirrorOf(r.direction, r.Ns), exponent);
    r.reflectLight(c, &rdf);
}

void SurfaceSpecularLw::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    if (highlightsOff(r)) return;
    LightRDFLwSpecular rdf(&r.direction, exponent);
    r.reflectLight(c, &rdf);
}

void SurfaceTexturedSpecularLw::getcol(Ray const& r, rgb& c) const {
    rgba g;
    texture->getcol(&g, r);
    SurfaceSpecularLw(std::exp2((g.r + g.g + g.b) * 3.3333335f + 2.0f)).getcol(r, c);
}

void s_dreflect::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    float width = widthAt(*this, r);
    if (singleWidth(width) || (r.flags & RAYF_INDIRECT_ONLY)) return;
    LightRDFSpecularCosine rdf(width, mirrorOf(r.direction, r.Ns), &r.Ns, 0.25f);
    r.reflectLight(c, &rdf);
}

void s_dreflect::getcol(Ray const& r, RgbMulti& c) const {
    intoChannel(*this, r, c, mbc_reflection);
}

void s_astatreflect::getcol(Ray const& r, rgb& c) const {
    Ray g;
    beginContinuation(g, r, shadingContinuationFlags(r.flags));
    offsetOrigin(g, r, 1.0f);
    float width = widthAt(*this, r);
    vec A = mirrorOf(r.direction, r.Ns);
    if (singleWidth(width) || (r.flags & RAYF_INDIRECT_ONLY)) {
        LightRDFSpecularCosine rdf(width, A, &r.Ns, 0.0f);
        rgb weight;
        rdf.launchQuick(r, &g.direction, &weight);
        if (weight.r == 0.0f) {
            c = rgb(0.0f, 0.0f, 0.0f);
            return;
        }
        g.tracecol(c);
        return;
    }
    c = rgb(0.0f, 0.0f, 0.0f);
    Sampler2dQmc sampler(sampling, r, !(flags & FLAG_RANDOM));
    float n = static_cast<float>(sampler.minimum());
    float k = 0.25f * n;
    LightRDFSpecularCosine rdf(width, A, &r.Ns, k);
    // Only a surface that samples the lights itself links a record: its light probe is paired
    // with its samples, and the emitters and the background that the samples meet weigh their
    // light against the lights that the probe asks (the response's trace chance is the samples'
    // count-weighted density).
    RayLinkSampleWeightBase link;
    bool linked = (flags & FLAG_DIRECT) != 0;
    if (linked) {
        link.init(g);
        PairedLightProbe paired(&link, r);
        r.reflectLight(c, &rdf);
    }
    DeterministicVecLauncher frame;
    frame.init(A, r.direction);
    float perSample = sampler.getNoiseWeight();
    while (sampler.condition()) {
        vec dir;
        frame.launch(math::twoPi * sampler.v, lobeCosine(sampler.u, width), &dir);
        g.direction = dir;
        rgb s(0.0f, 0.0f, 0.0f);
        if (dot(dir, r.Ns) > 0.0f) {
            g.weight = perSample * r.weight;
            float x = dot(A, dir);
            x = 1.0f - (x > 0.0f ? x : 0.0f);
            // The lobe's density per solid angle is K / 4: n samples of it give K k.
            float K = x <= width ? std::cos(x * math::halfPi / width) / width : 0.0f;
            g.leaf = r.leaf;
            g.hitShape = nullptr;
            TracedSample traced(linked ? &link : nullptr, g, K * k);
            g.tracecol(s);
        }
        sampler.step(s);
    }
    if (linked) link.root->sampleWeights = link.next;
    rgb mean;
    sampler.result(&mean);
    addColour(c, mean);
}

void s_astatreflect::getcol(Ray const& r, RgbMulti& c) const {
    intoChannel(*this, r, c, mbc_reflection);
}

void s_astatreflect::putcol(Ray const& r, rgb const& power) const {
    // A caustics photon straight from a light ends on a surface that asks the lights through its
    // lobe: whatever gathers or looks at this surface asks the light itself, so that path must
    // not come again from the caustics map.
    if ((flags & FLAG_DIRECT) && !(r.flags & (RAYF_PHOTON | RAYF_SPECULAR_PATH))) return;
    Ray g;
    beginContinuation(g, r, photonContinuationFlags(r.flags));
    offsetOrigin(g, r, 1.0f);
    float width = widthAt(*this, r);
    LightRDFSpecularCosine rdf(width, mirrorOf(r.direction, r.Ns), &r.Ns, 0.0f);
    rgb weight;
    rdf.launchQuick(r, &g.direction, &weight);
    float keep = (flags & FLAG_KEEP_LOW_PHOTONS) ? 1.0f : weight.r;
    if (keep == 0.0f) return;
    g.ctracecol(scaled(power, keep));
}

template <class C> void SurfaceBlurringFilter::blurTemplate(Ray const& r, C& result, C& scratch) const {
    RayDirectionLeafGuard keep(r);
    RayCore& ray = keep.ray;
    vec const D = keep.direction;
    float width = widthAt(*this, r);
    if (!(r.weight > 0.0f) || singleWidth(width) || (r.flags & RAYF_INDIRECT_ONLY)) {
        vec d;
        randomVecCosineAngle(r.root, D, lobeCosine(rand(r.root), width), &d);
        sideCorrect(d, D, r.Ng, true);
        ray.direction = d;
        inner->getcol(r, result);
        return;
    }
    Sampler2dQmc sampler(sampling, r, true);
    RayWeightFlagsGuard state(r);
    float perSample = sampler.getNoiseWeight();
    ray.weight *= perSample < 1.0f ? perSample : 1.0f;
    ray.setPmAproximateCondional();
    clearColour(result);
    DeterministicVecLauncher frame;
    frame.init(D, r.Ng);
    while (sampler.condition()) {
        vec d;
        frame.launch(math::twoPi * sampler.v, lobeCosine(sampler.u, width), &d);
        sideCorrect(d, D, r.Ng, true);
        ray.direction = d;
        ray.leaf = keep.leaf;
        inner->getcol(r, scratch);
        sampler.step(mainColour(scratch));
        addColour(result, scratch);
    }
    scaleColour(result, 1.0f / static_cast<float>(sampler.samples()));
}

template void SurfaceBlurringFilter::blurTemplate<rgb>(Ray const&, rgb&, rgb&) const;
template void SurfaceBlurringFilter::blurTemplate<RgbMulti>(Ray const&, RgbMulti&, RgbMulti&) const;

void SurfaceBlurringFilter::getcol(Ray const& r, rgb& c) const {
    rgb scratch;
    blurTemplate(r, c, scratch);
}

void SurfaceBlurringFilter::getcol(Ray const& r, RgbMulti& c) const {
    RgbMulti scratch;
    scratch.h = c.h;
    blurTemplate(r, c, scratch);
    c.fillRay(r);
}

void SurfaceBlurringFilter::putcol(Ray const& r, rgb const& power) const {
    RayDirectionLeafGuard keep(r);
    float width = widthAt(*this, r);
    vec d;
    randomVecCosineAngle(r.root, keep.direction, lobeCosine(rand(r.root), width), &d);
    keep.ray.direction = d;
    inner->putcol(r, power);
}
