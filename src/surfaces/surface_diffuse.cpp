// Plain diffuse materials and the diffuse base that the gathering kinds build on.
#include "surfaces/surface_diffuse.h"

#include "core/direction_gen.h"
#include "shading/texture.h"
#include "shapes/p_ver.h"
#include "surfaces/colour_ops.h"
#include "surfaces/ray_state_guard.h"
#include "core/math_constants.h"

// Returns the weight from before the scaling, so a caller can put it back; the callers below
// ignore it and hold a RayWeightFlagsGuard instead.
float scaleWeightByBrightness(RayCore& r, rgb const& c) {
    float w = r.weight;
    r.weight = w * importance(c);
    r.setPmAproximateCondional();
    return w;
}

void SurfaceDefault::getcol(Ray const& r, rgb& c) const {
    RayWeightFlagsGuard g(r);
    // The flags go in through the guard's ray because r is const, and must be set before the
    // probe.
    g.ray.flags |= static_cast<uint32_t>(flags) & SURFF_LIGHT_MASK;
    r.probeLightDiffuse(c);
}

void SurfaceDefault::getRay(Ray* r, rgb& c) const {
    if (r->flags & RAYF_FINAL_GATHER) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    Surface::getRay(r, c);
}

void SurfaceDefault::getcol(Ray const& r, RgbMulti& c) const {
    c.clearAlpha(1.0f);
    // The qualified call bypasses overrides in derived classes.
    SurfaceDefault::getcol(r, c.c[mbc_rgb]);
    c.c[mbc_direct] = c.c[mbc_rgb];
    c.fillRay(r);
}

void SurfaceDiffuseBase::pathBrdf(p_ver* v) const {
    vec const& x = v->ray.origin;
    vec const& n = v->ray.Ng;
    // Both neighbours must lie strictly above the tangent plane at x; a missing or exactly grazing
    // one gives black.
    if (v->next && v->prev && dot(v->next->seenFrom(x) - x, n) > 0.0f &&
        dot(v->prev->seenFrom(x) - x, n) > 0.0f) {
        rgba t;
        texture->getcol(&t, x);
        v->brdf = rgb(t.r * math::invPi, t.g * math::invPi, t.b * math::invPi);
    } else {
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
    }
}

// Cosine over pi: with unit vectors 60 degrees apart, 0.5 / pi is about 0.159; at or below the
// horizon it is 0.
float SurfaceDiffuseBase::pathTraceChance(p_ver const* v) const {
    float c = dot(v->ray.Ng, v->ray.direction);
    return c > 0.0f ? c * math::invPi : 0.0f;
}

float SurfaceDiffuseBase::pathTrace(p_ver* v) const {
    // The direction must be drawn first, since pathTraceChance reads it back from the ray.
    Wrandomhemivec_001(v->ray.root, v->ray.Ng, &v->ray.direction);
    return SurfaceDiffuseBase::pathTraceChance(v);
}

bool SurfaceDiffuseBase::isBlack() const {
    // Written as a negated comparison, so a NaN power also counts as black.
    return !(texture->power() > 0.0f);
}

void SurfaceDiffuseShaded::getcol(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    // A ray of weight 0 passes this test even when it is indirect-only.
    if (r.weight > 0.0f && (r.flags & RAYF_INDIRECT_ONLY)) return;
    RayWeightFlagsGuard g(r);
    rgba t;
    texture->getcol(&t, r);
    scaleWeightByBrightness(g.ray, t);
    r.probeLightDiffuse(c);
    c = mul(c, t);
}

void SurfaceDiffuseShaded::getcol(Ray const& r, RgbMulti& c) const {
    c.clearDiffuse(mbc_direct);
    if (!(r.flags & RAYF_INDIRECT_ONLY)) {
        RayWeightFlagsGuard g(r);
        rgba t;
        texture->getcol(&t, r);
        scaleWeightByBrightness(g.ray, t);
        c.c[mbc_texture] = t;
        g.ray.flags |= static_cast<uint32_t>(flags) & SURFF_LIGHT_MASK;
        // The light is stored without the texture colour, which has its own channel.
        r.probeLightDiffuse(c.c[mbc_direct]);
    }
    // Runs for indirect-only rays too, after the guard's scope has ended.
    c.fillDiffuse(r, mbc_direct);
}
