// A point light whose shadows come from a shadow map rendered from its position instead of
// shadow rays; no distance fall-off.
// Like the point light it has no finite power to send: it gives direct light only, and reports its
// strength negated to photon emission and the path engine (its power stays positive, so that a
// light group takes it and shares out its direct light by strength). Inside a fall-off wrapper (fade) it is
// an inverse-square point light whose path starts are the point light's: uniform over the sphere, the colour
// per unit solid angle.
#pragma once

#include "lights/light.h"

class ShadowMap;

class LightShadowMap : public LightPos {
public:
    // Casts shadows, colour, and the map's light position.
    LightShadowMap* init(ShadowMap* map, rgb const& colour);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    void pathStartPowerInfo(LightPowerInfo& info) const override;
    char const* kindName() const override;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::point; }
    ShadowMap* map;
};
