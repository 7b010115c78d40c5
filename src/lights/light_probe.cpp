// The light loop of a shading point: every light of the flat list asked for what arrives.
#include "lights/light_probe.h"

#include "gi/photon_map.h"
#include "lights/light.h"
#include "lights/light_cache.h"

void sumLightIrradiance(light_cache const& lights, RayCore const& ray, LightRDF const& rdf, rgb& out) {
    out = rgb(0.0f, 0.0f, 0.0f);
    for (uint64_t i = 0; i < lights.length; i++) {
        LightInfo const* e = lights.entries[i];
        if (!e) break;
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
        r.flags |= static_cast<uint32_t>(surfaceFlags & SURFF_LIGHT_LOOP_RAY);
        sumLightIrradiance(lights, r, rdf, direct);
        r.flags = saved;
    }
    if ((surfaceFlags & SURFF_CAUSTICS) && caustics.map && caustics.search)
        caustics.map->causticsSearch(&causticsOut, ray, *caustics.search);
}
