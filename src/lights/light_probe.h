// The light loop a shading point runs: every light of the scene's flat light list is asked what
// arrives at the hit through the receiver response; no light is skipped by distance or
// importance, each light's own irradiance decides.
#pragma once

#include "core/rgb.h"
#include "shapes/light_rdf.h"
#include "shapes/ray_core.h"

struct light_cache;
class PhotonMap;
struct PhotonSearchInfo;

// Surface flag bits the flagged probe acts on.
enum : int {
    SURFF_DIRECT_LIGHT = 0x200,      // sum the direct light of all lights
    SURFF_LIGHT_LOOP_RAY = 0x700200, // the bits put on the ray while the lights are asked
    SURFF_CAUSTICS = 0x200000,       // add the caustics photon map's estimate at the hit
};

// The scene's caustics map with its search settings; map null when the scene has none.
struct CausticsLookup {
    PhotonMap const* map;
    PhotonSearchInfo const* search;
};

// out = the sum over the list of irradiance(ray, rdf); the list ends at its length or at its
// first null entry. Black without lights. At a bounce (a hit that gathers light for another
// surface, as the flagged probe tells from the ray's own flags) the lights that give direct light
// only are left out.
void sumLightIrradiance(light_cache const& lights, RayCore const& ray, LightRDF const& rdf, rgb& out,
                        bool bounced);

// With SURFF_DIRECT_LIGHT: direct = the sum over the lights, asked with the ray's flags widened
// by the surface's light-loop bits (put back afterwards). With SURFF_CAUSTICS: the caustics
// estimate is added to caustics. Without the direct bit, direct is left as it was given.
void probeLightWithSurfaceFlagsCore(light_cache const& lights, CausticsLookup const& caustics,
                                    RayCore const& ray, LightRDF const& rdf, rgb& direct, rgb& causticsOut,
                                    int surfaceFlags);
