// Diffuse surfaces whose indirect light comes from a final gatherer.
#include "surfaces/surface_final_gathered.h"

#include <cfloat>

#include "core/direction_gen.h"
#include "core/prand.h"
#include "shapes/p_ver.h"
#include "shapes/rgb_multi.h"
#include "shading/texture.h"
#include "gi/irradiance_octree.h"
#include "scene/scene_core.h"
#include "surfaces/colour_ops.h"
#include "surfaces/diffuse_bounce.h"
#include "surfaces/ray_state_guard.h"
#include "core/math_constants.h"

// Computes (gathered light + probed light) x texture. The weighting comes first because it gets
// the writable g.ray and so can alter the ray that the gatherer then reads through r.
void SurfaceFinalGathered::getcol(Ray const& r, rgb& c) const {
    RayWeightFlagsGuard g(r);
    // Weighted by the texture only with the diffuse-weight bit (and never for indirect-only
    // queries, which return before the texture factor).
    rgb t = textureWeighting(g.ray, texture, weightsByTexture(flags, r));
    SampleWeightLink link(r);
    gatherer->getFg(r, c, flags);
    if (r.flags & RAYF_INDIRECT_ONLY) return;
    rgb x(0.0f, 0.0f, 0.0f);
    // x is passed for both outputs, so the two kinds of light end up in one colour; the RgbMulti
    // overload gives caustics a channel of their own.
    gatherer->probeLightWithSurfaceFlagsCore(r, x, x, flags);
    c = mul(rgb(c.r + x.r, c.g + x.g, c.b + x.b), t);
}

void SurfaceFinalGathered::getcol(Ray const& r, RgbMulti& c) const {
    RayWeightFlagsGuard g(r);
    c.clearDiffuse();
    // Kept in its own channel instead of being multiplied in; fillDiffuse runs last, when the
    // separate parts have been written.
    c.c[mbc_texture] = textureWeighting(g.ray, texture, weightsByTexture(flags, r));
    {
        SampleWeightLink link(r);
        gatherer->getFg(r, c.c[mbc_indirect], flags);
        if (!(r.flags & RAYF_INDIRECT_ONLY)) {
            rgb x(0.0f, 0.0f, 0.0f);
            gatherer->probeLightWithSurfaceFlagsCore(r, x, c.c[mbc_caustics], flags);
            c.c[mbc_direct] = rgb(c.c[mbc_direct].r + x.r, c.c[mbc_direct].g + x.g, c.c[mbc_direct].b + x.b);
        }
    }
    c.fillDiffuse(r);
}

void SurfaceFinalGathered::storePhoton(Ray const& r, rgb const& power) const {
    r.storePhotonSSided(power, flags);
}

// With a positive weight the gatherer answers; otherwise at most one random bounce takes its
// place.
void SurfacePathFg::getcol(Ray const& r, rgb& c) const {
    if (r.weight > 0.0f) {
        SurfaceFinalGathered::getcol(r, c);
        return;
    }
    RayWeightFlagsGuard g(r);
    rgba t;
    texture->getcol(&t, r);
    float p = importance(t);
    SampleWeightLink link(r);
    c = rgb(0.0f, 0.0f, 0.0f);
    // Roulette on the texture's importance: at p = 0.25 one ray in four bounces and its light
    // counts four times, so the mean holds. Testing p > 0 also keeps 1 / p finite. The lights are
    // added after the division and are not scaled by it.
    if (p > 0.0f && rand(r.root) < p) {
        traceDiffuseBounce(r, r.weight, 0, link, p * math::invPi, c);
        c = scaled(c, 1.0f / p);
    }
    PairedLightProbe paired(link.record(), r);
    r.addLightWithSurfaceFlags(c, flags, p);
    c = mul(c, t);
}

// ------------------------------------------------------------------------------ SurfacePmFg

void SurfacePmFg::getcol(Ray const& r, rgb& c) const {
    if (r.flags & RAYF_PHOTON) {
        getLightMap(r, c);
        return;
    }
    if (r.flags & RAYF_SMOOTH_APROX) {
        aproxer->getAproxSmooth(&c, r);
        c = mul(c, textureColour(texture, r));
        return;
    }
    if (r.weight > 0.0f) {
        RayWeightFlagsGuard g(r);
        // A marker that has to be written before getFg: if red still equals it afterwards, the
        // gatherer gave no answer and the smooth approximation steps in, without a light probe.
        c = rgb(fgDeclined, 0.0f, 0.0f);
        rgb t = textureWeighting(g.ray, texture, weightsByTexture(flags, r));
        SampleWeightLink link(r);
        gatherer->getFg(r, c, flags);
        if (c.r == fgDeclined) {
            aproxer->getAproxSmooth(&c, r);
        } else if (!(r.flags & RAYF_INDIRECT_ONLY)) {
            rgb x(0.0f, 0.0f, 0.0f);
            gatherer->probeLightWithSurfaceFlagsCore(r, x, x, flags);
            c = add(c, x);
        }
        // Applied to indirect-only queries too, whereas SurfaceFinalGathered::getcol returns
        // before this factor.
        c = mul(c, t);
        return;
    }
    SceneCore const* scene = r.root ? r.root->scene : nullptr;
    float corner = scene ? scene->irradianceTree().Corner : 0.0f;
    // Without a scene corner is 0, so a non-negative distance ends here, and so does NaN because
    // the comparison is negated. scene is dereferenced only past this point.
    if (!(r.dist < corner)) {
        aproxer->getAprox(&c, r);
        c = mul(c, textureColour(texture, r));
        return;
    }
    // A hit close to its origin: the approximation there is least trustworthy.
    int n = cornerSamples;
    // The count also picks the mode: negative paints a marker colour, zero takes the smooth
    // approximation, positive is the number of bounces.
    if (n < 0) {
        c = scene->sett().ilum.showSamplesColor;
        return;
    }
    if (n == 0) {
        aproxer->getAproxSmooth(&c, r);
        c = mul(c, textureColour(texture, r));
        return;
    }
    rgb t = textureColour(texture, r);
    SampleWeightLink link(r);
    c = rgb(0.0f, 0.0f, 0.0f);
    if (r.flags & RAYF_SINGLE_PATH) {
        float p = importance(t);
        if (p > 0.0f && rand(r.root) < p) {
            traceDiffuseBounce(r, r.weight, 0, link, math::invPi, c);
            t = scaled(t, 1.0f / p);
        }
        PairedLightProbe paired(link.record(), r);
        r.addLightWithSurfaceFlags(c, flags, 1.0f);
    } else {
        rgb s;
        for (int i = 0; i < n; i++) {
            // Each bounce carries the single-path bit, so a close hit on such a surface further on
            // takes at most one bounce: with n = 4 the second level costs up to 4 bounces, not 16.
            traceDiffuseBounce(r, r.weight, RAYF_SINGLE_PATH, link, static_cast<float>(n) * math::invPi, s);
            c = add(c, s);
        }
        // Averaged before the lights are added, so that their contribution is not divided by n.
        c = scaled(c, 1.0f / static_cast<float>(n));
        PairedLightProbe paired(link.record(), r);
        r.addLightWithSurfaceFlags(c, flags, static_cast<float>(n));
    }
    c = mul(c, t);
}

void SurfacePmFg::getcol(Ray const& r, RgbMulti& c) const {
    RayWeightFlagsGuard g(r);
    c.clearDiffuse();
    rgb& indirect = c.c[mbc_indirect];
    // Set after clearDiffuse, which could otherwise wipe the marker. Unlike the single-colour
    // overload, this one does not branch on weight or distance.
    indirect = rgb(fgDeclined, 0.0f, 0.0f);
    c.c[mbc_texture] = textureWeighting(g.ray, texture, weightsByTexture(flags, r));
    if (r.flags & RAYF_SMOOTH_APROX) {
        aproxer->getAproxSmooth(&indirect, r);
    } else {
        SampleWeightLink link(r);
        gatherer->getFg(r, indirect, flags);
        if (indirect.r == fgDeclined) {
            aproxer->getAproxSmooth(&indirect, r);
        } else if (!(r.flags & RAYF_INDIRECT_ONLY)) {
            rgb x(0.0f, 0.0f, 0.0f);
            gatherer->probeLightWithSurfaceFlagsCore(r, x, c.c[mbc_caustics], flags);
            c.c[mbc_direct] = add(c.c[mbc_direct], x);
        }
    }
    c.fillDiffuse(r);
}

int SurfacePmFg::usesMap(ShapeObject const* object) const {
    // The bits are united, so a map is reported when either helper needs it.
    return aproxer->usesMap(object) | gatherer->usesMap(object) |
           ((flags & SURFF_CAUSTICS) ? USES_CAUSTICS_MAP : 0);
}

void SurfacePmAproximateSmoothSwitch::getcol(Ray const& r, rgb& c) const {
    RayWeightFlagsGuard g(r);
    // g.ray is the ray that r refers to, so the inner surface sees the bit; SurfacePmFg then skips
    // gathering unless the photon bit, tested earlier, takes precedence.
    g.ray.flags |= RAYF_SMOOTH_APROX;
    inner->getcol(r, c);
}

void SurfacePmAproximateSmoothSwitch::getcol(Ray const& r, RgbMulti& c) const {
    RayWeightFlagsGuard g(r);
    g.ray.flags |= RAYF_SMOOTH_APROX;
    inner->getcol(r, c);
}
