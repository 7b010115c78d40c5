// The light loops of a ray: every light of the scene's light cache, reached through the ray's
// thread root, answers for the receiver.
#include "lights/light_probe.h"
#include "scene/scene_holder.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"

namespace {
// Until a frame links the root to a scene, a root has no lights.
light_cache const noLights;

inline light_cache const& lightsOf(RayRoot const* root) {
    return root->lights ? *root->lights : noLights;
}

// The scene learns that some surface takes the lights' direct light, so that a render in which
// none did can say why its picture is black. Once set the mark is only read, so its cache line
// stays shared between the render threads.
inline void noteLightsAsked(RayRoot const* root) {
    std::atomic<bool>* mark = root->lightsAsked;
    if (mark && !mark->load(std::memory_order_relaxed)) mark->store(true, std::memory_order_relaxed);
}
} // namespace

void RaySmall::reflectLight(rgb& c, LightRDF const* rdf) const {
    noteLightsAsked(root);
    // The surfaces that call this have put their own light bits on the ray, the gather bit among
    // them: whether the hit gathers for another surface is no longer known here.
    sumLightIrradiance(lightsOf(root), *this, *rdf, c, false);
}

void RaySmall::probeLightWithSurfaceFlagsCore(LightRDF const& rdf, rgb& direct, rgb& caustics,
                                              int surfaceFlags) const {
    if (surfaceFlags & SURFF_DIRECT_LIGHT) noteLightsAsked(root);
    ::probeLightWithSurfaceFlagsCore(lightsOf(root), CausticsLookup{root->causticsMap, root->causticsSearch},
                                     *this, rdf, direct, caustics, surfaceFlags);
}

void RaySmall::addLightWithSurfaceFlags(rgb& c, int surfaceFlags, float weight) const {
    rgb gathered(0.0f, 0.0f, 0.0f);
    probeLightWithSurfaceFlagsCore(LightRDFDiffuse(weight), gathered, gathered, surfaceFlags);
    c.r += gathered.r;
    c.g += gathered.g;
    c.b += gathered.b;
}

void RaySmall::addLightWithSurfaceFlags(RgbMulti& sample, int surfaceFlags, float weight) const {
    rgb direct(0.0f, 0.0f, 0.0f), caustics(0.0f, 0.0f, 0.0f);
    probeLightWithSurfaceFlagsCore(LightRDFDiffuse(weight), direct, caustics, surfaceFlags);
    rgb& d = sample.c[mbc_direct];
    rgb& k = sample.c[mbc_caustics];
    d.r += direct.r;
    d.g += direct.g;
    d.b += direct.b;
    k.r += caustics.r;
    k.g += caustics.g;
    k.b += caustics.b;
}

void RaySmall::probeLightDiffuse(rgb& c) const {
    LightRDFDiffuseBase rdf;
    reflectLight(c, &rdf);
}
