// Surfaces that let light through: absorbing glass, volume boundaries and filtered transparency.
#include "surfaces/surface_transparent.h"

#include <cfloat>
#include <cmath>

#include "core/prand.h"
#include "shapes/ray_root.h"
#include "shapes/sampler.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/continuation_ray.h"

namespace {

// Flags of a ray that goes straight on through a transparent hit.
constexpr uint32_t straightFlagsMask = 0xFFDFD7BFu;

// T = exp(-t / distance) per channel.
rgb transmittanceOver(float t, float dr, float dg, float db) {
    return rgb(std::exp(-t / dr), std::exp(-t / dg), std::exp(-t / db));
}

// A glass continuation of a shading ray: refracted or reflected at the hit, its origin moved off
// the surface to the side it travels on. True when it runs inside the body.
template <class G> bool glassShadingRay(G const& g, Ray& out, Ray const& hit) {
    beginContinuation(out, hit, shadingContinuationFlags(hit.flags));
    float s = bendAtInterface(out, hit, g.entering, g.leaving, (out.flags & RAYF_DIFFERENTIALS) != 0, false);
    offsetOrigin(out, hit, s);
    dropGrownDifferentials(out);
    return s < 0.0f;
}

template <class G> bool glassPhotonRay(G const& g, Ray& out, Ray const& hit) {
    beginContinuation(out, hit, photonContinuationFlags(hit.flags));
    float s = bendAtInterface(out, hit, g.entering, g.leaving, false, false);
    offsetOrigin(out, hit, s);
    return s < 0.0f;
}

// The colour through absorbing glass: the traced continuation, and when it runs inside,
// absorb(t, continuation, colour) over the inside length t (FLT_MAX when it met nothing).
template <class G, class Absorb> void absorbedShading(G const& s, Ray const& r, rgb& c, Absorb absorb) {
    Ray g;
    bool inside = glassShadingRay(s, g, r);
    g.tracecol(c);
    if (inside) absorb(g.dist, g, c);
}

// A photon through absorbing glass: when it runs inside, the inside length is measured first and
// absorb(t, continuation, power) attenuates the power; false drops the photon.
template <class G, class Absorb>
void absorbedPhoton(G const& s, Ray const& r, rgb const& power, Absorb absorb) {
    Ray g;
    if (!glassPhotonRay(s, g, r)) {
        g.ctracecol(power);
        return;
    }
    float t = g.tracez(FLT_MAX);
    rgb p = power;
    if (!absorb(t, g, p)) return;
    g.hitShape = nullptr;
    g.ctracecol(p);
}

} // namespace

rgb SurfaceGlassVolumeColor::transmittance(float t) const {
    return transmittanceOver(t, dr, dg, db);
}

void SurfaceGlassVolumeColor::getcol(Ray const& r, rgb& c) const {
    // Nothing met inside: the light is lost in the body (the distance is FLT_MAX).
    absorbedShading(*this, r, c, [this](float t, Ray const&, rgb& x) {
        if (t > 0.0f) x = mul(x, transmittance(t));
    });
}

void SurfaceGlassVolumeColor::getcol(Ray const& r, RgbMulti& c) const {
    intoChannel(*this, r, c, mbc_refraction);
}

void SurfaceGlassVolumeColor::putcol(Ray const& r, rgb const& power) const {
    absorbedPhoton(*this, r, power, [this](float t, Ray const&, rgb& p) {
        if (t > 0.0f) p = mul(p, transmittance(t));
        return true;
    });
}

void SurfaceGlassVolumeTexture::filter(prand_ctx* rnd, vec const& from, vec const& to, rgb& c) const {
    vec span = to - from;
    float L = std::sqrt(dot(span, span));
    if (L == 0.0f) return;
    float count = std::floor(L / step) + 1.0f;
    float B = step / falloff;
    // A path far longer than the step takes the most samples, each standing for its share of it.
    if (!(count <= static_cast<float>(samplesLimit))) {
        count = static_cast<float>(samplesLimit);
        B = L / count / falloff;
    }
    int n = static_cast<int>(count);
    for (int i = 0; i < n; i++) {
        float x = (rand(rnd) + static_cast<float>(i)) / count;
        rgba a;
        texture->getcol(&a, from + span * x);
        c.r *= (a.r - 1.0f) * B + 1.0f;
        c.g *= (a.g - 1.0f) * B + 1.0f;
        c.b *= (a.b - 1.0f) * B + 1.0f;
    }
}

void SurfaceGlassVolumeTexture::getcol(Ray const& r, rgb& c) const {
    // A path that meets nothing inside has no end to absorb up to: the light is lost, as in the
    // colour-absorbing glass.
    absorbedShading(*this, r, c, [this, &r](float t, Ray const& g, rgb& x) {
        if (t < FLT_MAX)
            filter(r.root, r.hitPoint, g.origin + g.direction * t, x);
        else
            x = rgb(0.0f, 0.0f, 0.0f);
    });
}

void SurfaceGlassVolumeTexture::getcol(Ray const& r, RgbMulti& c) const {
    intoChannel(*this, r, c, mbc_refraction);
}

void SurfaceGlassVolumeTexture::putcol(Ray const& r, rgb const& power) const {
    absorbedPhoton(*this, r, power, [this, &r](float t, Ray const& g, rgb& p) {
        if (!(t < FLT_MAX)) return false;
        filter(r.root, r.hitPoint, g.origin + g.direction * t, p);
        return true;
    });
}

namespace {

// The straight continuation through an invisible boundary and what lies on its far side: the
// distance a of the far side along the line (FLT_MAX when the body is open), the transmittance
// T over the length inside and its mean m.
struct FarSide {
    float a;
    rgb T;
    float m;
};
FarSide findFarSide(Ray& g, Ray const& r, float dr, float dg, float db) {
    passThroughRay(g, r, r.flags & straightFlagsMask);
    FarSide f{0.0f, rgb(1.0f, 1.0f, 1.0f), 1.0f};
    f.a = g.tracez(FLT_MAX);
    g.hitShape = nullptr;
    if (!(f.a < FLT_MAX)) return f;
    f.T = transmittanceOver(f.a - r.dist, dr, dg, db);
    f.m = (f.T.r + f.T.g + f.T.b) * 0.33333334f;
    // The far side is skipped too: the light comes from beyond the body.
    g.minDist = f.a;
    return f;
}

} // namespace

void SurfaceTransparentVolumeColor::getcol(Ray const& r, rgb& c) const {
    Ray g;
    FarSide far = findFarSide(g, r, dr, dg, db);
    if (!(far.a < FLT_MAX)) {
        // No far side (an open mesh): nothing to absorb over.
        g.tracecol(c);
        return;
    }
    float f = SamplerImportancePartial(r, 0.5f).getColSample(far.m);
    if (f == 0.0f) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    g.tracecol(c);
    c = mul(c, scaled(far.T, 1.0f / f));
}

void SurfaceTransparentVolumeColor::putcol(Ray const& r, rgb const& power) const {
    Ray g;
    FarSide far = findFarSide(g, r, dr, dg, db);
    if (!(far.a < FLT_MAX)) {
        g.ctracecol(power);
        return;
    }
    if (far.m <= rand(r.root)) return;
    g.ctracecol(mul(power, scaled(far.T, 1.0f / far.m)));
}

void s_stransparent::getcol(Ray const& r, rgb& c) const {
    rgba t;
    texture->getcol(&t, r);
    rgb f3(t.r, t.g, t.b);
    float f = SamplerImportancePartial(r, 0.5f).getColSample((f3.r + f3.g + f3.b) * 0.33333334f);
    if (f == 0.0f) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    Ray g;
    passThroughRay(g, r, r.flags & straightFlagsMask);
    g.tracecol(c);
    c = mul(c, scaled(f3, 1.0f / f));
}

void s_stransparent::putcol(Ray const& r, rgb const& power) const {
    rgba t;
    texture->getcol(&t, r.hitPoint);
    rgb f3(t.r, t.g, t.b);
    float m = (f3.r + f3.g + f3.b) * 0.33333334f;
    if (m <= rand(r.root)) return;
    Ray g;
    passThroughRay(g, r, r.flags & straightFlagsMask);
    g.ctracecol(mul(power, scaled(f3, 1.0f / m)));
}

void s_photontransparent2::putcol(Ray const& r, rgb const& power) const {
    Ray g;
    beginContinuation(g, r, r.flags & 0xFFDFD5BFu);
    g.origin = r.hitPoint;
    g.direction = r.direction;
    // Moved off the surface on the side the photon goes on to, so that it does not meet the
    // surface it passes again.
    offsetOrigin(g, r, dot(r.direction, r.N) >= 0.0f ? 1.0f : -1.0f);
    g.ctracecol(power);
    inner->putcol(r, power);
}
