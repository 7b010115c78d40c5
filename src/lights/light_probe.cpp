// The light loop of a shading point: every light of the flat list asked for what arrives.
#include "lights/light_probe.h"

#include "gi/photon_map.h"
#include "lights/light.h"
#include "lights/light_cache.h"

namespace {
// The ray flag of a final-gather ray and of every bounce continuing it (the surfaces' gather bit;
// the surfaces' own header clashes with the light bits named here).
constexpr uint32_t gatherRayBit = 0x400000;
} // namespace

void sumLightIrradiance(light_cache const& lights, RayCore const& ray, LightRDF const& rdf, rgb& out,
                        bool bounced) {
    out = rgb(0.0f, 0.0f, 0.0f);
    // At a hit that gathers light for another surface the lights' light bounces: the lights
    // that give direct light only send no photons and start no paths, so that no road bounces
    // their light, and the gathering roads leave them out here too.
    uint8_t const* skip = bounced ? lights.directOnly : nullptr;
    for (uint64_t i = 0; i < lights.length; i++) {
        LightInfo const* e = lights.entries[i];
        if (!e) break;
        if (skip && skip[i]) continue;
        rgb c;
        e->light->irradiance(ray, rdf, c);
        out.r += c.r;
        out.g += c.g;
        out.b += c.b;
    }
}

void probeLightWithSurfaceFlagsCore(light_cache const& lights, CausticsLookup const& caustics,
                                    RayCore const& ray, LightRDF const& rdf, rgb& direct, rgb& causticsOut,
                                    int surfaceFlags) {
    if (surfaceFlags & SURFF_DIRECT_LIGHT) {
        // The ray is the calling thread's own; lights may read the surface's bits on it for the
        // duration of the loop.
        RayCore& r = const_cast<RayCore&>(ray);
        uint32_t saved = r.flags;
        // Whether the hit gathers for another surface, before the surface's bits (among them
        // the gather bit) widen the flags.
        bool bounced = (saved & gatherRayBit) != 0;
        r.flags |= static_cast<uint32_t>(surfaceFlags & SURFF_LIGHT_LOOP_RAY);
        sumLightIrradiance(lights, r, rdf, direct, bounced);
        r.flags = saved;
    }
    if ((surfaceFlags & SURFF_CAUSTICS) && caustics.map && caustics.search)
        caustics.map->causticsSearch(&causticsOut, ray, *caustics.search);
}
