// A point light whose shadows come from a shadow map rendered from its position instead of
// shadow rays; no distance fall-off.
#pragma once

#include "lights/light.h"

class ShadowMap;

class LightShadowMap : public LightPos {
public:
    // Casts shadows, colour, and the map's light position.
    LightShadowMap* init(ShadowMap* map, rgb const& colour);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    ShadowMap* map;
};
