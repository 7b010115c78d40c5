#include "surfaces/surface_final_gathered.h"

#include <cfloat>

#include "core/direction_gen.h"
#include "core/prand.h"
#include "gi/p_ver.h"
#include "render/rgb_multi.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/ray_state_guard.h"

namespace {

// The sample-weight record of the ray, linked into its root while the surface is evaluated.
struct SampleWeightLink {
    RayLinkSampleWeightBase link;
    explicit SampleWeightLink(Ray const& r) { link.init(r); }
    ~SampleWeightLink() { link.root->sampleWeights = link.next; }
    SampleWeightLink(SampleWeightLink const&) = delete;
    SampleWeightLink& operator=(SampleWeightLink const&) = delete;
};

} // namespace

void SurfaceFinalGathered::getcol(Ray const& r, rgb& c) const {
    RayWeightFlagsGuard g(r);
    rgba t;
    texture->getcol(&t, r);
    scaleWeightByBrightness(g.ray, t);
    SampleWeightLink link(r);
    gatherer->getFg(r, c, flags);
    if (r.flags & RAYF_INDIRECT_ONLY) return;
    rgb x(0.0f, 0.0f, 0.0f);
    gatherer->probeLightWithSurfaceFlagsCore(r, x, x, flags);
    c = mul(rgb(c.r + x.r, c.g + x.g, c.b + x.b), t);
}

void SurfaceFinalGathered::getcol(Ray const& r, RgbMulti& c) const {
    RayWeightFlagsGuard g(r);
    c.clearDiffuse();
    if (!(r.flags & RAYF_INDIRECT_ONLY) && (flags & SURFF_DIFFUSE_WEIGHT)) {
        rgba t;
        texture->getcol(&t, r);
        c.c[mbc_texture] = t;
        scaleWeightByBrightness(g.ray, t);
    }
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
    if (p > 0.0f && rand(r.root) < p) {
        // One bounce, cosine-weighted about the shading normal; below the surface it is black.
        Ray next{};
        next.root = r.root;
        next.weight = r.weight;
        next.leaf = r.leaf;
        next.flags = r.flags & ~(0x40u | 0x800u | 0x2000u | 0x8000u | 0x200000u);
        next.origin = r.hitPoint + r.Ns * surfaceOffset(r.hitPoint);
        float cn = Wrandomhemivec(r.root, r.Ns, r.direction, &next.direction);
        (void)cn;
        if (dot(next.direction, r.Ng) > 0.0f) {
            next.dist = FLT_MAX;
            next.tracecol(c);
            float k = 1.0f / p;
            c = rgb(c.r * k, c.g * k, c.b * k);
        }
    }
    r.addLightWithSurfaceFlags(c, flags, p);
    c = mul(c, t);
}
